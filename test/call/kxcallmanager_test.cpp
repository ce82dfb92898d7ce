/*
 * Runs several call managers in one process over a fake wire and checks three things: the events
 * their listeners hear, the frames that pass between users, and the requests their media proxies
 * get. The fixture puts alice and bob on a fresh wire; connect() leads them through offer,
 * incoming event and answer to an accepted call, which the tests then change, end, disturb or
 * race. Frames are parsed back into records and picked by operation number. Managers, media
 * proxies and listeners work on their own threads, so tests wait for an event, frame or proxy
 * request, then drain or flush the queues, before they compare lists. Tests that loop over cases
 * rebuild the wire between rounds.
 */
#include "call/kxcallmanager.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/conferencebody.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/syncdl.h"
#include "support/kxtestcallwire.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::TestCallWire;
using test::TestRtcProxy;
using Frame = TestCallWire::Frame;
using namespace std::chrono_literals;

// The numbers show up again in checks: a voice call's terminate holds "type":0, and a video call's
// push message has "1" as its third argument.
const kxcall::Type kVoice = static_cast<kxcall::Type>(0);
const kxcall::Type kVideo = static_cast<kxcall::Type>(1);

class KXCallManagerTest : public ::testing::Test {
protected:
    // Tests that loop over cases also call this by hand. The new wire replaces the old one, so
    // alice and bob must be looked up again. Tests keep these addresses while they add carol or
    // dave later, so addUser must leave existing users in place.
    void SetUp() override {
        wire = std::make_unique<TestCallWire>();
        alice = &wire->addUser("alice");
        bob = &wire->addUser("bob");
        // Set before a call exists, so calls start with these waits. A user added later, such as
        // carol, does not get them here; tests that need them set them again.
        // CreateRtcRefusedOrUnansweredEndsTheCall replaces them with 100 and 100.
        for (auto* u : {alice, bob}) u->proxy->setWaits(500, 300);
    }
    // After this alice and bob point at nothing until SetUp() runs again, so a loop has to call
    // the two as a pair. The repeat at the end of the test is harmless: resetting an empty pointer
    // does nothing.
    void TearDown() override { wire.reset(); }

    // Alice's call to `to`, or null (the failure recorded) when it was refused: callers assert on it,
    // so a fault fails the test instead of crashing the suite.
    std::shared_ptr<KXCallSession> call(kxcall::Type type = kVoice, const std::string& to = "bob") {
        KXError error;
        // Returns while the set-up is still going on in the background: the session has an id, but
        // configuration, offer and media follow later. Tests must wait for an event before they
        // look at the call's progress.
        auto session = alice->manager->asyncMakeCall(to, type, "ext1", error, false, false);
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(error.code, 0);
        EXPECT_NE(session, nullptr);
        // A session that came together with an error code is held back too, so a non-null result
        // means both checks above passed.
        return error.code == 0 ? session : nullptr;
    }

    // Ops of the frames from one user to another, in order (body operation 6 as "sc").
    std::vector<std::string> ops(const std::string& from, const std::string& to) {
        std::vector<std::string> out;
        for (const Frame& frame : wire->frames()) {
            if (frame.from != from || frame.to != to) continue;
            // The record starts at operation -1 and keeps it when the content names none.
            // StreamChangeTwoBodiesOneEventAndRetryAfterRefusal relies on that for the first of
            // its two bodies.
            KXCallIntermediate record(-1);
            record.contentFormatConvert(nullptr, frame.content, "");
            // The frame's own operation is looked at first: the content of a body with operation 6
            // has no "op", so it would otherwise be listed as "-1".
            out.push_back(frame.operation == 6 ? "sc" : std::to_string(record.mOp));
        }
        return out;
    }

    // Both sides answered: the caller's and callee's sessions, or two nulls (the failure recorded)
    // when a step failed; callers assert on them.
    using Calls = std::pair<std::shared_ptr<KXCallSession>, std::shared_ptr<KXCallSession>>;
    // The order of steps is fixed: bob can only answer a call he has heard of, and the id for the
    // answer comes from the session in his incoming event.
    Calls connect(kxcall::Type type = kVoice) {
        auto session = call(type);
        if (!session) return {};
        if (!bob->events.waitFor("incoming")) {
            ADD_FAILURE() << "bob heard no incoming call";
            return {};
        }
        // Bob's session is another object than alice's, with the same call id but its own status
        // and remote name. Tests that look at the callee need this one.
        auto incoming = bob->events.lastSession();
        if (!incoming) {
            ADD_FAILURE() << "bob's incoming event carried no session";
            return {};
        }
        KXError error;
        bob->manager->asyncAnswerCall(incoming->getCallId(), error);
        if (error.code != 0) {
            ADD_FAILURE() << "the answer was refused with " << error.code;
            return {};
        }
        // Both sides are awaited, since alice hears "accepted" only after bob's answer has crossed
        // the wire. Returning after bob's event alone would let a test act on a caller that is
        // still waiting.
        for (auto* user : {alice, bob}) {
            if (!user->events.waitFor("accepted")) {
                ADD_FAILURE() << user->name << " heard no accepted call";
                return {};
            }
        }
        // Caller first, callee second; the tests unpack the pair in this order. The early returns
        // give two nulls, so one check of both is enough.
        return {session, incoming};
    }

    // Returns once the user's listeners have heard every event posted so far.
    static void settleEvents(TestCallWire::User& user) {
        // Relies on the callback thread running tasks in the order they were posted: this one goes
        // in last, so earlier events have been delivered once it runs. The task refers to a
        // promise on this stack, so the function must not return before the wait is over.
        std::promise<void> done;
        user.session->getCallbackThread()->executeTask([&done] { done.set_value(); });
        done.get_future().wait();
    }

    // The user's network events, in the order heard.
    static std::vector<std::string> networkEvents(TestCallWire::User& user) {
        std::vector<std::string> out;
        for (const std::string& kind : user.events.kinds()) {
            // Searching backwards from position 0 can only match at the very start, which makes
            // this a prefix test: "network 2" is kept, "ended 0 0" is not.
            if (kind.rfind("network", 0) == 0) out.push_back(kind);
        }
        return out;
    }

    // Owns the users and with them the managers, proxies and recorders the tests use. The two
    // pointers below are borrowed from it and must not outlive it.
    std::unique_ptr<TestCallWire> wire;
    TestCallWire::User* alice = nullptr;
    TestCallWire::User* bob = nullptr;
};

TEST_F(KXCallManagerTest, VoiceCallBothSidesConnectAndAnswer) {
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // The whole list is compared, so an extra or repeated event fails as well. Only the callee
    // hears "incoming"; for the caller the first event is "connected".
    EXPECT_EQ(alice->events.kinds(), (std::vector<std::string>{"connected", "accepted"}));
    EXPECT_EQ(bob->events.kinds(), (std::vector<std::string>{"incoming", "connected", "accepted"}));
    // The sides do not end on the same number. Answering takes the callee from 3 to 4, while the
    // caller is still at 3 after hearing "accepted".
    EXPECT_EQ(caller->getStatus(), 3);
    EXPECT_EQ(callee->getStatus(), 4);
    EXPECT_EQ(callee->getCallId(), caller->getCallId());
    EXPECT_EQ(callee->getRemoteName(), "alice");
    EXPECT_FALSE(callee->getIsCaller());
    // Listeners are called on one thread of their own, not on the thread that made the call or
    // received the frame. The name has 15 characters, the most Linux keeps of a thread's name.
    for (const std::string& thread : alice->events.threads()) EXPECT_EQ(thread, "CallbackTaskQue");

    alice->manager->asyncEndCall(caller->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(bob->events.waitFor("ended"));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    EXPECT_EQ(bob->events.kinds().back(), "ended 0 0");
    EXPECT_EQ(alice->events.kinds().back(), "ended 0 0");
    // One request per side, although both sides take part in the end: alice through her own
    // hang-up, bob through the terminate he receives.
    EXPECT_EQ(alice->proxy->count("endRtc"), 1u);
    EXPECT_EQ(bob->proxy->count("endRtc"), 1u);
}

KXCallIntermediate parse(const Frame& frame) {
    // A new record for each frame, so a field missing from one content cannot carry over from
    // another.
    KXCallIntermediate record(-1);
    record.contentFormatConvert(nullptr, frame.content, "");
    return record;
}

// Picks by the operation inside the content, not by the frame's own operation number, and keeps
// the order on the wire. A body whose content names no operation can only be found with -1.
std::vector<Frame> withOp(const std::vector<Frame>& frames, int op) {
    std::vector<Frame> out;
    for (const Frame& frame : frames) {
        if (parse(frame).mOp == op) out.push_back(frame);
    }
    return out;
}

// A woken set-up leaves its wait on its own thread, after the wake-up: its registration stays until
// then. True once no wait is registered.
bool waitForNoReplyWait(KXCallManager& manager, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // The steady clock is not touched by changes of the system time, so the limit holds even when
    // that time jumps.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (manager.replyTracker()->count() != 0) {
        // Checked only while a wait is still registered: an empty tracker gives true even if the
        // limit has already passed.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(KXCallManagerTest, SignallingOnTheWire) {
    auto [caller, callee] = connect(kVideo);
    ASSERT_TRUE(caller && callee);
    const std::string id = caller->getCallId();
    // Caller: configuration request, initiate, the second candidate, then (after the answer) pings.
    auto toService = wire->framesTo("");
    // One call makes one request to the service; a repeated request would show here as a second
    // frame.
    ASSERT_EQ(toService.size(), 1u);
    KXCallIntermediate request = parse(toService[0]);
    EXPECT_EQ(request.mOp, 0);
    EXPECT_EQ(toService[0].sessionId, id);
    EXPECT_EQ(toService[0].content.find(R"("audio":1,"video":1,"peer":"org#app_bob@)"), toService[0].content.find("\"audio\""));
    auto toBob = ops("alice", "bob");
    // At least two, not exactly two, because pings to bob may have followed by now. Only the first
    // two records have a fixed place.
    ASSERT_GE(toBob.size(), 2u);
    EXPECT_EQ(toBob[0], "102");
    EXPECT_EQ(toBob[1], "105");
    Frame offer = wire->framesTo("bob")[0];
    EXPECT_EQ(offer.type, 1);
    EXPECT_EQ(offer.peerName, "alice");
    KXCallIntermediate offerRecord = parse(offer);
    // The call id given out by the service travels on in the offer, so that the callee knows it
    // too. In-call pings carry the same value, as InCallPingsGoOutAndAreNotAnswered checks.
    EXPECT_EQ(offerRecord.mServerCallId, "srv-" + id);
    EXPECT_EQ(offerRecord.mRtcConfig, "cfg2");  // the callee's configuration
    EXPECT_EQ(offerRecord.mExt, "ext1");
    // Only the first candidate rides in the initiate. The second goes out on its own as the 105
    // that was checked above.
    EXPECT_EQ(offerRecord.mCandidates, std::vector<std::string>{"cand-alice-0"});
    EXPECT_EQ(offerRecord.mSdp, alice->proxy->sdpText(id) + "-offer");
    // Callee: initiate, its second candidate, the answer.
    auto toAlice = ops("bob", "alice");
    EXPECT_EQ(toAlice, (std::vector<std::string>{"104", "105", "106"}));
    // The service's reply holds a configuration for each side. Alice gives cfg1 to her own media
    // engine and passes cfg2 on in the offer, where bob's engine gets it; a mix-up would show in
    // one of these two lines.
    EXPECT_EQ(alice->proxy->calls("createRtc")[0].args[3], "cfg1");
    EXPECT_EQ(bob->proxy->calls("createRtc")[0].args[3], "cfg2");
    EXPECT_EQ(bob->events.lastSession()->getExt(), "ext1");
}

TEST_F(KXCallManagerTest, EndedFromEitherSide) {
    for (bool callerEnds : {true, false}) {
        auto [caller, callee] = connect();
        ASSERT_TRUE(caller && callee);
        // Round one: alice ends and bob is the other. Round two: the roles are swapped, but the id
        // still comes from the caller's session, since both sides share it.
        auto* ender = callerEnds ? alice : bob;
        auto* other = callerEnds ? bob : alice;
        ender->manager->asyncEndCall(caller->getCallId(), static_cast<kxcall::EndReason>(2));
        ASSERT_TRUE(other->events.waitFor("ended"));
        ASSERT_TRUE(ender->events.waitFor("ended"));
        // Reject goes out as 2 and is reported as 0 on the ending side.
        EXPECT_EQ(ender->events.kinds().back(), "ended 0 0");
        EXPECT_EQ(other->events.kinds().back(), "ended 2 0");
        auto terminates = withOp(wire->framesTo(other->name), 107);
        ASSERT_EQ(terminates.size(), 1u);
        EXPECT_EQ(terminates[0].endReason, 2);
        // The ending side's statistics; the other side sends none back.
        KXCallIntermediate record = parse(terminates[0]);
        EXPECT_NE(terminates[0].content.find(R"("statistics":{"status":150,)"), std::string::npos)
            << terminates[0].content;
        EXPECT_NE(terminates[0].content.find("\"rtcrpt\":\"report-" + ender->name), std::string::npos);
        wire->drain();
        // The other side answers a terminate with one of its own, and that one must not set off a
        // third. Counting after the drain shows that the exchange stops at one in each direction.
        EXPECT_EQ(withOp(wire->framesTo(ender->name), 107).size(), 1u);  // the peer's own terminate
        EXPECT_EQ(other->events.count("ended"), 1u);
        EXPECT_EQ(ender->events.count("ended"), 1u);
        // Gives the next round a new wire, so the exact counts of events and terminates start from
        // zero again.
        SetUp();
    }
}

TEST_F(KXCallManagerTest, StreamChangeTwoBodiesOneEventAndRetryAfterRefusal) {
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    const std::string id = caller->getCallId();
    KXError error;
    alice->manager->updateCall(id, static_cast<kxcall::StreamControlType>(2), error);
    EXPECT_EQ(error.code, 0);
    ASSERT_TRUE(bob->events.waitFor("state 2"));
    auto frames = wire->framesTo("bob");
    std::vector<Frame> stream;
    for (const Frame& f : frames) {
        // Frames that carry no control type have a negative one here, so this leaves out the
        // offer, candidates and pings and keeps the two bodies of the stream change.
        if (f.controlType >= 0) stream.push_back(f);
    }
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_EQ(stream[0].operation, 6);
    EXPECT_EQ(stream[1].operation, 7);
    EXPECT_EQ(parse(stream[0]).mOp, -1);
    EXPECT_EQ(parse(stream[1]).mOp, 400);
    // The shared transaction id marks both bodies as one change. Bob gets two frames but must tell
    // his listener once, which the count after the drain checks.
    EXPECT_EQ(parse(stream[0]).mTsxId, parse(stream[1]).mTsxId);
    EXPECT_EQ(stream[1].controlType, 2);
    wire->drain();
    EXPECT_EQ(bob->events.count("state"), 1u);
    // The same value again: nothing.
    alice->manager->updateCall(id, static_cast<kxcall::StreamControlType>(2), error);
    EXPECT_EQ(error.code, 0);
    // Not connected: 300, and a retry once connected goes out.
    wire->setConnected("alice", false);
    caller->update(static_cast<kxcall::StreamControlType>(3), error);
    // A refused change must not be remembered as the current value. If it were, the retry with 3
    // would count as a repeat, return 0 and send nothing, and bob would never hear "state 3".
    EXPECT_EQ(error.code, 300);
    wire->setConnected("alice", true);
    caller->update(static_cast<kxcall::StreamControlType>(3), error);
    EXPECT_EQ(error.code, 0);
    ASSERT_TRUE(bob->events.waitFor("state 3"));
    // Traced: the change to 2 makes one request, the repeated 2 makes none, the refused 3 makes
    // one and its retry another, three in all. So the media engine is asked even when the frame
    // cannot go out.
    EXPECT_EQ(alice->proxy->count("updateRtc"), 3u);
}

TEST_F(KXCallManagerTest, LogoutInACallEndsThePeersCall) {
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // Stands for the logout. It has to end the running call as a hang-up does, with a terminate to
    // the peer and an event for the own listener, and leave the manager ready for the next call.
    alice->manager->onDestroy();
    ASSERT_TRUE(bob->events.waitFor("ended"));
    EXPECT_EQ(bob->events.kinds().back(), "ended 0 0");
    ASSERT_TRUE(alice->events.waitFor("ended"));
    EXPECT_EQ(alice->events.kinds().back(), "ended 0 0");
    // The manager stays usable.
    auto again = call();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again);
    // The recorder keeps what it heard in the first call, so the second argument asks for the
    // second "incoming" since the test began.
    EXPECT_TRUE(bob->events.waitFor("incoming", 2));
}

TEST_F(KXCallManagerTest, OfflineCalleeWithoutPush) {
    wire->setOnline("bob", false);
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(alice->events.waitFor("ended"));
    // The listener hears the end and nothing before it: with no media engine started, there is no
    // "connected".
    EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{"ended 6 0"});
    // Sending a push message is off unless setIsSendPushIfOffline(true) was called, which the next
    // test does.
    EXPECT_EQ(alice->proxy->count("sendPushMessage"), 0u);
    EXPECT_EQ(alice->proxy->count("createRtc"), 0u);
    auto terminates = withOp(wire->framesTo("bob"), 107);
    // The terminate goes out although bob is offline, and the wire records it all the same, so its
    // reason and statistics can be read here.
    ASSERT_EQ(terminates.size(), 1u);
    EXPECT_EQ(terminates[0].endReason, 6);
    EXPECT_NE(terminates[0].content.find(R"("statistics":{"status":100,"isCaller":1,"type":0,"rtcrpt":"report-alice-)"), std::string::npos)
        << terminates[0].content;
}

TEST_F(KXCallManagerTest, OfflineCalleeWithPushProbesUntilThePong) {
    wire->setOnline("bob", false);
    wire->setScript(TestCallWire::Script{-1, true, 0, 0, false, ""});
    alice->manager->getCallConfigs()->setIsSendPushIfOffline(true);
    auto session = call(kVideo);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(alice->proxy->waitFor("sendPushMessage", 1, 5000ms));
    EXPECT_EQ(alice->proxy->calls("sendPushMessage")[0].args, (std::vector<std::string>{"alice", "bob", "1"}));
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) {
        size_t pings = 0;
        // The conditional binds more loosely than the &&, so one is added only when both parts
        // hold: the frame goes to bob and it is a ping. Three of them show that probing repeats.
        for (const Frame& f : frames) pings += f.to == "bob" && parse(f).mOp == 100 ? 1 : 0;
        return pings >= 3;
    }));
    EXPECT_EQ(session->privateSession()->getStatusDescription(), "KXCallSessionStatusWaitingCallee");
    // While the callee is out of reach no media engine is started. It waits for the pong, so a
    // callee who stays away costs no media resources.
    EXPECT_EQ(alice->proxy->count("createRtc"), 0u);
    // From here a probe gets through: bob's manager sends a pong, alice's call leaves the waiting
    // status and only then makes its offer, which bob hears as "incoming".
    wire->setOnline("bob", true);
    ASSERT_TRUE(bob->events.waitFor("incoming"));
    // One pong per probe that reached bob; the call went on at the first.
    EXPECT_GE(withOp(wire->framesTo("alice"), 101).size(), 1u);
    KXError error;
    bob->manager->asyncAnswerCall(session->getCallId(), error);
    ASSERT_TRUE(alice->events.waitFor("accepted"));
    // Several pongs may have come back, since probes can already be on the way when the first is
    // answered. The call must still go on only once.
    EXPECT_EQ(alice->proxy->count("createRtc"), 1u);
}

TEST_F(KXCallManagerTest, ServerRefusals) {
    // Pairs the service's result with the single event expected. The first four results have end
    // codes of their own, with -706 and -709 sharing one. -705 has none and falls back to the
    // "ended 4 0" that a silent service gives too.
    struct Row {
        int result;
        const char* event;
    } rows[] = {{-706, "ended 101 505"}, {-707, "ended 102 5"}, {-708, "ended 103 305"}, {-709, "ended 101 505"},
                {-705, "ended 4 0"}};
    for (const Row& row : rows) {
        TestCallWire::Script script;
        script.result = row.result;
        wire->setScript(script);
        auto session = call();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(alice->events.waitFor("ended")) << row.result;
        EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{row.event});
        wire->drain();
        // Only the unmapped result sends a terminate.
        EXPECT_EQ(withOp(wire->framesTo("bob"), 107).size(), row.result == -705 ? 1u : 0u) << row.result;
        EXPECT_EQ(bob->events.count("incoming"), 0u);
        TearDown();
        // The exact comparison above expects one event in the whole list, so each row needs a
        // recorder that has heard nothing yet.
        SetUp();
    }
}

TEST_F(KXCallManagerTest, SilentServerEndsAfterTheWait) {
    TestCallWire::Script script;
    script.silent = true;
    wire->setScript(script);
    // Takes the current set and changes one value, so the other waits stay as they are. It must be
    // done before the call, whose set-up uses the wait for the configuration.
    auto timeouts = alice->manager->timeouts();
    timeouts.configWaitMs = 200;
    alice->manager->setTimeouts(timeouts);
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(alice->events.waitFor("ended"));
    EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{"ended 4 0"});
    EXPECT_EQ(withOp(wire->framesTo("bob"), 107).size(), 1u);
}

TEST_F(KXCallManagerTest, BusyCalleeAnswersWithTerminate) {
    auto& carol = wire->addUser("carol");
    // SetUp() only configures alice and bob, so carol's proxy gets the same waits here.
    carol.proxy->setWaits(500, 300);
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    KXError error;
    auto second = carol.manager->asyncMakeCall("bob", kVoice, "", error, false, false);
    ASSERT_TRUE(carol.events.waitFor("ended"));
    EXPECT_EQ(carol.events.kinds(), std::vector<std::string>{"ended 3 0"});
    // Bob's manager itself sends the refusal with reason 3. His listener is not asked, which is
    // why bob's own call and events must come out unchanged below.
    auto busy = withOp(wire->framesTo("carol"), 107);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].endReason, 3);
    // Bob's call goes on, and bob heard nothing.
    EXPECT_EQ(bob->manager->getCurrent1v1Call("", false)->getCallId(), caller->getCallId());
    EXPECT_EQ(bob->events.count("ended"), 0u);
}

TEST_F(KXCallManagerTest, DisplacedCallEndsOnce) {
    auto& carol = wire->addUser("carol");
    wire->setScript(TestCallWire::Script{-1, false, 0, 0, true, ""});  // the first waits for its reply
    auto first = call();
    ASSERT_NE(first, nullptr);
    wire->setScript(TestCallWire::Script{});
    // The first call is still waiting for its configuration, so a new one may take its place. Once
    // connected, a call keeps its place and the new one is refused with 801, as OperationErrors
    // checks.
    auto second = call(kVoice, "carol");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second);
    EXPECT_NE(first->getCallId(), second->getCallId());
    ASSERT_TRUE(carol.events.waitFor("incoming"));
    // The displaced call's end reaches the listener on the callback thread, maybe after carol's.
    ASSERT_TRUE(alice->events.waitFor("ended"));
    wire->drain();
    alice->manager->getCallConfigs();
    // The displaced call has two ways to end, being pushed out and losing its pending wait for the
    // service. Only the first may be told, with reason 3 and a single terminate to bob.
    EXPECT_EQ(alice->events.count("ended"), 1u);
    EXPECT_EQ(alice->events.kinds()[0], "ended 3 0");
    EXPECT_EQ(alice->manager->getCurrent1v1Call("", false)->getCallId(), second->getCallId());
    auto terminates = withOp(wire->framesTo("bob"), 107);
    ASSERT_EQ(terminates.size(), 1u);
    EXPECT_EQ(terminates[0].endReason, 3);
}

// A call the engine ends (the peer's hang-up, the media engine's refusal) leaves the current place
// when it ends, not once its report is out: a call made while its terminate goes out is neither
// refused as busy nor told as displacing it.
TEST_F(KXCallManagerTest, ACallEndedByTheEngineIsNoLongerCurrentWhileItsTerminateGoesOut) {
    enum class End { PEER_HANGS_UP, MEDIA_ENGINE_REFUSES };
    for (End end : {End::PEER_HANGS_UP, End::MEDIA_ENGINE_REFUSES}) {
        SCOPED_TRACE(end == End::PEER_HANGS_UP ? "the peer hangs up" : "the media engine refuses");
        // Added anew in each round, because the wire that held the earlier carol was destroyed at
        // the end of the round before.
        auto& carol = wire->addUser("carol");
        carol.proxy->setWaits(500, 300);
        std::shared_ptr<KXCallSession> first;
        std::unique_ptr<TestRtcProxy::Hold> held;
        if (end == End::PEER_HANGS_UP) {
            first = connect().first;
        } else {
            alice->proxy->setCreateMode(TestRtcProxy::CreateMode::FALSE_ANSWER);
            // Holds back the refusal until the connection hook is installed. Without it the call
            // could end and send its terminate before the hook was there, and no second call would
            // be made.
            held = std::make_unique<TestRtcProxy::Hold>(*alice->proxy, "createRtc");
            first = call();
            ASSERT_TRUE(alice->proxy->waitFor("createRtc", 1, 5000ms));
        }
        ASSERT_NE(first, nullptr);
        // Runs on the ending thread, just before the terminate is sent.
        std::atomic<bool> made{false};
        std::atomic<int> code{-1};
        std::shared_ptr<KXCallSession> next;
        wire->setConnectionTestHook("alice", [&] {
            // The hook also runs for other sends, so it waits until the first call has ended. The
            // exchange lets it act once: asyncMakeCall below tests the connection as well and
            // would otherwise enter the hook again and again.
            if (!first->privateSession()->isEnded() || made.exchange(true)) return;
            // The refusal was the first call's; the next one's media engine answers.
            alice->proxy->setCreateMode(TestRtcProxy::CreateMode::TRUE_ANSWER);
            KXError error;
            next = alice->manager->asyncMakeCall("carol", kVoice, "", error, false, false);
            code = error.code;
        });
        if (end == End::PEER_HANGS_UP) {
            bob->manager->asyncEndCall(first->getCallId(), static_cast<kxcall::EndReason>(0));
        } else {
            held->release();
        }
        ASSERT_TRUE(wire->waitForFrames([&](const std::vector<Frame>& frames) {
            for (const Frame& f : frames) {
                // The session id matters, because the new call to carol sends frames from alice at
                // the same time. Only the first call's terminate shows that its end has got past
                // the hook.
                if (f.from == "alice" && f.sessionId == first->getCallId() && parse(f).mOp == 107) return true;
            }
            return false;
        }));
        ASSERT_TRUE(alice->events.waitFor("ended"));
        settleEvents(*alice);
        EXPECT_TRUE(made.load());
        EXPECT_EQ(code.load(), 0);
        std::vector<std::string> ends;
        for (const std::string& kind : alice->events.kinds()) {
            if (kind.rfind("ended", 0) == 0) ends.push_back(kind);
        }
        // One end event in either case, and none with reason 3, which is what a displaced call
        // would have reported.
        EXPECT_EQ(ends, std::vector<std::string>{end == End::PEER_HANGS_UP ? "ended 0 0" : "ended 4 0"});
        ASSERT_TRUE(next);
        auto current = alice->manager->getCurrent1v1Call("", false);
        ASSERT_TRUE(current);
        EXPECT_EQ(current->getCallId(), next->getCallId());
        // The hook refers to locals of this round, so it is taken out before they go and before
        // the hang-up below tests the connection.
        wire->setConnectionTestHook("alice", nullptr);
        alice->manager->asyncEndCall(next->getCallId(), static_cast<kxcall::EndReason>(0));
        wire->drain();
        // The hold refers to alice's proxy, which TearDown() destroys with the wire, so it has to
        // go first.
        held.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(KXCallManagerTest, OperationErrors) {
    KXError error;
    // No user logged in.
    alice->config->loginInfo().setLoginUser("");
    EXPECT_FALSE(alice->manager->asyncMakeCall("bob", kVoice, "", error, false, false));
    EXPECT_EQ(error.code, 201);
    alice->config->loginInfo().setLoginUser("alice");
    // Blanks around the name are ignored: "   " counts as empty, and " alice " as alice calling
    // herself. All four give the same code.
    for (const char* name : {"", "   ", "alice", " alice "}) {
        EXPECT_FALSE(alice->manager->asyncMakeCall(name, kVoice, "", error, false, false)) << name;
        EXPECT_EQ(error.code, 101) << name;
    }
    alice->manager->asyncAnswerCall("", error);
    EXPECT_EQ(error.code, 800);
    alice->manager->asyncAnswerCall("nope", error);
    EXPECT_EQ(error.code, 800);
    alice->manager->updateCall("", static_cast<kxcall::StreamControlType>(0), error);
    EXPECT_EQ(error.code, 800);
    // An id that is unknown is treated differently here than by asyncAnswerCall: the update
    // reports 0 and does nothing, while the answer gives 800. An empty id gives 800 in both.
    alice->manager->updateCall("nope", static_cast<kxcall::StreamControlType>(0), error);
    EXPECT_EQ(error.code, 0);
    // An unknown id still gets its end event, for a placeholder.
    alice->manager->asyncEndCall("nope", static_cast<kxcall::EndReason>(2));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    EXPECT_EQ(alice->events.kinds()[0], "ended 2 0");
    EXPECT_EQ(alice->events.lastSession()->getCallId(), "nope");
    EXPECT_TRUE(alice->events.lastSession()->getIsCaller());

    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // A connected call is not displaced.
    EXPECT_FALSE(alice->manager->asyncMakeCall("carol", kVoice, "", error, false, false));
    EXPECT_EQ(error.code, 801);
    // The caller's answer does nothing.
    alice->manager->asyncAnswerCall(caller->getCallId(), error);
    EXPECT_EQ(error.code, 0);
    wire->setConnected("bob", false);
    bob->manager->asyncAnswerCall(callee->getCallId(), error);
    // The missing connection is reported although bob has already answered this call, so the
    // connection test does not depend on whether there is anything left to send.
    EXPECT_EQ(error.code, 300);
    wire->setConnected("bob", true);
    // forceEndAllCall: a terminate, no event.
    alice->manager->forceEndAllCall();
    ASSERT_TRUE(bob->events.waitFor("ended"));
    wire->drain();
    // The one event is the placeholder's end from above. forceEndAllCall ended a connected call
    // without adding a second, although bob was told.
    EXPECT_EQ(alice->events.count("ended"), 1u);
}

TEST_F(KXCallManagerTest, CallIdsDifferWithinOneMillisecond) {
    std::set<int64_t> seen;
    // insert() reports false for a value already in the set. A thousand calls in a tight loop take
    // far less than a thousand milliseconds, so plain clock readings would repeat.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(KXCallManager::nextCallIdTime()).second);
}

TEST_F(KXCallManagerTest, OptionsAreSharedAndResettable) {
    auto configs = alice->manager->getCallConfigs();
    configs->setPingInterval(45);
    // The getter hands out the shared object, not a copy: the change made through the first
    // pointer is seen through the second without calling setCallConfigs.
    EXPECT_EQ(alice->manager->getCallConfigs()->getPingInterval(), 45);
    alice->manager->setCallConfigs(nullptr);
    // Null does not leave the manager without options. It puts a default set in place, so the
    // interval is 30 again instead of 45.
    EXPECT_EQ(alice->manager->getCallConfigs()->getPingInterval(), 30);
}

// ---- the media engine's answers

TEST_F(KXCallManagerTest, CreateRtcRefusedOrUnansweredEndsTheCall) {
    // Refused, unanswered and answered too late must look the same from outside: one "ended 4 0",
    // one terminate to bob and no offer.
    for (auto mode : {TestRtcProxy::CreateMode::FALSE_ANSWER, TestRtcProxy::CreateMode::NO_ANSWER,
                      TestRtcProxy::CreateMode::LATE_ANSWER}) {
        alice->proxy->setWaits(100, 100);
        alice->proxy->setCreateMode(mode);
        auto session = call();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(alice->events.waitFor("ended")) << static_cast<int>(mode);
        EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{"ended 4 0"});
        wire->drain();
        auto toBob = ops("alice", "bob");
        // The terminate is the only record bob gets. An offer or candidate here would mean that
        // the call went on without a working media engine.
        EXPECT_EQ(toBob, std::vector<std::string>{"107"}) << static_cast<int>(mode);
        TearDown();
        SetUp();
    }
}

TEST_F(KXCallManagerTest, ReportFromInsideCreateRtcIsKept) {
    // The proxy reports its candidate while createRtc is still running, so before the session
    // knows that the engine was made. The report has to be stored, not dropped.
    alice->proxy->setCreateMode(TestRtcProxy::CreateMode::REPORT_INSIDE);
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    auto offer = withOp(wire->framesTo("bob"), 102);
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(parse(offer[0]).mCandidates, std::vector<std::string>{"cand-inside-" + caller->getCallId()});
}

TEST_F(KXCallManagerTest, TwoCallsInOneProcessEachGetTheirOwnAnswer) {
    auto& carol = wire->addUser("carol");
    auto& dave = wire->addUser("dave");
    KXError error;
    auto first = alice->manager->asyncMakeCall("bob", kVideo, "", error, false, false);
    auto second = carol.manager->asyncMakeCall("dave", kVoice, "", error, false, false);
    ASSERT_TRUE(bob->events.waitFor("incoming"));
    ASSERT_TRUE(dave.events.waitFor("incoming"));
    bob->manager->asyncAnswerCall(first->getCallId(), error);
    dave.manager->asyncAnswerCall(second->getCallId(), error);
    ASSERT_TRUE(alice->events.waitFor("accepted"));
    ASSERT_TRUE(carol.events.waitFor("accepted"));
    for (auto* u : {alice, bob, &carol, &dave}) {
        // Alice and bob share the first call, carol and dave the second. Each proxy request has
        // the call id as its first argument, so one media answer or report that reached the wrong
        // call would show up in the loop below.
        const std::string id = u == alice || u == bob ? first->getCallId() : second->getCallId();
        for (const auto& c : u->proxy->calls()) EXPECT_EQ(c.args[0], id) << u->name << " " << c.operation;
    }
}

TEST_F(KXCallManagerTest, ReportThreadEndsACallWithoutStalling) {
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // The id is copied into the lambda by name, because a structured binding such as caller cannot
    // be captured in C++17.
    alice->proxy->runOnReportThread([this, id = caller->getCallId()] {
        alice->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0));
    });
    ASSERT_TRUE(bob->events.waitFor("ended"));
    auto terminate = withOp(wire->framesTo("bob"), 107);
    ASSERT_EQ(terminate.size(), 1u);
    EXPECT_NE(terminate[0].content.find("\"rtcrpt\":\"report-alice-"), std::string::npos) << terminate[0].content;
    // The end asks for a media report while standing on the thread that delivers reports. Waiting
    // there for a delivery on the same thread would block, so the answer must come without it; the
    // terminate above shows that it did.
    EXPECT_TRUE(alice->proxy->calls("getRtcReport")[0].onReportThread);
}

// ---- hostile peers

TEST_F(KXCallManagerTest, RecordsFromSomeoneNotInTheCallAreDropped) {
    auto& carol = wire->addUser("carol");
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    const std::string id = caller->getCallId();
    // Taken after the connection, which already handed over bob's remote description and
    // candidates. Later the count must be the same, so that nothing of carol's reached his media
    // engine.
    const size_t remoteJson = bob->proxy->count("setRtcRemoteJson");
    // Builds one record as a peer might send it, with the name it claims separate from the sender
    // given to inject(). The test passes each body on and does not delete or use it again.
    auto body = [&](int operation, const std::string& content, const std::string& sessionId,
                    const std::string& claim = "alice") {
        auto* b = new protocol::ConferenceBody(static_cast<protocol::ConferenceBody::Operation>(operation));
        b->setSessionId(sessionId);
        b->setPeerName(claim);  // a claim the sender makes; not trusted
        b->setContent(content);
        return b;
    };
    // Carol hangs up the call at both parties, claiming to be the other one.
    for (auto* party : {bob, alice}) {
        // The claimed name is the other party's, so a check of the name in the body would let this
        // through. Only the sender known to the wire gives carol away.
        auto* terminate = body(7, R"({"op":107,"tsxId":"t1"})", id, party == bob ? "alice" : "bob");
        terminate->setEndReason(protocol::ConferenceBody::HANGUP);
        wire->inject(party->name, "carol", terminate);
    }
    wire->inject("bob", "carol", body(7, R"({"op":106,"sdp":"sdp-evil"})", id));
    wire->inject("bob", "carol", body(7, R"({"op":105,"cands":["evil"]})", id));
    wire->inject("bob", "carol", body(6, R"({"tsxId":"t2"})", id));
    wire->inject("bob", "carol", body(7, R"({"op":400,"controlType":2})", id));
    // The right sender without a session id, or for another call: no call.
    wire->inject("bob", "alice", body(7, R"({"op":107})", ""));
    wire->inject("bob", "alice", body(7, R"({"op":107})", "other-call"));
    // A reply-like record from a user, not the service.
    wire->inject("bob", "carol", body(7, R"({"result":5,"tsxId":"t3"})", id));
    // Each real peer's stream change travels behind them, on the wire and through the party's
    // queues: once a party has heard it, every record above has been handled there.
    KXError error;
    alice->manager->updateCall(id, static_cast<kxcall::StreamControlType>(1), error);
    ASSERT_EQ(error.code, 0);
    bob->manager->updateCall(id, static_cast<kxcall::StreamControlType>(3), error);
    ASSERT_EQ(error.code, 0);
    ASSERT_TRUE(bob->events.waitFor("state 1")) << ::testing::PrintToString(bob->events.kinds());
    ASSERT_TRUE(alice->events.waitFor("state 3")) << ::testing::PrintToString(alice->events.kinds());
    settleEvents(*alice);
    settleEvents(*bob);
    // The exact list shows that none of the records led to an event: the only addition since the
    // connection is the real peer's change.
    EXPECT_EQ(bob->events.kinds(),
              (std::vector<std::string>{"incoming", "connected", "accepted", "state 1"}));
    EXPECT_EQ(alice->events.kinds(), (std::vector<std::string>{"connected", "accepted", "state 3"}));
    EXPECT_EQ(bob->proxy->count("setRtcRemoteJson"), remoteJson);
    EXPECT_EQ(bob->proxy->count("endRtc"), 0u);
    EXPECT_EQ(alice->proxy->count("endRtc"), 0u);
    EXPECT_TRUE(withOp(wire->framesTo("alice"), 107).empty());
    EXPECT_TRUE(withOp(wire->framesTo("bob"), 107).empty());
    EXPECT_EQ(callee->getStatus(), 4);
    EXPECT_EQ(caller->getStatus(), 3);
    EXPECT_TRUE(carol.events.kinds().empty());
    // The real hang-up still ends the call at both.
    alice->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0));
    // Rules out that the records were ignored because the call had stopped listening altogether: a
    // terminate from the right sender and with the right id still works.
    ASSERT_TRUE(bob->events.waitFor("ended"));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    EXPECT_EQ(bob->events.kinds().back(), "ended 0 0");
    EXPECT_EQ(alice->events.kinds().back(), "ended 0 0");
}

TEST_F(KXCallManagerTest, PingIsAnsweredToItsSender) {
    auto& carol = wire->addUser("carol");
    auto* ping = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    ping->setSessionId("x1");
    // The body claims to come from dave while the wire says carol. The pong must follow the wire,
    // so carol gets one and dave gets none.
    ping->setPeerName("dave");
    ping->setRouteKey("rk9");
    ping->setRouteFlag(3);
    ping->setContent(R"({"op":100,"sessId":"s9","tsxId":"t9"})");
    wire->inject("bob", "carol", ping);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) {
        for (const Frame& f : frames) {
            if (f.to == "carol") return true;
        }
        return false;
    }));
    wire->drain();
    auto pongs = wire->framesTo("carol");
    // There is no call with this session id on bob's side, and still the ping is answered. That is
    // what lets a caller probe before its offer, and carol's listener hears nothing of the pong.
    ASSERT_EQ(pongs.size(), 1u);
    KXCallIntermediate pong = parse(pongs[0]);
    EXPECT_EQ(pong.mOp, 101);
    EXPECT_EQ(pongs[0].sessionId, "x1");
    // The pong brings back the sender's own "sessId" and session id, so the caller can match it to
    // its call.
    EXPECT_EQ(pong.mServerCallId, "s9");
    EXPECT_TRUE(wire->framesTo("dave").empty());
    EXPECT_TRUE(carol.events.kinds().empty());
}

TEST_F(KXCallManagerTest, CallModeOfferIsRefusedAsBusy) {
    auto* offer = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    offer->setSessionId("c-mode");
    // An offer like others, apart from "cmode":1. Bob has no call at all, yet he answers with the
    // reason 3 of a busy callee, and neither a current call nor a media engine comes of it.
    offer->setContent(R"({"op":102,"cmode":1,"sdp":"s","tsxId":"t"})");
    wire->addUser("carol");
    wire->inject("bob", "carol", offer);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return !frames.empty(); }));
    auto busy = wire->framesTo("carol");
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].endReason, 3);
    EXPECT_FALSE(bob->manager->getCurrent1v1Call("", false));
    EXPECT_EQ(bob->proxy->count("createRtc"), 0u);
}

TEST_F(KXCallManagerTest, EarlyCandidatesAreCappedAndMatched) {
    wire->addUser("carol");
    for (int i = 0; i < 3000; ++i) {
        auto* c = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
        // Spreads the flood over seven session ids, s0 to s6, so that a limit counted per call, 7
        // times 64, would not pass the check for 64 in total.
        c->setSessionId("s" + std::to_string(i % 7));
        c->setContent(R"({"op":105,"cands":["flood"]})");
        wire->inject("bob", "carol", c);
    }
    wire->drain();
    auto* mine = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    mine->setSessionId("S1");
    mine->setContent(R"({"op":105,"cands":["alice-early"]})");
    // Sent after 3000 others, with the store long full, and still found again below. So a full
    // store makes room by dropping older entries and does not turn away new ones.
    wire->inject("bob", "alice", mine);
    auto* theirs = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    theirs->setSessionId("S1");
    theirs->setContent(R"({"op":105,"cands":["carol-early"]})");
    // Same session id as alice's candidate but another sender. It must not be given to the media
    // engine when alice's offer for S1 comes.
    wire->inject("bob", "carol", theirs);
    wire->drain();
    // Let bob's queue finish.
    for (int i = 0; i < 50 && bob->manager->earlyCandidateCount() < 64; ++i) wire->drain();
    EXPECT_EQ(bob->manager->earlyCandidateCount(), 64u);
    auto* offer = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    offer->setSessionId("S1");
    offer->setContent(R"({"op":102,"sdp":"sdp-x-offer","cands":["c0"],"tsxId":"t"})");
    wire->inject("bob", "alice", offer);
    ASSERT_TRUE(bob->events.waitFor("incoming"));
    ASSERT_TRUE(bob->proxy->waitFor("setRtcRemoteJson", 3, 5000ms));
    std::vector<std::string> given;
    for (const auto& c : bob->proxy->calls("setRtcRemoteJson")) given.push_back(c.args[1]);
    // First the description, then the candidate from the offer, then the stored one from alice.
    // Neither "flood" nor "carol-early" is in the list, so stored candidates are matched by sender
    // as well as by session id.
    EXPECT_EQ(given, (std::vector<std::string>{"sdp-x-offer", "c0", "alice-early"}));
    // The arriving offer clears the whole store, not just the entries that belong to it: of the
    // 64, one was used and the rest are gone.
    EXPECT_EQ(bob->manager->earlyCandidateCount(), 0u);
    EXPECT_EQ(bob->events.lastSession()->getRemoteName(), "alice");
}

TEST_F(KXCallManagerTest, ATicketReplyWakesItsRequestOnlyFromTheService) {
    wire->setScript(TestCallWire::Script{-1, false, 0, 0, true, ""});  // the server says nothing
    KXCallManager::Timeouts timeouts = alice->manager->timeouts();
    timeouts.ticketWaitMs = 5000;
    alice->manager->setTimeouts(timeouts);
    KXError error;
    std::string ticket;
    std::string id = "c1";
    std::string password = "pw";
    // The request blocks until a reply or the end of its wait, so it runs on a thread of its own
    // while the test plays the service.
    std::thread waiting([&] { ticket = alice->manager->confCreatorGetTicketFromServer(id, password, error); });
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return !frames.empty(); }));
    KXCallIntermediate sent(-1);
    sent.contentFormatConvert(nullptr, wire->frames()[0].content, "");
    // The transaction id is what a reply is matched by. Both replies below use it, so the sender
    // is the only difference between the forged and the real one.
    ASSERT_FALSE(sent.mTsxId.empty());
    auto reply = [&](const std::string& text) {
        auto* body = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
        body->setContent(R"({"tsxId":")" + sent.mTsxId + R"(","confrId":"c9","password":"p9","ticket":")" + text + "\"}");
        return body;
    };
    // A user's forgery comes first on the same queue and wakes nothing.
    wire->inject("alice", "mallory", reply("forged"));
    wire->inject("alice", "", reply("real"));
    // The thread writes ticket, id, password and error without a lock, so none of them may be read
    // before the join.
    waiting.join();
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(ticket, "real");
    // The id and password are passed in as "c1" and "pw" and overwritten by the reply, so callers
    // have to read them back after the call.
    EXPECT_EQ(id, "c9");
    EXPECT_EQ(password, "p9");
}

TEST_F(KXCallManagerTest, SecretsOfARepliesNeverReachTheLog) {
    // Made before the call, so that it catches lines from set-up, reply and answer alike.
    test::LogCapture log;
    TestCallWire::Script script;
    // Added to the service's reply. All three values share one prefix, so a single search per log
    // line below covers them.
    script.extra = R"("admtok":"SECRET-ADM","password":"SECRET-PW","ticket":"SECRET-TK")";
    wire->setScript(script);
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("SECRET-"), std::string::npos) << line;
}

TEST_F(KXCallManagerTest, APeersTerminateNeverStandsInForTheServersReply) {
    wire->setScript(TestCallWire::Script{-1, false, 0, 0, true, ""});  // the server says nothing
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return !frames.empty(); }));
    auto* terminate = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    terminate->setSessionId(session->getCallId());
    terminate->setEndReason(protocol::ConferenceBody::HANGUP);
    terminate->setContent(R"({"op":107,"tsxId":"t1"})");
    wire->inject("alice", "bob", terminate);
    ASSERT_TRUE(alice->events.waitFor("ended"));
    wire->drain();
    // The drain covers the wire, the flush the call's own queue. After both, a wrongly started
    // media engine would have left its mark.
    session->privateSession()->flush();
    // The peer's hang-up ends the call; it is not taken as the configuration.
    EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{"ended 0 0"});
    // Had the terminate been taken for the service's reply, the set-up would have gone on to
    // createRtc or ended with another reason than the peer's 0.
    EXPECT_EQ(alice->proxy->count("createRtc"), 0u);
}

TEST_F(KXCallManagerTest, LogoutDuringSetUp) {
    wire->setScript(TestCallWire::Script{-1, false, 0, 0, true, ""});
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return !frames.empty(); }));
    alice->manager->onDestroy();
    ASSERT_TRUE(alice->events.waitFor("ended"));
    // Two frames: the configuration request that was never answered, and the terminate sent
    // because of the logout.
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return frames.size() >= 2; }));
    // Woken by the logout, well before its 2000 ms wait ends: gone once the set-up has left it.
    ASSERT_TRUE(waitForNoReplyWait(*alice->manager, std::chrono::milliseconds(1000)));
    wire->drain();
    // Two threads could report an end here, the logout and the set-up whose wait was broken off.
    // The set-up has to see that the call is over and stay silent, or a second event such as
    // "ended 4 0" would follow.
    EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{"ended 0 0"});
    EXPECT_EQ(ops("alice", "bob"), std::vector<std::string>{"107"});
    EXPECT_EQ(wire->framesTo("").size(), 1u);
}

TEST_F(KXCallManagerTest, ForceEndDuringSetUpFreesTheNextCall) {
    // The server never answers the first configuration request; the second call's is answered.
    wire->setScript(TestCallWire::Script{-1, false, 0, 0, true, ""});
    auto first = call();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return !frames.empty(); }));
    alice->manager->forceEndAllCall();
    // Woken at once, well before its 2000 ms wait ends.
    ASSERT_TRUE(waitForNoReplyWait(*alice->manager, std::chrono::milliseconds(1000)));
    // Must come after the first call has left its wait, and before the next one is made, whose
    // request has to be answered.
    wire->setScript(TestCallWire::Script{});
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    EXPECT_NE(caller->getCallId(), first->getCallId());
    // forceEndAllCall tells the listener nothing, and the set-up it woke must not do so either.
    EXPECT_EQ(alice->events.count("ended"), 0u);
}

TEST_F(KXCallManagerTest, LogoutJustBeforeTheConfigWaitRegistersSendsNoRequest) {
    // The logout lands between the set-up's last look at its call and the registration of its
    // wait (the connection test just before it), so its wake-up finds nothing to wake.
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool> fired{false};
    wire->setConnectionTestHook("alice", [&] {
        // The test thread may pass the hook too while it makes the call, and a logout there would
        // come too early. The flag stops a second run, since onDestroy sends a terminate and may
        // test the connection again.
        if (std::this_thread::get_id() == testThread || fired.exchange(true)) return;
        alice->manager->onDestroy();
    });
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(alice->events.waitFor("ended"));
    ASSERT_TRUE(waitForNoReplyWait(*alice->manager));
    wire->drain();
    EXPECT_TRUE(fired.load());
    EXPECT_EQ(alice->events.kinds(), std::vector<std::string>{"ended 0 0"});
    // The set-up has to look at the call once more after its wait is registered. Without that it
    // would send its request for an ended call and sit through the full wait.
    EXPECT_TRUE(wire->framesTo("").empty());
    EXPECT_EQ(ops("alice", "bob"), std::vector<std::string>{"107"});
}

TEST_F(KXCallManagerTest, InCallPingsGoOutAndAreNotAnswered) {
    alice->manager->getCallConfigs()->setPingInterval(3);  // stored as 10: every 10 units of 10 ms
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) {
        size_t pings = 0;
        for (const Frame& f : frames) pings += f.from == "alice" && parse(f).mOp == 100 ? 1 : 0;
        return pings >= 2;
    }));
    wire->drain();
    auto pings = withOp(wire->framesTo("bob"), 100);
    EXPECT_EQ(pings[0].sessionId, caller->getCallId());
    EXPECT_EQ(parse(pings[0]).mServerCallId, "srv-" + caller->getCallId());
    // Pings within a call get no pong, unlike those to a user without that call, so the checks
    // must not take silence here for a lost peer.
    EXPECT_TRUE(withOp(wire->framesTo("alice"), 101).empty());
}

// Sends are matched to their replies by the meta id. A reply without a status counts as success,
// as does code 0; other codes give 303, except that code 1 with the reason "blocked" gives 806.
TEST_F(KXCallManagerTest, TrackedSendRepliesWakeTheirWait) {
    struct Row {
        bool withStatus;
        int code;
        const char* reason;
        int expected;
    } rows[] = {{false, 0, "", 0}, {true, 0, "", 0}, {true, 4, "", 303}, {true, 1, "blocked", 806}, {true, 1, "other", 303}};
    uint64_t id = 77;
    for (const Row& row : rows) {
        pb::CommSyncDL record;
        // A new id for each row, 78 to 82, so that no row can be woken by what belongs to another.
        record.set_meta_id(++id);
        if (row.withStatus) {
            record.mutable_status()->set_error_code(static_cast<pb::Status::ErrorCode>(row.code));
            record.mutable_status()->set_reason(row.reason);
        }
        protocol::SyncDL reply(record.SerializeAsString());
        // The wait has to be registered before the reply is handled. In the other order the reply
        // would find nobody to wake, and the wait would run out.
        auto pending = alice->manager->replyTracker()->prepare(std::to_string(id));
        alice->manager->handleSync(reply);
        // None of the rows expects -100, so a wait that ends without setting the code is noticed.
        int code = -100;
        EXPECT_EQ(pending.wait(code, 1000), KXSemaphoreTracker::NOTIFIED);
        EXPECT_EQ(code, row.expected) << row.code << " " << row.reason;
    }
}

// ---- candidate orders, auto-answer, "expr" 0, stored remote candidates

TEST_F(KXCallManagerTest, LocalCandidateOrders) {
    struct Row {
        bool sdpFirst;
        bool sdpHasCandidate;
        int candidates;
        std::vector<std::string> initiate;  // the initiate's "cands"
        std::vector<std::string> after;     // the candidates records right after, in order
    } rows[] = {
        // Three before the description: the first with the initiate, the others right after.
        {false, false, 3, {"cand-alice-0"}, {"cand-alice-1", "cand-alice-2"}},
        {false, true, 2, {"cand-alice-0"}, {"cand-alice-1"}},
        {false, false, 1, {"cand-alice-0"}, {}},
        // The description first: the initiate waits for the first candidate...
        {true, false, 2, {"cand-alice-0"}, {"cand-alice-1"}},
        // ...unless it holds "candidate": then it goes at once, with an empty list.
        {true, true, 2, {}, {"cand-alice-0", "cand-alice-1"}},
    };
    for (const Row& row : rows) {
        alice->proxy->setSdpFirst(row.sdpFirst);
        alice->proxy->setSdpHasCandidate(row.sdpHasCandidate);
        alice->proxy->setCandidates(row.candidates);
        auto session = call();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(bob->events.waitFor("incoming"));
        // The initiate and one record for each further candidate: for the first row 1 + 2 = 3
        // frames to bob.
        const size_t expected = 1 + row.after.size();
        ASSERT_TRUE(wire->waitForFrames([&](const std::vector<Frame>& frames) {
            size_t n = 0;
            for (const Frame& f : frames) n += f.from == "alice" && f.to == "bob" ? 1 : 0;
            return n >= expected;
        }));
        session->privateSession()->flush();
        std::vector<Frame> sent = wire->framesTo("bob");
        ASSERT_GE(sent.size(), expected);
        EXPECT_EQ(parse(sent[0]).mOp, 102);
        EXPECT_EQ(parse(sent[0]).mCandidates, row.initiate);
        std::vector<std::string> after;
        for (size_t i = 1; i < sent.size(); ++i) {
            KXCallIntermediate r = parse(sent[i]);
            // Stops at the first record of another kind, so only the candidates directly behind
            // the initiate are counted.
            if (r.mOp != 105) break;
            // Later candidates are sent one per record, not gathered into a list.
            ASSERT_EQ(r.mCandidates.size(), 1u);
            after.push_back(r.mCandidates[0]);
        }
        EXPECT_EQ(after, row.after);
        TearDown();
        SetUp();
    }
}

TEST_F(KXCallManagerTest, AnswerBeforeConnectedIsMadeAtTheSetUp) {
    // The proxy stays quiet, so the test decides when candidate, description and set-up are
    // reported. Only so can the answer come safely before the connection.
    bob->proxy->setAutoReport(false);
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(bob->events.waitFor("incoming"));
    auto incoming = bob->events.lastSession();
    const std::string id = incoming->getCallId();
    KXError error;
    bob->manager->asyncAnswerCall(id, error);  // Ready: only remembered
    incoming->privateSession()->flush();
    EXPECT_EQ(incoming->getStatus(), 2);
    bob->proxy->reportCandidate(id, "cand-bob-0");
    bob->proxy->reportSdp(id, bob->proxy->sdpText(id) + "-local");
    // This report connects the call. The remembered answer is made in the same step, so
    // "connected" and "accepted" follow each other without a second asyncAnswerCall.
    bob->proxy->reportSetup(id);
    ASSERT_TRUE(bob->events.waitFor("accepted"));
    EXPECT_EQ(incoming->getStatus(), 4);
    EXPECT_EQ(bob->events.kinds(), (std::vector<std::string>{"incoming", "connected", "accepted"}));
    ASSERT_TRUE(bob->proxy->waitFor("createRtcAnswer", 1, 5000ms));
    // The first description was bob's local one. This second one, after createRtcAnswer, is the
    // answer itself; until it is reported, alice has nothing to hear "accepted" for.
    bob->proxy->reportSdp(id, bob->proxy->sdpText(id) + "-answer");
    ASSERT_TRUE(alice->events.waitFor("accepted"));
}

TEST_F(KXCallManagerTest, OfferWithExprZeroConnectsTheCalleeAtOnce) {
    bob->proxy->setAutoReport(false);
    auto* offer = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    offer->setSessionId("E1");
    // Sent by hand, with no call on alice's side. "expr":0 is the only thing that sets it apart
    // from the offer in EarlyCandidatesAreCappedAndMatched.
    offer->setContent(R"({"op":102,"expr":0,"sdp":"sdp-x-offer","cands":["c0"],"tsxId":"t"})");
    wire->inject("bob", "alice", offer);
    ASSERT_TRUE(bob->events.waitFor("incoming"));
    auto incoming = bob->events.lastSession();
    KXError error;
    bob->manager->asyncAnswerCall("E1", error);  // before Connected: remembered, and never looked at
    bob->proxy->reportCandidate("E1", "cand-bob-0");
    bob->proxy->reportSdp("E1", "sdp-bob");
    // Nothing has reported the set-up here. Candidate and description are enough, whereas in the
    // test before, reportSetup had to come first.
    ASSERT_TRUE(bob->events.waitFor("connected"));
    incoming->privateSession()->flush();
    EXPECT_EQ(incoming->getStatus(), 3);
    // The early answer is not made up for on this path: the status stays at 3 until the callee
    // answers again.
    EXPECT_EQ(bob->proxy->count("createRtcAnswer"), 0u);
    // The next answer is made.
    bob->manager->asyncAnswerCall("E1", error);
    ASSERT_TRUE(bob->events.waitFor("accepted"));
    EXPECT_EQ(incoming->getStatus(), 4);
}

TEST_F(KXCallManagerTest, RemoteCandidatesStoredWhilePendingFollowTheCalleesInitiate) {
    wire->setScript(TestCallWire::Script{-1, false, 0, 0, true, ""});
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return !frames.empty(); }));
    // Read from the unanswered request, so that the test can later send the reply in the service's
    // place.
    const std::string tsxId = parse(wire->framesTo("")[0]).mTsxId;
    auto* early = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    early->setSessionId(session->getCallId());
    early->setContent(R"({"op":105,"cands":["early-remote"]})");
    wire->inject("alice", "bob", early);
    wire->drain();
    // Makes sure that the call has stored the candidate before the reply comes. Otherwise the two
    // could be handled in either order, and the test would not show what it is meant to.
    session->privateSession()->flush();
    // Now the service's reply.
    auto* reply = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    reply->setSessionId(session->getCallId());
    reply->setContent(R"({"tsxId":")" + tsxId + R"(","online":1})");
    wire->inject("alice", "", reply);
    ASSERT_TRUE(bob->events.waitFor("incoming"));
    ASSERT_TRUE(alice->proxy->waitFor("setRtcRemoteJson", 3, 5000ms));
    std::vector<std::string> given;
    for (const auto& c : alice->proxy->calls("setRtcRemoteJson")) given.push_back(c.args[1]);
    ASSERT_GE(given.size(), 3u);
    // No candidate is of use before the remote description, so the stored one is held until bob's
    // initiate has been handed over: description, the initiate's own candidate, then the early
    // one.
    EXPECT_EQ(given[0], bob->proxy->sdpText(session->getCallId()) + "-local");
    EXPECT_EQ(given[1], "cand-bob-0");
    EXPECT_EQ(given[2], "early-remote");
}

// A listener that, at the incoming call, leaves and puts another in its place.
class HandOverListener : public test::CallEventRecorder {
public:
    // Keeps references and owns neither, so manager and successor must both live longer than this
    // listener.
    HandOverListener(KXCallManager& manager, KXCallManagerListener& next) : mManager(manager), mNext(next) {}
    void onRecvCallIncoming(std::shared_ptr<KXCallSession> session) override {
        test::CallEventRecorder::onRecvCallIncoming(session);
        // Changes the set while the manager is handing out this very event. The manager must not
        // be walking the live set or holding a lock that these calls need.
        mManager.removeListener(this);
        mManager.addListener(&mNext);
    }

private:
    KXCallManager& mManager;
    KXCallManagerListener& mNext;
};

TEST_F(KXCallManagerTest, ListenerMayChangeTheSetInsideAnEvent) {
    test::CallEventRecorder next;
    HandOverListener first(*bob->manager, next);
    // Both listeners leave before they go, also when an assertion ends the test early.
    struct ListenersLeave {
        KXCallManager& manager;
        ~ListenersLeave() { manager.clearListeners(); }
    } leave{*bob->manager};
    // Also removes the recorder that came with bob, so bob->events hears nothing in this test and
    // the waits below use next.
    bob->manager->clearListeners();
    bob->manager->addListener(&first);
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(next.waitFor("connected"));
    alice->manager->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(next.waitFor("ended"));
    EXPECT_EQ(first.kinds(), std::vector<std::string>{"incoming"});
    // The successor hears everything after the incoming call but not that event itself, which was
    // already being handed out when it joined.
    EXPECT_EQ(next.kinds(), (std::vector<std::string>{"connected", "ended 0 0"}));
}

// ---- races

// The "length" a terminate carries, -1 without statistics; 0 when not written (0 s).
int64_t terminateLength(const Frame& frame) {
    const std::string key = "\"length\":";
    if (frame.content.find("\"statistics\":") == std::string::npos) return -1;
    const auto pos = frame.content.find(key);
    // The number is read up to the first character that is no digit: "length":65,"isCaller" gives
    // 65.
    return pos == std::string::npos ? 0 : std::stoll(frame.content.substr(pos + key.size()));
}

TEST_F(KXCallManagerTest, HangUpAgainstThePeersTerminate) {
    // Each call lasts 65.4 s by the managers' clock.
    const int64_t start = 7000000;
    const int64_t duration = 65400;
    std::atomic<int64_t> now{start};
    // Even rounds let alice go first and odd ones bob; the first two of every four race freely and
    // the other two use the hold. That makes six rounds of each of the four cases.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Repeated in each round, since the managers are new. The clock is read on other threads,
        // hence the atomic.
        for (auto* u : {alice, bob}) u->manager->setClock([&now] { return now.load(); });
        now = start;
        auto [caller, callee] = connect();
        ASSERT_TRUE(caller && callee);
        const std::string id = caller->getCallId();
        now = start + duration;
        // Who hangs up first; the other hangs up at once too, or while the first one's terminate
        // is being handled there (its media engine holding the end's report request).
        auto* first = round % 2 == 0 ? alice : bob;
        auto* other = round % 2 == 0 ? bob : alice;
        if (round % 4 < 2) {
            std::thread a([&] { first->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0)); });
            std::thread b([&] { other->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0)); });
            a.join();
            b.join();
        } else {
            // Declared before the hold, so it is destroyed after it. If a check fails early, the
            // hold is released first, and the future, which waits for its thread when destroyed,
            // can finish.
            std::future<void> hangUp;
            TestRtcProxy::Hold held(*other->proxy, "getRtcReport");
            first->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0));
            ASSERT_TRUE(other->proxy->waitFor("getRtcReport", 1, 5000ms));
            hangUp = std::async(std::launch::async, [&] {
                other->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0));
            });
            // Released once the hang-up has returned, or has asked for a report of its own (it acts
            // again): either way it has taken the call before the first end lets it go.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // Looks again about every two milliseconds and gives up after five seconds, so a
            // hang-up that is stuck fails the test instead of blocking it.
            while (hangUp.wait_for(1ms) != std::future_status::ready &&
                   !other->proxy->waitFor("getRtcReport", 2, 1ms) &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            held.release();
            hangUp.wait();
        }
        ASSERT_TRUE(alice->events.waitFor("ended"));
        ASSERT_TRUE(bob->events.waitFor("ended"));
        // Each side's terminate, sent by whichever end ran first there.
        ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) {
            size_t n = 0;
            for (const Frame& f : frames) n += parse(f).mOp == 107 ? 1 : 0;
            return n >= 2;
        }));
        ASSERT_TRUE(alice->proxy->waitFor("endRtc", 1, 5000ms));
        ASSERT_TRUE(bob->proxy->waitFor("endRtc", 1, 5000ms));
        wire->drain();
        caller->privateSession()->flush();
        callee->privateSession()->flush();
        settleEvents(*alice);
        settleEvents(*bob);
        // Two ends met on each side, the own hang-up and the peer's terminate. The listener, the
        // media engine and the wire must each see just one of them.
        EXPECT_EQ(alice->events.count("ended"), 1u) << ::testing::PrintToString(alice->events.events());
        EXPECT_EQ(bob->events.count("ended"), 1u) << ::testing::PrintToString(bob->events.events());
        EXPECT_EQ(alice->proxy->count("endRtc"), 1u);
        EXPECT_EQ(bob->proxy->count("endRtc"), 1u);
        auto toBob = withOp(wire->framesTo("bob"), 107);
        auto toAlice = withOp(wire->framesTo("alice"), 107);
        EXPECT_EQ(toBob.size(), 1u);
        EXPECT_EQ(toAlice.size(), 1u);
        for (const auto& terminates : {toBob, toAlice}) {
            for (const Frame& terminate : terminates) {
                const int64_t length = terminateLength(terminate);
                EXPECT_GE(length, 0) << terminate.content;
                // 65400 / 1000 is 65 in whole numbers. An end that read the start time after
                // another had cleared it to 0 would give (7000000 + 65400) / 1000 = 7065.
                EXPECT_LE(length, duration / 1000) << terminate.content;
            }
        }
        TearDown();
        SetUp();
    }
}

// The user's end and the peer's terminate meet in alice's call, each way round: the second comes
// while the first waits for its media report. The terminate is handed to the call as the receive
// thread does once it found the call, which it may have done just before the hang-up took the call
// from the slot. Only the first acts: one report, one terminate to bob, one end of the media, one
// event.
TEST_F(KXCallManagerTest, TheUsersEndAndThePeersTerminateTogetherActOnce) {
    for (bool userFirst : {true, false}) {
        SCOPED_TRACE(userFirst ? "the user's end first" : "the peer's terminate first");
        auto [caller, callee] = connect();
        ASSERT_TRUE(caller && callee);
        const std::string id = caller->getCallId();
        auto terminate = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_TERMINATE);
        terminate->mSessionId = id;
        terminate->mEndReason = 0;
        // Taken while the call is current. It lets the test hand the terminate to the call
        // directly, even after the hang-up has taken the call out of the manager.
        std::shared_ptr<KXCallSessionPrivate> engine = caller->privateSession();
        // Both ends have the same std::function type, because the conditional expressions below
        // need one type for their two branches and two lambdas never share one.
        const std::function<void()> hangUp = [&] {
            alice->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0));
        };
        const std::function<void()> peerEnds = [&] { engine->handleMeta(terminate); };
        {
            TestRtcProxy::Hold held(*alice->proxy, "getRtcReport");
            std::future<void> first = std::async(std::launch::async, userFirst ? hangUp : peerEnds);
            ASSERT_TRUE(alice->proxy->waitFor("getRtcReport", 1, 5000ms));
            std::future<void> second = std::async(std::launch::async, userFirst ? peerEnds : hangUp);
            // Released once the second end has returned, or has asked for a report of its own.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (second.wait_for(1ms) != std::future_status::ready &&
                   !alice->proxy->waitFor("getRtcReport", 2, 1ms) &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            held.release();
            first.wait();
            second.wait();
        }
        ASSERT_TRUE(alice->events.waitFor("ended"));
        ASSERT_TRUE(bob->events.waitFor("ended"));
        wire->drain();
        caller->privateSession()->flush();
        settleEvents(*alice);
        EXPECT_EQ(alice->events.count("ended"), 1u) << ::testing::PrintToString(alice->events.events());
        // The second end has to give up before it asks for a report. Had it asked, the count would
        // be 2, even if its event and terminate were held back later.
        EXPECT_EQ(alice->proxy->count("getRtcReport"), 1u);
        EXPECT_EQ(alice->proxy->count("endRtc"), 1u);
        EXPECT_EQ(withOp(wire->framesTo("bob"), 107).size(), 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(KXCallManagerTest, HangUpDuringCreateRtc) {
    bob->proxy->setCreateDelayMs(200);
    auto session = call();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(bob->proxy->waitFor("createRtc", 1, 5000ms));
    bob->manager->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(bob->events.waitFor("ended"));
    ASSERT_TRUE(alice->events.waitFor("ended"));
    // The hang-up closes the media once. When the delayed createRtc does finish, what it made has
    // to be closed as well, which is the second request.
    ASSERT_TRUE(bob->proxy->waitFor("endRtc", 2, 5000ms));
    wire->drain();
    EXPECT_EQ(bob->events.kinds(), std::vector<std::string>{"ended 0 0"});
    // After the hang-up nothing of the set-up may go on: the late engine is not configured, and
    // alice gets the terminate but no initiate.
    EXPECT_EQ(bob->proxy->count("setRtcConfigure"), 0u);
    EXPECT_EQ(ops("bob", "alice"), std::vector<std::string>{"107"});
}

TEST_F(KXCallManagerTest, UpdateAndHangUpReturnWhileCreateRtcWaits) {
    // Far below the hold (TestRtcProxy::kHoldLimit): a call that waits for createRtc misses it.
    const auto margin = 5s;
    // Returns nothing, so a failed ASSERT inside leaves just this lambda. The loop below then
    // still rebuilds the wire and tries the other side.
    auto side = [&](bool callerSide) {
        auto* user = callerSide ? alice : bob;
        std::future<int> update;
        std::future<void> hangUp;
        // Declared after the futures: released first when a check fails, so they can finish.
        TestRtcProxy::Hold held(*user->proxy, "createRtc");
        auto session = call();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(user->proxy->waitFor("createRtc", 1, 5000ms));
        const std::string id = session->getCallId();
        // The user's own session for the call, which is the returned one only for the caller.
        std::shared_ptr<KXCallSession> mine = user->manager->getCurrent1v1Call(id, false);
        ASSERT_TRUE(mine);
        update = std::async(std::launch::async, [mine] {
            KXError error;
            mine->update(static_cast<kxcall::StreamControlType>(2), error);
            return error.code;
        });
        const bool updated = update.wait_for(margin) == std::future_status::ready;
        EXPECT_TRUE(updated) << "update waited for createRtc";
        if (updated) {
            EXPECT_EQ(update.get(), 0);
            // The change reaches the media proxy even though createRtc has not come back, so the
            // update does not queue behind it.
            EXPECT_EQ(user->proxy->count("updateRtc"), 1u);
        }
        hangUp = std::async(std::launch::async, [user, id] {
            user->manager->asyncEndCall(id, static_cast<kxcall::EndReason>(0));
        });
        ASSERT_TRUE(hangUp.wait_for(margin) == std::future_status::ready)
            << "the hang-up waited for createRtc";
        ASSERT_TRUE(user->events.waitFor("ended"));
        // One request now, from the hang-up. The second is expected only after the release, when
        // createRtc returns something for a call that is over.
        EXPECT_EQ(user->proxy->count("endRtc"), 1u);
        // What createRtc made once it answers is closed; the call stays ended.
        held.release();
        ASSERT_TRUE(user->proxy->waitFor("endRtc", 2, 5000ms));
        EXPECT_EQ(user->proxy->count("setRtcConfigure"), 0u);
        wire->drain();
        settleEvents(*user);
        EXPECT_EQ(user->events.count("ended"), 1u);
    };
    for (bool callerSide : {true, false}) {
        SCOPED_TRACE(callerSide ? "caller" : "callee");
        side(callerSide);
        TearDown();
        SetUp();
    }
}

TEST_F(KXCallManagerTest, HandlesDroppedWhileWorkIsQueued) {
    wire->setOnline("bob", false);
    wire->setScript(TestCallWire::Script{-1, true, 0, 0, false, ""});
    alice->manager->getCallConfigs()->setIsSendPushIfOffline(true);
    {
        // The inner scope ends the test's hold on the session, so that only the manager and queued
        // work can keep it alive.
        auto session = call();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(wire->waitForFrames([](const std::vector<Frame>& frames) { return frames.size() >= 3; }));
    }
    // Probes are running and the handle is gone; the manager goes while they run.
    wire->removeManager("alice");
    wire->setOnline("bob", true);
    wire->drain();
    // Nothing is compared: the test is passed by getting here without a crash or a hang.
    SUCCEED();
}

}  // namespace
}  // namespace kalvexo

namespace kalvexo {
namespace {

// ---- statistics and the quality checker, with the managers' clock steered

class KXCallStatisticsTest : public KXCallManagerTest {
protected:
    // The base comes first, because it creates the managers that are given the clock. The clock
    // reads the member now, so a test moves time for both users by setting one value.
    void SetUp() override {
        KXCallManagerTest::SetUp();
        for (auto* u : {alice, bob}) u->manager->setClock([this] { return now.load(); });
    }
    // Only the round trip differs between the records. The loss rates stay the same, so a change
    // in the quality events must come from rtt or from the time.
    std::shared_ptr<KXCallSessionStatistics> stats(int rtt) {
        auto s = std::make_shared<KXCallSessionStatistics>();
        s->setConnectionRtt(rtt);
        s->setLocalVideoPacketsLostRate(100);
        s->setRemoteAudioPacketsLostRate(100);
        return s;
    }
    // Reports at the given time, then waits until the session has handled it.
    void report(const std::shared_ptr<KXCallSession>& session, int64_t at, int rtt) {
        // The time is set before the report, since the checker dates a report by the managers'
        // clock and not by anything in the record.
        now = at;
        auto s = stats(rtt);
        alice->proxy->reportStatistics(session->getCallId(), s);
        // The report passes two queues, first the proxy's and then the session's, so they are
        // emptied in this order. The last line compares pointers, which shows that this very
        // record was stored.
        alice->proxy->drain();
        session->privateSession()->flush();
        ASSERT_EQ(session->getStatistics(), s);
    }
    // TearDown() destroys the wire and its managers before the members of the fixture go, so the
    // clock has no reader left by then.
    std::atomic<int64_t> now{1000000};
};

TEST_F(KXCallStatisticsTest, QualityCheckerRaisesAndClearsPoorNetwork) {
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // Off: stored, nothing else.
    report(caller, 1000000, 900);
    // Thirteen seconds of bad round trips would be enough for an event. With the checker off they
    // must leave none, nor count towards the time measured after it is turned on.
    report(caller, 1013000, 900);
    caller->enableQualityChecker(true);
    const int64_t t0 = 2000000;
    // Starts the count: 500 is already poor. The event needs 12000 ms from this report, so the one
    // at 11900 is still too early and the one at 12000 raises it.
    report(caller, t0, 500);
    report(caller, t0 + 5000, 500);
    report(caller, t0 + 11900, 500);
    EXPECT_EQ(alice->events.count("network"), 0u);
    report(caller, t0 + 12000, 500);
    ASSERT_TRUE(alice->events.waitFor("network 1"));
    // Still bad a second later: no return to 0.
    report(caller, t0 + 13000, 700);
    // 499 is just below the limit. Getting better needs no waiting time: a single good report
    // brings "network 0".
    report(caller, t0 + 14000, 499);
    ASSERT_TRUE(alice->events.waitFor("network 0"));
    EXPECT_EQ(alice->events.count("network"), 2u);
    // Disconnected: nothing is reported, whatever the reports say.
    alice->proxy->reportNetwork(caller->getCallId(), false);
    ASSERT_TRUE(alice->events.waitFor("network 2"));
    // These two lie 20 seconds apart and would raise "network 1" on a connected call. The listener
    // has already been told of the lost network and must not hear of its quality too.
    report(caller, t0 + 40000, 900);
    report(caller, t0 + 60000, 900);
    alice->proxy->reportNetwork(caller->getCallId(), true);
    // The second report of a connection changes nothing and must not be told. The final list of
    // four events would otherwise have a fifth.
    alice->proxy->reportNetwork(caller->getCallId(), true);
    ASSERT_TRUE(alice->events.waitFor("network 0", 2));
    alice->proxy->drain();
    wire->drain();
    EXPECT_EQ(networkEvents(*alice),
              (std::vector<std::string>{"network 1", "network 0", "network 2", "network 0"}));
}

TEST_F(KXCallStatisticsTest, AReportIsReadableAtOnceAndItsNetworkEventKeepsItsPlace) {
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // Lets the test call the session as the media engine would, from its own thread and without
    // the proxy's queue, so the record can be read back with no wait in between.
    std::shared_ptr<KXCallRtcListener> engine = caller->privateSession();
    caller->enableQualityChecker(true);
    int stale = 0;
    for (int i = 0; i < 50; ++i) {
        now = 1000000 + i * 100;
        auto s = stats(100 + i);
        engine->onReceiveCallStatistics(s);
        // Counts instead of failing in each round, so that the result says how many of the 50
        // reads came too early.
        stale += caller->getStatistics() == s ? 0 : 1;
    }
    EXPECT_EQ(stale, 0) << "reads right after the report that gave an older record, of 50";
    // The call's queue is busy (the media engine holds a remote candidate) while the engine reports
    // a lost and a regained network, then a round trip that stays poor.
    const size_t given = alice->proxy->count("setRtcRemoteJson");
    // Keeps the call's queue busy inside the media engine. What is reported from now on piles up
    // behind the candidate, and the order in which it comes out again can be checked.
    TestRtcProxy::Hold held(*alice->proxy, "setRtcRemoteJson");
    auto* candidate = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    candidate->setSessionId(caller->getCallId());
    candidate->setContent(R"({"op":105,"cands":["late"]})");
    wire->inject("alice", "bob", candidate);
    ASSERT_TRUE(alice->proxy->waitFor("setRtcRemoteJson", given + 1, 5000ms));
    engine->onReceiveNetworkDisconnected();
    engine->onReceiveNetworkConnected();
    for (int64_t at : {3000000, 3000000 + 12000}) {
        now = at;
        auto s = stats(500);
        engine->onReceiveCallStatistics(s);
        // The record is there although the queue stands still, so it is stored on the reporting
        // thread. Only the event that follows from it goes through the queue.
        EXPECT_EQ(caller->getStatistics().get(), s.get()) << "report at " << at;
    }
    held.release();
    // Three network events: the lost and the regained connection, and the poor quality, for which
    // the two reports lie just 12000 ms apart.
    ASSERT_TRUE(alice->events.waitFor("network", 3));
    caller->privateSession()->flush();
    settleEvents(*alice);
    // The poor quality is told after the network events reported before it.
    EXPECT_EQ(networkEvents(*alice), (std::vector<std::string>{"network 2", "network 0", "network 1"}));
}

TEST_F(KXCallStatisticsTest, TerminateCarriesLengthInSeconds) {
    now = 5000000;
    auto [caller, callee] = connect();
    ASSERT_TRUE(caller && callee);
    // Moves the clock 65400 ms past the connection, which the terminate gives as 65: whole
    // seconds, rounded down.
    now = 5000000 + 65400;
    alice->manager->asyncEndCall(caller->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(bob->events.waitFor("ended"));
    auto terminate = withOp(wire->framesTo("bob"), 107);
    ASSERT_EQ(terminate.size(), 1u);
    EXPECT_NE(terminate[0].content.find(R"("statistics":{"status":170,"length":65,"isCaller":1,"type":0,"netType":")"),
              std::string::npos)
        << terminate[0].content;
}

}  // namespace
}  // namespace kalvexo
