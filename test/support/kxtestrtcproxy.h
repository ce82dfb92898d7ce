#ifndef KALVEXO_KXTESTRTCPROXY_H
#define KALVEXO_KXTESTRTCPROXY_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "call/kxcallrtcproxyinterface.h"
#include "call/kxcallsessionstatistics.h"
#include "runtime/kxtaskqueue.h"

namespace kalvexo {
namespace test {

// A media engine for call tests. Its report thread stands for the application's JavaScript
// thread: every report to a call is made there, and a request made from that thread is answered
// at once, as the binding does; from another thread createRtc waits for the report thread's answer
// up to createWaitMs (the binding's 3 s) and getRtcReport up to reportWaitMs (1 s).
//
// Script (set before the calls): after setRtcConfigure on the caller, or the caller's description
// on the callee, it reports its description (with "candidate" in it when sdpHasCandidate) and
// `candidates` candidates; after the peer's description the caller reports the set-up (the callee
// does right after its own description); after createRtcAnswer it reports an answer.
//
// Owned by the test; outlives every manager and session that uses it. mMutex guards the records,
// the script and the holds.
class TestRtcProxy : public KXCallRtcProxyInterface {
public:
    enum class CreateMode { TRUE_ANSWER, FALSE_ANSWER, NO_ANSWER, LATE_ANSWER, REPORT_INSIDE };

    struct Call {
        std::string operation;
        std::vector<std::string> args;
        bool onReportThread;
    };

    // While it lives, each call of its operation made off the report thread waits, once recorded,
    // until the hold is released (at the latest after kHoldLimit): the application busy with it.
    class Hold {
    public:
        Hold(TestRtcProxy& proxy, std::string operation);
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void release();

    private:
        TestRtcProxy& mProxy;
        const std::string mOperation;
        bool mReleased = false;
    };
    static constexpr std::chrono::milliseconds kHoldLimit{20000};

    explicit TestRtcProxy(const std::string& name);
    ~TestRtcProxy();

    // Script.
    void setCreateMode(CreateMode mode);
    void setSdpHasCandidate(bool value);
    void setCandidates(int count);
    void setSdpFirst(bool value);  // the description before the candidates (default after)
    void setAutoReport(bool value);
    void setReportAnswers(bool value);  // getRtcReport answers (else: only the time-out text)
    void setWaits(int createWaitMs, int reportWaitMs);
    // The application takes this long to answer createRtc (within the wait: still true).
    void setCreateDelayMs(int ms);

    // KXCallRtcProxyInterface
    void sendPushMessage(const std::string& from, const std::string& to, int callType) override;
    bool createRtc(std::shared_ptr<KXCallRtcListener> listener, const std::string& callId,
                   const std::string& remoteName, kxcall::Type type, const std::string& rtcConfig) override;
    void setRtcConfigure(const std::string& callId, kxcall::Type type, bool isCaller,
                         const std::string& rtcConfig) override;
    void setRtcRemoteJson(const std::string& callId, const std::string& text) override;
    void createRtcAnswer(const std::string& callId) override;
    void updateRtc(const std::string& callId, kxcall::StreamControlType type) override;
    void endRtc(const std::string& callId) override;
    std::string getRtcReport(const std::string& callId) override;
    void switchCamera(const std::string& callId) override;

    // Reports on request, made on the report thread.
    void reportStatistics(const std::string& callId, std::shared_ptr<KXCallSessionStatistics> statistics);
    void reportNetwork(const std::string& callId, bool connected);
    void reportSdp(const std::string& callId, const std::string& sdp);
    void reportCandidate(const std::string& callId, const std::string& candidate);
    void reportSetup(const std::string& callId);
    // Runs a function on the report thread (the application's thread).
    void runOnReportThread(std::function<void()> task);
    void drain();

    std::vector<Call> calls();
    std::vector<Call> calls(const std::string& operation);
    size_t count(const std::string& operation);
    bool waitFor(const std::string& operation, size_t count, std::chrono::milliseconds limit);
    bool isReportThread() const { return std::this_thread::get_id() == mReportThreadId; }

    std::string sdpText(const std::string& callId) const;

private:
    void record(const std::string& operation, std::vector<std::string> args);
    std::shared_ptr<KXCallRtcListener> listenerFor(const std::string& callId);
    void reportLocal(const std::string& callId, bool offer);

    std::string mName;
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Call> mCalls;
    std::map<std::string, std::shared_ptr<KXCallRtcListener>> mListeners;
    std::map<std::string, bool> mIsCaller;
    std::set<std::string> mHeld;
    CreateMode mCreateMode = CreateMode::TRUE_ANSWER;
    bool mSdpHasCandidate = false;
    int mCandidates = 2;
    bool mSdpFirst = false;
    bool mAutoReport = true;
    bool mReportAnswers = true;
    int mCreateWaitMs = 3000;
    int mReportWaitMs = 1000;
    int mCreateDelayMs = 0;
    std::thread::id mReportThreadId;
    std::unique_ptr<KXTaskQueue::KXTaskQueueThread> mReportThread;  // last: stops first
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_KXTESTRTCPROXY_H
