/*
 * Checks KXUtil's call ids, which join a millisecond timestamp and a process-wide counter, and its
 * bounded random numbers. The counter's start can be seen only once per process, so a global test
 * environment captures the first two ids and a test inspects them later. The threaded tests give
 * each thread its own container and read the results only after joining.
 */
#include "runtime/kxutil.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxtimeutil.h"

namespace kalvexo {
namespace {

// The counter starts at 0 when the process loads; take the first id before any test can.
class FirstCallUUID : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test. The two clock readings enclose both ids, so the
    // first id's timestamp can be checked against a range.
    void SetUp() override {
        before = KXTimeUtil::intTimestamp();
        first = KXUtil::getCallUUID();
        second = KXUtil::getCallUUID();
        after = KXTimeUtil::intTimestamp();
    }
    static int64_t before;
    static int64_t after;
    static std::string first;
    static std::string second;
};
int64_t FirstCallUUID::before = 0;
int64_t FirstCallUUID::after = 0;
std::string FirstCallUUID::first;
std::string FirstCallUUID::second;
// Registered during static initialisation, so it is in place before the tests are run. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kFirstCallUUID = ::testing::AddGlobalTestEnvironment(new FirstCallUUID);

struct SplitId {
    int64_t timestamp;
    unsigned long counter;
};

// Expects exactly one dash: "1551949501000-7" splits into timestamp 1551949501000 and counter 7.
SplitId splitId(const std::string& id) {
    const auto dash = id.find('-');
    EXPECT_NE(dash, std::string::npos) << id;
    EXPECT_EQ(id.find('-', dash + 1), std::string::npos) << id;
    return {std::stoll(id.substr(0, dash)), std::stoul(id.substr(dash + 1))};
}

TEST(KXUtilTest, CallUUIDsStartAtZeroAfterAMillisecondTimestamp) {
    EXPECT_EQ(FirstCallUUID::first.substr(FirstCallUUID::first.size() - 2), "-0");
    EXPECT_EQ(FirstCallUUID::second.substr(FirstCallUUID::second.size() - 2), "-1");
    const SplitId first = splitId(FirstCallUUID::first);
    EXPECT_GE(first.timestamp, FirstCallUUID::before);
    EXPECT_LE(first.timestamp, FirstCallUUID::after);
}

TEST(KXUtilTest, CallUUIDCountersAreUniqueAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kIdsPerThread = 2000;
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // appends only to its own element, without a lock.
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kIdsPerThread; ++i) {
                ids[t].push_back(KXUtil::getCallUUID());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<unsigned long> counters;
    for (const auto& perThread : ids) {
        unsigned long previous = 0;
        for (const auto& id : perThread) {
            const unsigned long counter = splitId(id).counter;
            // Gaps are fine, since other threads take numbers in between. A previous of 0 lets
            // each thread's first id pass.
            EXPECT_TRUE(previous == 0 || counter > previous) << "one thread's counters rise";
            previous = counter;
            counters.insert(counter);
        }
    }
    // The set drops duplicates, so 8 * 2000 = 16000 entries means no counter was handed out twice.
    // Timestamps are left out because ids made in the same millisecond share one.
    EXPECT_EQ(counters.size(), static_cast<size_t>(kThreads * kIdsPerThread));
}

TEST(KXUtilTest, RandomStaysWithinBound) {
    // The bound is exclusive, so 1 leaves only 0; zero and negative bounds also give 0.
    EXPECT_EQ(KXUtil::getRandom(1), 0);
    EXPECT_EQ(KXUtil::getRandom(0), 0);
    EXPECT_EQ(KXUtil::getRandom(-5), 0);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int draw = KXUtil::getRandom(5);
        ASSERT_GE(draw, 0);
        ASSERT_LT(draw, 5);
        seen.insert(draw);
    }
    EXPECT_EQ(seen.size(), 5u) << "every value of a small bound is drawn";
    for (int i = 0; i < 1000; ++i) {
        // The largest 32-bit int as the bound: a draw that overflowed would show up as negative.
        const int draw = KXUtil::getRandom(2147483647);
        ASSERT_GE(draw, 0);
        ASSERT_LT(draw, 2147483647);
    }
}

// Reseeding with the time in seconds made every draw within one second the same number.
TEST(KXUtilTest, DrawsInQuickSuccessionDiffer) {
    std::set<int> draws;
    for (int i = 0; i < 16; ++i) {
        draws.insert(KXUtil::getRandom(2147483647));
    }
    EXPECT_GT(draws.size(), 1u);
}

TEST(KXUtilTest, RandomFromManyThreads) {
    constexpr int kThreads = 8;
    std::vector<std::set<int>> draws(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&draws, t] {
            for (int i = 0; i < 1000; ++i) {
                draws[t].insert(KXUtil::getRandom(1000000));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& perThread : draws) {
        // 1000 draws from a million values repeat about once in two runs on average, so 900 leaves
        // ample room for chance yet catches a generator that keeps repeating.
        EXPECT_GT(perThread.size(), 900u);
        // The set is ordered, so its last element is the largest draw.
        EXPECT_LT(*perThread.rbegin(), 1000000);
    }
}

}  // namespace
}  // namespace kalvexo
