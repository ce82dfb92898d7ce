/*
 * Checks how KXCallback passes success, failure and progress reports to the functions it was built
 * with, and how their bool results travel back to the reporter. Empty functions answer false, and
 * a subclass may replace single reports while the rest keep the base behaviour.
 */
#include "runtime/kxcallback.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kalvexo {
namespace {

TEST(KXCallbackTest, ReportsReachTheFunctionsAndTheirResultsComeBack) {
    // Both results are tried, so a callback that answered with a constant would fail one of the
    // rounds.
    for (const bool handled : {true, false}) {
        int successes = 0;
        std::shared_ptr<KXError> failure;
        std::vector<int> progress;
        KXCallback callback(
            [&] {
                ++successes;
                return handled;
            },
            [&](std::shared_ptr<KXError> error) {
                failure = error;
                return handled;
            },
            [&](int percent) { progress.push_back(percent); });
        EXPECT_EQ(callback.onSuccess(), handled);
        auto error = std::make_shared<KXError>(KXError::SERVER_NOT_REACHABLE);
        EXPECT_EQ(callback.onFail(error), handled);
        callback.onProgress(0);
        callback.onProgress(100);
        EXPECT_EQ(successes, 1);
        // Compares pointers: the function must receive the very error object that was reported,
        // not an equal one.
        EXPECT_EQ(failure, error);
        EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    }
}

TEST(KXCallbackTest, EmptyFunctionsHandleNothing) {
    KXCallback callback(nullptr, nullptr);
    EXPECT_FALSE(callback.onSuccess());
    EXPECT_FALSE(callback.onFail(std::make_shared<KXError>(KXError::GENERAL_ERROR)));
    callback.onProgress(50);
}

TEST(KXCallbackTest, SubclassOverridesReachCallersThroughTheBase) {
    struct Recording : KXCallback {
        Recording() : KXCallback(nullptr, nullptr) {}
        bool onSuccess() override { return true; }
        void onProgress(int percent) override { last = percent; }
        int last = -1;
    };
    auto recording = std::make_shared<Recording>();
    std::shared_ptr<KXCallback> callback = recording;
    EXPECT_TRUE(callback->onSuccess());
    // Recording leaves onFail alone, so the base runs with its empty function and answers false,
    // even for a null error.
    EXPECT_FALSE(callback->onFail(nullptr));
    callback->onProgress(30);
    EXPECT_EQ(recording->last, 30);
}

}  // namespace
}  // namespace kalvexo
