#include "call/kxcallmanager.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/conferencebody.h"
#include "support/kxtestcallwire.h"

namespace kalvexo {
namespace {

using test::TestCallWire;
using test::TestRtcProxy;
using Frame = TestCallWire::Frame;
using namespace std::chrono_literals;

const kxcall::Type kVoice = static_cast<kxcall::Type>(0);
const kxcall::Type kVideo = static_cast<kxcall::Type>(1);

class KXCallManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wire = std::make_unique<TestCallWire>();
        alice = &wire->addUser("alice");
        bob = &wire->addUser("bob");
        for (auto* u : {alice, bob}) u->proxy->setWaits(500, 300);
    }
    void TearDown() override { wire.reset(); }

    std::shared_ptr<KXCallSession> call(kxcall::Type type = kVoice, const std::string& to = "bob") {
        KXError error;
        auto session = alice->manager->asyncMakeCall(to, type, "ext1", error, false, false);
        EXPECT_EQ(error.code, 0);
        return session;
    }

    // Ops of the frames from one user to another, in order (body operation 6 as "sc").
    std::vector<std::string> ops(const std::string& from, const std::string& to) {
        std::vector<std::string> out;
        for (const Frame& frame : wire->frames()) {
            if (frame.from != from || frame.to != to) continue;
            KXCallIntermediate record(-1);
            record.contentFormatConvert(nullptr, frame.content, "");
            out.push_back(frame.operation == 6 ? "sc" : std::to_string(record.mOp));
        }
        return out;
    }

    // Both sides answered: returns the caller's and callee's sessions.
    std::pair<std::shared_ptr<KXCallSession>, std::shared_ptr<KXCallSession>> connect(kxcall::Type type = kVoice) {
        auto session = call(type);
        EXPECT_TRUE(bob->events.waitFor("incoming"));
        auto incoming = bob->events.lastSession();
        KXError error;
        bob->manager->asyncAnswerCall(incoming->getCallId(), error);
        EXPECT_EQ(error.code, 0);
        EXPECT_TRUE(alice->events.waitFor("accepted"));
        EXPECT_TRUE(bob->events.waitFor("accepted"));
        return {session, incoming};
    }

    std::unique_ptr<TestCallWire> wire;
    TestCallWire::User* alice = nullptr;
    TestCallWire::User* bob = nullptr;
};

TEST_F(KXCallManagerTest, VoiceCallBothSidesConnectAndAnswer) {
    auto [caller, callee] = connect();
    EXPECT_EQ(alice->events.kinds(), (std::vector<std::string>{"connected", "accepted"}));
    EXPECT_EQ(bob->events.kinds(), (std::vector<std::string>{"incoming", "connected", "accepted"}));
    EXPECT_EQ(caller->getStatus(), 3);
    EXPECT_EQ(callee->getStatus(), 4);
    EXPECT_EQ(callee->getCallId(), caller->getCallId());
    EXPECT_EQ(callee->getRemoteName(), "alice");
    EXPECT_FALSE(callee->getIsCaller());
    for (const std::string& thread : alice->events.threads()) EXPECT_EQ(thread, "CallbackTaskQue");

    alice->manager->asyncEndCall(caller->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(bob->events.waitFor("ended"));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    EXPECT_EQ(bob->events.kinds().back(), "ended 0 0");
    EXPECT_EQ(alice->events.kinds().back(), "ended 0 0");
    EXPECT_EQ(alice->proxy->count("endRtc"), 1u);
    EXPECT_EQ(bob->proxy->count("endRtc"), 1u);
    EXPECT_FALSE(alice->manager->getCurrent1v1Call("", false));
    EXPECT_FALSE(bob->manager->getCurrent1v1Call("", false));
}

}  // namespace
}  // namespace kalvexo
