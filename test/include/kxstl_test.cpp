/*
 * Pins down what callers may rely on from the lockable containers KXMap, KXSet and KXVector, and
 * from the two result page types. Plain operations are checked directly; for locking, threads hold
 * or compete for a container's mutex while it is assigned, copied or used through synchronize().
 * Those threads are joined before the final checks, so a locking mistake tends to show as a hang
 * and not as a failed expectation.
 */
#include "kxstl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "kxresult.h"

namespace kalvexo {
namespace {

TEST(KXStlTest, InsertNeverReplacesAndEraseOfAbsentKeyIsHarmless) {
    KXMap<std::string, int> map;
    EXPECT_TRUE(map.insert({"a", 1}).second);
    // The iterator of a refused insert points to the entry already stored, so it reads 1 and not
    // 2.
    auto again = map.insert({"a", 2});
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->second, 1);
    EXPECT_EQ(map.erase("missing"), 0u);
    EXPECT_EQ(map.find("missing"), map.end());
    EXPECT_EQ(map.size(), 1u);

    KXSet<std::string> set;
    EXPECT_TRUE(set.insert("x").second);
    EXPECT_FALSE(set.insert("x").second);
    EXPECT_EQ(set.erase("y"), 0u);
}

TEST(KXStlTest, SelfAssignmentChangesNothing) {
    KXMap<std::string, int> map;
    map.insert({"k", 7});
    // Holding the lock on another thread would deadlock a self-assignment that locks.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    std::thread holder([&] {
        // Held until the lambda returns, so the map stays locked by this thread all through the
        // assignment below.
        std::lock_guard<std::recursive_mutex> hold(map.getMutex());
        {
            std::lock_guard<std::mutex> l(m);
            locked = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> l(m);
        // The predicate covers spurious wake-ups and a notification sent before the wait began, as
        // the flag is set under m.
        cv.wait(l, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return locked; });
    }
    auto& self = map;
    map = self;
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_EQ(map.get().at("k"), 7);
}

// The two loops name the maps in opposite order. If each assignment locked its target and then its
// source, either thread could hold one mutex and wait for ever for the other. Assignment replaces
// and never merges, so each map ends with one entry whichever thread wins.
TEST(KXStlTest, CrossAssignmentFromTwoThreadsFinishes) {
    KXMap<std::string, int> a, b;
    a.insert({"a", 1});
    b.insert({"b", 2});
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i) a = b;
    });
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i) b = a;
    });
    t1.join();
    t2.join();
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 1u);
}

TEST(KXStlTest, CopiesAreSnapshotsWithTheirOwnMutex) {
    KXVector<int> source;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            std::lock_guard<std::recursive_mutex> lock(source.getMutex());
            // Two pushes under one hold: a copy sees an even count, never half of the pair.
            source.push_back(1);
            source.push_back(2);
        }
    });
    for (int i = 0; i < 200; ++i) {
        KXVector<int> copy(source);
        EXPECT_EQ(copy.size() % 2, 0u);
        std::lock_guard<std::recursive_mutex> mine(copy.getMutex());  // does not block the writer
    }
    stop = true;
    writer.join();

    KXMap<std::string, int> map;
    map.insert({"x", 1});
    auto snapshot = map.clone();
    map.insert({"y", 2});
    EXPECT_EQ(snapshot.size(), 1u);
}

// The standard leaves a moved-from vector valid but with unspecified content. KXVector promises
// more, namely that it is empty, so "h3" lands at index 0.
TEST(KXStlTest, MovedFromVectorIsEmptyAndUsable) {
    KXVector<std::string> hosts;
    hosts.push_back("h1");
    hosts.push_back("h2");
    KXVector<std::string> moved(std::move(hosts));
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(hosts.empty());
    hosts.push_back("h3");
    EXPECT_EQ(hosts[0], "h3");
}

TEST(KXStlTest, SynchronizeIsReentrantAndReleasesOnThrow) {
    KXMap<std::string, int> map;
    synchronize(map, [&] {
        map.insert({"a", 1});
        synchronize(map, [&] { EXPECT_NE(map.find("a"), map.end()); });
        EXPECT_EQ(map.erase("a"), 1u);
    });
    EXPECT_THROW(synchronize(map, [] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_THROW(synchronize(map, std::function<void()>()), std::bad_function_call);
    // It has to be another thread: this one could lock a recursive mutex again even if it still
    // held it, and the leak would go unnoticed.
    std::thread other([&] { map.insert({"b", 2}); });  // would hang if the mutex stayed locked
    other.join();
    EXPECT_EQ(map.size(), 1u);
}

TEST(KXStlTest, EmptyCursorPageIsValid) {
    KXCursorResultRaw<std::string> page({}, "");
    EXPECT_TRUE(page.result().empty());
    EXPECT_TRUE(page.nextPageCursor().empty());
    KXCursorResultRaw<std::string> next({"a", "b"}, "c2");
    KXCursorResultRaw<std::string> copy(next);
    EXPECT_EQ(copy.result().size(), 2u);
    EXPECT_EQ(copy.nextPageCursor(), "c2");
    // The count is given by the caller and not taken from the page: three items here, 42 reported.
    KXPageResultRaw<int> counted({1, 2, 3}, 42);
    EXPECT_EQ(counted.count(), 42);
}

}  // namespace
}  // namespace kalvexo
