#include "call/kxcallsession.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/kxcallconfigs.h"
#include "call/kxcallqualitychecker.h"
#include "call/kxcallsessionprivate.h"
#include "call/kxcallsessionstatus.h"
#include "support/kxtestrtcproxy.h"

namespace kalvexo {
namespace {

using test::TestRtcProxy;
using Private = KXCallSessionPrivate;

const kxcall::Type kVoice = static_cast<kxcall::Type>(0);

TEST(KXCallSessionTest, NewSession) {
    KXCallSession session("id1", "alice", "bob", true, static_cast<kxcall::Type>(1), nullptr);
    EXPECT_EQ(session.getCallId(), "id1");
    EXPECT_EQ(session.getLocalName(), "alice");
    EXPECT_EQ(session.getRemoteName(), "bob");
    EXPECT_TRUE(session.getIsCaller());
    EXPECT_EQ(session.getType(), 1);
    EXPECT_EQ(session.getStatus(), 2);
    EXPECT_TRUE(session.getExt().empty());
    EXPECT_TRUE(session.getServerRecordId().empty());
    EXPECT_FALSE(session.willRecordStream());
    auto engine = session.privateSession();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->getStatusDescription(), "KXCallSessionStatusPending");
    EXPECT_EQ(engine->getNetworkStatus(), 2);
    EXPECT_EQ(engine->getLocalControlType(), -1);
    EXPECT_EQ(engine->getRemoteControlType(), -1);
    EXPECT_TRUE(engine->getSessionId().empty());
    EXPECT_TRUE(engine->getRtcId().empty());
    auto stats = session.getStatistics();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->getConnectionRtt(), 0);
    EXPECT_EQ(stats->getRemoteVideoBps(), 0);
    EXPECT_EQ(stats->getLocalVideoActualBps(), 0);
    EXPECT_TRUE(stats->getConnType().empty());
    EXPECT_TRUE(stats->getRtcReport().empty());
    // Without a manager an update is recorded as sent.
    KXError error(5, "");
    session.update(static_cast<kxcall::StreamControlType>(2), error);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(engine->getLocalControlType(), 2);
}

TEST(KXCallConfigsTest, DefaultsAndPingFloor) {
    KXCallConfigs configs;
    EXPECT_FALSE(configs.getIsSendPushIfOffline());
    EXPECT_EQ(configs.getVideoResolutionWidth(), -1);
    EXPECT_EQ(configs.getVideoResolutionHeight(), -1);
    EXPECT_EQ(configs.getVideoKbps(), 0);
    EXPECT_EQ(configs.getPingInterval(), 30);
    EXPECT_EQ(configs.getAudioKbps(), 32);
    EXPECT_FALSE(configs.getEnableCustomizeVideoData());
    EXPECT_FALSE(configs.getReportQuality());
    const std::pair<int, int> floors[] = {{3, 10}, {5, 10}, {10, 10}, {45, 45}, {-1, 10}};
    for (const auto& row : floors) {
        EXPECT_EQ(configs.setPingInterval(row.first), row.second);
        EXPECT_EQ(configs.getPingInterval(), row.second);
    }
    EXPECT_TRUE(configs.setIsSendPushIfOffline(true));
    configs.setVideoResolution(640, 480);
    EXPECT_EQ(configs.getVideoResolutionHeight(), 480);
}

// ---- every event in every state

enum class Event {
    SERVER_CONFIG_WAIT,
    SERVER_CONFIG,
    PONG,
    LOCAL_SDP,
    LOCAL_CANDIDATE,
    CALLER_INITIATE,
    CALLEE_INITIATE,
    REMOTE_ANSWER,
    REMOTE_CANDIDATES,
    CREATED_RTC,
    SENT_INITIATE,
    CONNECTED,
    ANSWER,
    CLOSE,
};

const char* const kStates[] = {"Pending",     "WaitingCallee", "Ready",   "InitiatedLocalSDP",
                               "Initiated",   "Connected",     "Answered"};

std::shared_ptr<KXCallSessionStatus> makeState(const std::string& name) {
    if (name == "Pending") return std::make_shared<KXCallSessionStatusPending>();
    if (name == "WaitingCallee") return std::make_shared<KXCallSessionStatusWaitingCallee>();
    if (name == "Ready") return std::make_shared<KXCallSessionStatusReady>();
    if (name == "InitiatedLocalSDP") return std::make_shared<KXCallSessionStatusInitiatedLocalSDP>();
    if (name == "Initiated") return std::make_shared<KXCallSessionStatusInitiated>();
    if (name == "Connected") return std::make_shared<KXCallSessionStatusConnected>();
    return std::make_shared<KXCallSessionStatusAnswered>();
}

void deliver(Event event, KXCallSessionStatus& state, const std::shared_ptr<Private>& session) {
    auto record = std::make_shared<KXCallIntermediate>(-1);
    record->mSdp = "sdp-remote";
    record->mCandidates = {"rc1"};
    switch (event) {
        case Event::SERVER_CONFIG_WAIT: state.handleCallerServerConfig(session, true); break;
        case Event::SERVER_CONFIG: state.handleCallerServerConfig(session, false); break;
        case Event::PONG: state.handleRemotePong(session); break;
        case Event::LOCAL_SDP: state.handleLocalSdp(session, "local-sdp"); break;
        case Event::LOCAL_CANDIDATE: state.handleLocalCandidate(session, "lc1"); break;
        case Event::CALLER_INITIATE: state.handleRemoteInitiateInfo(session, record, true); break;
        case Event::CALLEE_INITIATE: state.handleRemoteInitiateInfo(session, record, false); break;
        case Event::REMOTE_ANSWER: state.handleRemoteAnswerInfo(session, record); break;
        case Event::REMOTE_CANDIDATES: state.handleRemoteCandidate(session, {"rc2"}); break;
        case Event::CREATED_RTC: state.createdRtc(session); break;
        case Event::SENT_INITIATE: state.sentInitiateInfo(session); break;
        case Event::CONNECTED: state.connected(session); break;
        case Event::ANSWER: state.answer(session); break;
        case Event::CLOSE: state.close(session); break;
    }
}

struct Transition {
    Event event;
    const char* state;
    const char* next;        // the state afterwards
    const char* proxyCalls;  // the engine operations made, joined by ","
};

std::string joined(TestRtcProxy& proxy) {
    std::string out;
    for (const auto& call : proxy.calls()) out += (out.empty() ? "" : ",") + call.operation;
    return out;
}

TEST(KXCallSessionStatusTest, EveryEventInEveryState) {
    // What is not listed leaves the state as it is and calls nothing.
    const Transition listed[] = {
        {Event::SERVER_CONFIG_WAIT, "Pending", "WaitingCallee", ""},
        {Event::SERVER_CONFIG, "Pending", "Ready", "createRtc,setRtcConfigure"},
        {Event::PONG, "WaitingCallee", "Ready", "createRtc,setRtcConfigure"},
        {Event::LOCAL_SDP, "Ready", "InitiatedLocalSDP", ""},
        {Event::CALLER_INITIATE, "Pending", "Ready",
         "createRtc,setRtcConfigure,setRtcRemoteJson,setRtcRemoteJson"},
        {Event::CALLEE_INITIATE, "Initiated", "Initiated", "setRtcRemoteJson,setRtcRemoteJson"},
        {Event::REMOTE_ANSWER, "Connected", "Connected", "setRtcRemoteJson,setRtcRemoteJson"},
        {Event::REMOTE_CANDIDATES, "Ready", "Ready", "setRtcRemoteJson"},
        {Event::REMOTE_CANDIDATES, "InitiatedLocalSDP", "InitiatedLocalSDP", "setRtcRemoteJson"},
        {Event::REMOTE_CANDIDATES, "Initiated", "Initiated", "setRtcRemoteJson"},
        {Event::REMOTE_CANDIDATES, "Connected", "Connected", "setRtcRemoteJson"},
        {Event::REMOTE_CANDIDATES, "Answered", "Answered", "setRtcRemoteJson"},
        {Event::CREATED_RTC, "Pending", "Ready", ""},
        {Event::SENT_INITIATE, "InitiatedLocalSDP", "Initiated", ""},
        {Event::CONNECTED, "Initiated", "Connected", ""},
        {Event::ANSWER, "Connected", "Answered", "createRtcAnswer"},
    };
    const Event events[] = {Event::SERVER_CONFIG_WAIT, Event::SERVER_CONFIG,    Event::PONG,
                            Event::LOCAL_SDP,          Event::LOCAL_CANDIDATE,  Event::CALLER_INITIATE,
                            Event::CALLEE_INITIATE,    Event::REMOTE_ANSWER,    Event::REMOTE_CANDIDATES,
                            Event::CREATED_RTC,        Event::SENT_INITIATE,    Event::CONNECTED,
                            Event::ANSWER,             Event::CLOSE};
    for (Event event : events) {
        for (const char* stateName : kStates) {
            TestRtcProxy proxy("t");
            proxy.setAutoReport(false);
            // The callee's engine: the answer asks the engine for its description.
            auto handle = std::make_shared<KXCallSession>("c1", "bob", "alice", false, kVoice, &proxy);
            auto session = handle->privateSession();
            auto state = makeState(stateName);
            session->changeCallSessionStatus(state);
            deliver(event, *state, session);
            std::string next = stateName;
            std::string calls;
            for (const Transition& t : listed) {
                if (t.event == event && std::string(t.state) == stateName) {
                    next = t.next;
                    calls = t.proxyCalls;
                }
            }
            EXPECT_EQ(session->getStatusDescription(), std::string("KXCallSessionStatus") + next)
                << "event " << static_cast<int>(event) << " in " << stateName;
            EXPECT_EQ(joined(proxy), calls) << "event " << static_cast<int>(event) << " in " << stateName;
            session->endWithReason(static_cast<kxcall::EndReason>(0), false);
        }
    }
}

TEST(KXCallSessionStatusTest, StatusNumbers) {
    const std::pair<const char*, int> rows[] = {{"Pending", 2},   {"WaitingCallee", 2}, {"Ready", 2},
                                                {"InitiatedLocalSDP", 2}, {"Initiated", 2}, {"Connected", 3},
                                                {"Answered", 4}};
    for (const auto& row : rows) {
        EXPECT_EQ(makeState(row.first)->getStatus(), row.second);
        EXPECT_EQ(makeState(row.first)->getDescription(), std::string("KXCallSessionStatus") + row.first);
    }
    KXCallSessionStatus base;
    EXPECT_EQ(base.getStatus(), 0);
    EXPECT_EQ(base.getDescription(), "KXCallSessionStatus");
}

// ---- quality checker

TEST(KXCallQualityCheckerTest, RoundTripSeries) {
    struct Report {
        int64_t at;
        int rtt;
        bool fires;
    };
    struct Series {
        const char* name;
        std::vector<Report> reports;
    } series[] = {
        {"fires after 12 s from the first bad report",
         {{1000, 500, false}, {6000, 500, false}, {12900, 500, false}, {13000, 500, true}}},
        {"a good value restarts the wait",
         {{1000, 500, false}, {10000, 499, false}, {11000, 500, false}, {22000, 500, false}, {23000, 500, true}}},
        // After a reset the watch fires again after 8 s, but is reported only 10 s after the last.
        {"the next report comes 10 s after the last",
         {{1000, 600, false}, {13000, 600, true}, {14000, 600, false}, {21000, 600, false}, {22000, 600, false},
          {23000, 600, true}, {30000, 600, false}, {31000, 600, false}, {33000, 600, true}}},
    };
    for (const Series& s : series) {
        KXCallQualityChecker checker(0);
        for (const Report& r : s.reports) {
            int rtt = r.rtt, lv = 100, la = 100, rv = 100, ra = 100;
            const char* fired = checker.update(r.at, rtt, lv, la, rv, ra);
            EXPECT_EQ(fired != nullptr, r.fires) << s.name << " at " << r.at;
            if (fired) {
                EXPECT_STREQ(fired, STA_RTT);
            }
        }
    }
}

TEST(KXCallQualityCheckerTest, LossWatchesOnlyWhenSwitchedOn) {
    KXCallQualityChecker checker(0);
    int rtt = 0, lv = 18, la = 0, rv = 0, ra = 0;
    EXPECT_EQ(checker.update(1000, rtt, lv, la, rv, ra), nullptr);
    EXPECT_EQ(checker.update(20000, rtt, lv, la, rv, ra), nullptr);
    checker.mCheckLocalVideoLost = true;
    EXPECT_EQ(checker.update(21000, rtt, lv, la, rv, ra), nullptr);
    EXPECT_STREQ(checker.update(29000, rtt, lv, la, rv, ra), STA_LOCAL_VIDEO_LOST);
    EXPECT_EQ(checker.update(29500, rtt, lv, la, rv, ra), nullptr);
    EXPECT_FALSE(checker.lastValuesGood());
    lv = 17;
    EXPECT_EQ(checker.update(30000, rtt, lv, la, rv, ra), nullptr);
    EXPECT_TRUE(checker.lastValuesGood());
}

// Each loss watch, switched on with the others, is good just below its threshold and fires, under
// its own name, 8 s after its first report at the threshold.
TEST(KXCallQualityCheckerTest, EveryLossWatchAtItsThreshold) {
    struct Watch {
        const char* name;
        bool KXCallQualityChecker::*on;
        int threshold;
        int index;  // the value's place among the four loss rates of update()
    };
    const Watch watches[] = {
        {STA_LOCAL_VIDEO_LOST, &KXCallQualityChecker::mCheckLocalVideoLost, 18, 0},
        {STA_LOCAL_AUDIO_LOST, &KXCallQualityChecker::mCheckLocalAudioLost, 23, 1},
        {STA_REMOTE_VIDEO_LOST, &KXCallQualityChecker::mCheckRemoteVideoLost, 18, 2},
        {STA_REMOTE_SAUDIO_LOST, &KXCallQualityChecker::mCheckRemoteAudioLost, 23, 3},
    };
    for (const Watch& w : watches) {
        SCOPED_TRACE(w.name);
        KXCallQualityChecker checker(0);
        for (const Watch& other : watches) checker.*other.on = true;
        int rtt = 0;
        int lost[4] = {0, 0, 0, 0};
        auto report = [&](int64_t at) { return checker.update(at, rtt, lost[0], lost[1], lost[2], lost[3]); };

        lost[w.index] = w.threshold - 1;
        for (int64_t at : {1000, 9000, 20000}) EXPECT_EQ(report(at), nullptr) << "just below, at " << at;
        EXPECT_TRUE(checker.lastValuesGood());

        lost[w.index] = w.threshold;
        EXPECT_EQ(report(21000), nullptr);
        EXPECT_FALSE(checker.lastValuesGood());
        EXPECT_EQ(report(28999), nullptr);
        EXPECT_STREQ(report(29000), w.name);

        // Switched off, the same value is not watched.
        KXCallQualityChecker off(0);
        for (const Watch& other : watches) off.*other.on = other.index != w.index;
        for (int64_t at : {1000, 9000, 20000}) {
            EXPECT_EQ(off.update(at, rtt, lost[0], lost[1], lost[2], lost[3]), nullptr) << "off, at " << at;
        }
        EXPECT_TRUE(off.lastValuesGood());
    }
}

}  // namespace
}  // namespace kalvexo
