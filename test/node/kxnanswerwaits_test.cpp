// The answer slots engine threads wait on for the JavaScript thread's answers.
#include "node/kxnanswerwaits.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kalvexo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
    bool answered = false;
    bool value = false;
    std::string text;
    Clock::duration took{};
};

Outcome waitOn(KXNAnswerSlot& slot, std::chrono::milliseconds timeout) {
    Outcome outcome;
    const auto start = Clock::now();
    outcome.answered = slot.wait(timeout, outcome.value, outcome.text);
    outcome.took = Clock::now() - start;
    return outcome;
}

TEST(KXNAnswerSlotTest, AnAnswerStoredBeforeTheWaitIsKept) {
    KXNAnswerSlot slot;
    EXPECT_TRUE(slot.answer(true, "report"));
    Outcome outcome = waitOn(slot, 2000ms);
    EXPECT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.value);
    EXPECT_EQ(outcome.text, "report");
    EXPECT_LT(outcome.took, 500ms);
}

TEST(KXNAnswerSlotTest, AnAnswerAfterTheTimeOutIsDropped) {
    KXNAnswerSlot slot;
    Outcome outcome = waitOn(slot, 50ms);
    EXPECT_FALSE(outcome.answered);
    EXPECT_GE(outcome.took, 50ms);
    EXPECT_FALSE(slot.answer(true, "late"));
    // Only the first answer counts.
    KXNAnswerSlot twice;
    EXPECT_TRUE(twice.answer(false, "first"));
    EXPECT_FALSE(twice.answer(true, "second"));
    Outcome first = waitOn(twice, 10ms);
    EXPECT_FALSE(first.value);
    EXPECT_EQ(first.text, "first");
}

TEST(KXNAnswerSlotTest, EachWaiterTakesOnlyItsOwnAnswer) {
    auto a = std::make_shared<KXNAnswerSlot>();
    auto b = std::make_shared<KXNAnswerSlot>();
    Outcome outA;
    Outcome outB;
    std::thread waiterA([&] { outA = waitOn(*a, 2000ms); });
    std::thread waiterB([&] { outB = waitOn(*b, 300ms); });
    std::this_thread::sleep_for(20ms);
    a->answer(true, "a");
    waiterA.join();
    waiterB.join();
    EXPECT_TRUE(outA.answered);
    EXPECT_EQ(outA.text, "a");
    EXPECT_LT(outA.took, 1500ms);
    // b was never answered: no wake-up of a's is taken for its answer.
    EXPECT_FALSE(outB.answered);
    EXPECT_GE(outB.took, 300ms);
}

TEST(KXNAnswerWaitsTest, ClosingWakesEveryWaiterAndRefusesNewOnes) {
    KXNAnswerWaits waits;
    std::vector<std::shared_ptr<KXNAnswerSlot>> slots{std::make_shared<KXNAnswerSlot>(),
                                                      std::make_shared<KXNAnswerSlot>()};
    std::vector<std::thread> threads;
    std::vector<Outcome> outcomes(slots.size());
    size_t i = 0;
    for (const auto& slot : slots) {
        ASSERT_TRUE(waits.begin(slot));
        threads.emplace_back([&outcomes, slot, i] { outcomes[i] = waitOn(*slot, 5000ms); });
        ++i;
    }
    std::this_thread::sleep_for(20ms);
    waits.close();
    for (auto& thread : threads) thread.join();
    for (const Outcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.answered);
        EXPECT_LT(outcome.took, 2000ms);
    }
    EXPECT_TRUE(waits.closing());
    EXPECT_FALSE(waits.begin(std::make_shared<KXNAnswerSlot>()));
}

}  // namespace
}  // namespace kalvexo
