#include "call/kxcallutils.h"

#include <gtest/gtest.h>

namespace kalvexo {
namespace {

struct JidCase {
    const char* input;
    const char* user;
    const char* appkey;
    const char* domain;
    const char* resource;
};

TEST(KXCallUtilsTest, JidFromString) {
    const std::string dom = DEFAULT_CHATDOMAIN;
    const std::string atDom = "@" + dom;
    const JidCase cases[] = {
        {"bob", "bob", "k#a", "d.com", ""},
        {"bob@x.com/r", "bob@x.com/r", "k#a", "d.com", ""},
        {"o#g_bob@x.com/res", "bob", "o#g", "x.com", "res"},
        {"o#g_bob@x.com", "bob", "o#g", "x.com", ""},
        {"o#g_x.com/res", "", "o#g", "x.com", "res"},
        {"o#g", "", "", "o#g", ""},
        {"a_b#c_bob@x@y", "b#c_bob", "a", "x@y", ""},
        {dom.c_str(), "", "", dom.c_str(), ""},
        {atDom.c_str(), "", "", atDom.c_str(), ""},
        {"", "", "", "", ""},
        {"o#g_bob@", "bob", "o#g", "d.com", ""},
    };
    for (const JidCase& c : cases) {
        protocol::JID jid = KXCallUtils::jidFromString(c.input, "k#a", "d.com", "");
        EXPECT_EQ(jid.userName(), c.user) << c.input;
        EXPECT_EQ(jid.appkey(), c.appkey) << c.input;
        EXPECT_EQ(jid.domain(), c.domain) << c.input;
        EXPECT_EQ(jid.clientResource(), c.resource) << c.input;
    }
}

TEST(KXCallUtilsTest, SeperateStringJid) {
    EXPECT_TRUE(KXCallUtils::seperateStringJid("").empty());
    auto parts = KXCallUtils::seperateStringJid("bob");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts["username"], "bob");
    EXPECT_EQ(parts["appkey"], "");
    // Case-sensitive: an upper-case default domain is a user name.
    std::string upper = DEFAULT_CHATDOMAIN;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(KXCallUtils::seperateStringJid(upper)["username"], upper);
}

TEST(KXCallUtilsTest, NetworkTypeDescription) {
    const std::pair<int, const char*> rows[] = {{0, "none"}, {1, "cable"}, {2, "wifi"}, {3, "mobile"},
                                                {4, "none"}, {-1, "none"}};
    for (const auto& row : rows) {
        EXPECT_EQ(KXCallUtils::getNetworkTypeDescription(static_cast<KXNetworkListener::KXNetworkType>(row.first)),
                  row.second);
    }
}

}  // namespace
}  // namespace kalvexo
