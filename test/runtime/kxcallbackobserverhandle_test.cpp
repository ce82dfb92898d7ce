/*
 * Ties callbacks to the lifetime of an owner: while the KXCallbackObserverHandle exists, reports
 * run the functions, and once it is destroyed they do nothing and answer false. The last test sees
 * the same switch in the callback that KXDatabase puts on a message, with the store as the owner.
 */
#include "runtime/kxcallbackobserverhandle.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/kxcallback.h"
#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"

namespace kalvexo {
namespace {

using test::TempDir;
using test::textMessage;

TEST(KXCallbackObserverHandleTest, ACallbackFallsSilentOnceItsOwnerIsGone) {
    int calls = 0;
    // Held by pointer so that the test can destroy the handle while the callback lives on.
    auto handle = std::make_unique<KXCallbackObserverHandle>();
    KXCallback callback(
        *handle,
        [&] {
            ++calls;
            return true;
        },
        [&](std::shared_ptr<KXError>) {
            ++calls;
            return true;
        },
        [&](int) { ++calls; });
    EXPECT_TRUE(callback.onSuccess());
    EXPECT_TRUE(callback.onFail(nullptr));
    callback.onProgress(10);
    EXPECT_EQ(calls, 3);

    handle.reset();
    EXPECT_FALSE(callback.onSuccess());
    EXPECT_FALSE(callback.onFail(nullptr));
    callback.onProgress(20);
    // The count staying at 3 shows that the functions did not run at all, rather than that their
    // results were dropped.
    EXPECT_EQ(calls, 3);
}

TEST(KXCallbackObserverHandleTest, WithoutAProgressFunctionProgressIsIgnored) {
    KXCallbackObserverHandle handle;
    KXCallback callback(
        handle, [] { return false; }, [](std::shared_ptr<KXError>) { return false; });
    callback.onProgress(50);
    // The handle is still alive, so this false comes from the function itself.
    EXPECT_FALSE(callback.onSuccess());
}

TEST(KXCallbackObserverHandleTest, TheStoresOwnCallbackHandlesReportsWhileTheStoreLives) {
    TempDir dir;
    auto db = std::make_unique<KXDatabase>(std::make_shared<KXPathUtil>(dir.path(), "", ""));
    ASSERT_TRUE(db->open("alice", "", false));
    auto message = textMessage("m1", "bob", "hi", 1);
    ASSERT_TRUE(db->insertMessage(message, true));
    ASSERT_TRUE(db->removeMessage("m1"));
    // This shared pointer keeps the callback alive past db.reset(), so it can still be asked
    // afterwards.
    const std::shared_ptr<KXCallback> callback = message->callback();
    ASSERT_NE(callback, nullptr);
    EXPECT_TRUE(callback->onSuccess());
    EXPECT_TRUE(callback->onFail(nullptr));
    db.reset();
    EXPECT_FALSE(callback->onSuccess()) << "the store is gone; listeners are told as usual";
    EXPECT_FALSE(callback->onFail(nullptr));
}

}  // namespace
}  // namespace kalvexo
