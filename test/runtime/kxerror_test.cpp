#include "runtime/kxerror.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kalvexo {
namespace {

TEST(KXErrorTest, DefaultDescriptionsComeFromTheTable) {
    struct Case {
        int code;
        const char* description;
    } cases[] = {
        {0, "No error"},
        {2, "Network isn't avaliable"},
        {204, "User dosn't exist"},
        {210, "User has no permission for this operation"},
        {603, "User has no permission for this operation"},
        {703, "User has no permission for this operation"},
        {301, "Server response timeout"},
        {400, "File is not found."},
        {504, "Send recall for message over the time limit"},
        {705, "Chat room does not exist"},
        {810, "Call unsub failed"},
        // Codes outside the table keep the code and get no text.
        {502, ""},
        {503, ""},
        {999, ""},
        {-7, ""},
    };
    for (const auto& c : cases) {
        KXError error(c.code, "");
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description, c.description) << "code " << c.code;
    }
}

TEST(KXErrorTest, CallerDescriptionWins) {
    KXError error(KXError::SERVER_UNKNOWN_ERROR, "gateway said no");
    EXPECT_EQ(error.code, 303);
    EXPECT_EQ(error.description, "gateway said no");
}

TEST(KXErrorTest, SetErrorCodeIgnoresNegativeCodes) {
    KXError error(0, "");
    error.setErrorCode(301, "");
    EXPECT_EQ(error.code, 301);
    EXPECT_EQ(error.description, "Server response timeout");

    error.setErrorCode(-1, "anything");
    EXPECT_EQ(error.code, 301);
    EXPECT_EQ(error.description, "Server response timeout");

    error.setErrorCode(504, "too late");
    EXPECT_EQ(error.description, "too late");
    error.setErrorCode(504, "");
    EXPECT_EQ(error.description, "Send recall for message over the time limit");
}

TEST(KXErrorTest, IsNoErrorLooksOnlyAtTheCode) {
    EXPECT_FALSE(KXError::isNoError(nullptr));
    auto ok = std::make_shared<KXError>(0, "");
    EXPECT_TRUE(KXError::isNoError(ok));
    ok->description = "something else";
    EXPECT_TRUE(KXError::isNoError(ok));
    EXPECT_FALSE(KXError::isNoError(std::make_shared<KXError>(1, "")));
}

TEST(KXErrorTest, CopiesAreIndependent) {
    KXError source(205, "");
    KXError copy(source);
    copy.setErrorCode(206, "");
    EXPECT_EQ(source.code, 205);
    EXPECT_EQ(source.description, "Illegal argument");
    EXPECT_EQ(copy.description, "User logged into another device");
}

TEST(KXErrorTest, ConcurrentLookupsOfMissingCodes) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) EXPECT_EQ(KXError::defaultDescription(502), "");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(KXError(0, "").description, "No error");
}

}  // namespace
}  // namespace kalvexo
