/*
 * Plays the media engine of a call: each interface call is recorded first, then answered or
 * followed by reports as the script fields say. Reports run as tasks on the report thread and
 * reach the listener that createRtc stored under the call id, until endRtc removes it. Tests watch
 * the record through calls, count and waitFor, and can stall an operation with a Hold. One mutex
 * guards this state; it is released before a listener is called or a task is queued, so a listener
 * may call straight back into the proxy.
 */
#include "support/kxtestrtcproxy.h"

#include <future>

namespace kalvexo {
namespace test {

TestRtcProxy::TestRtcProxy(const std::string& name)
    : mName(name), mReportThread(std::make_unique<KXTaskQueue::KXTaskQueueThread>("rtc-" + name)) {
    // The constructor waits for the thread to name itself, so isReportThread gives a true answer
    // from the first call on. The wait also keeps the local promise alive until the task has used
    // it.
    std::promise<std::thread::id> id;
    mReportThread->executeTask([&id] { id.set_value(std::this_thread::get_id()); });
    mReportThreadId = id.get_future().get();
}

TestRtcProxy::~TestRtcProxy() {
    // Reports already queued still find their listeners; only then are the listeners let go and
    // the thread ended.
    drain();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mListeners.clear();
    }
    mReportThread.reset();
}

// The setters lock because the script is read on whichever thread makes a call. A call copies the
// values it needs, so a change made later does not affect the call's own copy.
void TestRtcProxy::setCreateMode(CreateMode mode) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCreateMode = mode;
}
void TestRtcProxy::setSdpHasCandidate(bool value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSdpHasCandidate = value;
}
void TestRtcProxy::setCandidates(int count) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCandidates = count;
}
void TestRtcProxy::setSdpFirst(bool value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSdpFirst = value;
}
void TestRtcProxy::setAutoReport(bool value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAutoReport = value;
}
void TestRtcProxy::setReportAnswers(bool value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReportAnswers = value;
}
void TestRtcProxy::setWaits(int createWaitMs, int reportWaitMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCreateWaitMs = createWaitMs;
    mReportWaitMs = reportWaitMs;
}

void TestRtcProxy::setCreateDelayMs(int ms) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCreateDelayMs = ms;
}

TestRtcProxy::Hold::Hold(TestRtcProxy& proxy, std::string operation)
    : mProxy(proxy), mOperation(std::move(operation)) {
    std::lock_guard<std::mutex> lock(mProxy.mMutex);
    // mHeld is a set, so two holds on one operation share an entry and the first release ends
    // both.
    mProxy.mHeld.insert(mOperation);
}

void TestRtcProxy::Hold::release() {
    // An early release makes the destructor's release do nothing, so it cannot erase the entry of
    // a newer hold on the same operation.
    if (mReleased) return;
    mReleased = true;
    {
        std::lock_guard<std::mutex> lock(mProxy.mMutex);
        mProxy.mHeld.erase(mOperation);
    }
    mProxy.mChanged.notify_all();
}

void TestRtcProxy::record(const std::string& operation, std::vector<std::string> args) {
    const bool onReportThread = isReportThread();
    std::unique_lock<std::mutex> lock(mMutex);
    // The call is recorded before it waits, so a test can use waitFor to learn that a held call
    // has arrived and then release it.
    mCalls.push_back(Call{operation, std::move(args), onReportThread});
    mChanged.notify_all();
    // The report thread is never held: it answers the held calls' own requests.
    if (onReportThread) return;
    // The wait gives up the mutex while it sleeps, which lets other calls be recorded and release
    // take the lock. With no hold on the operation it returns at once.
    mChanged.wait_for(lock, kHoldLimit, [&] { return mHeld.count(operation) == 0; });
}

std::vector<TestRtcProxy::Call> TestRtcProxy::calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

std::vector<TestRtcProxy::Call> TestRtcProxy::calls(const std::string& operation) {
    std::vector<Call> out;
    // calls() takes the mutex itself and returns a copy. The mutex is not recursive, so neither
    // this method nor count may be called with it held.
    for (const Call& call : calls()) {
        if (call.operation == operation) out.push_back(call);
    }
    return out;
}

size_t TestRtcProxy::count(const std::string& operation) { return calls(operation).size(); }

bool TestRtcProxy::waitFor(const std::string& operation, size_t wanted, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Calls made before waitFor count too: with two already recorded, a wanted value of 2 returns
    // true at once and 3 waits for one more. The result is false when the limit passes first.
    return mChanged.wait_for(lock, limit, [&] {
        size_t n = 0;
        for (const Call& call : mCalls) n += call.operation == operation ? 1 : 0;
        return n >= wanted;
    });
}

std::shared_ptr<KXCallRtcListener> TestRtcProxy::listenerFor(const std::string& callId) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mListeners.find(callId);
    return it == mListeners.end() ? nullptr : it->second;
}

void TestRtcProxy::runOnReportThread(std::function<void()> task) { mReportThread->executeTask(std::move(task)); }

void TestRtcProxy::drain() {
    // On the report thread the marker task could not run until this method returned, so waiting
    // for it would never end.
    if (isReportThread()) return;
    std::promise<void> done;
    mReportThread->executeTask([&done] { done.set_value(); });
    done.get_future().wait();
}

std::string TestRtcProxy::sdpText(const std::string& callId) const { return "sdp-" + mName + "-" + callId; }

void TestRtcProxy::sendPushMessage(const std::string& from, const std::string& to, int callType) {
    record("sendPushMessage", {from, to, std::to_string(callType)});
}

bool TestRtcProxy::createRtc(std::shared_ptr<KXCallRtcListener> listener, const std::string& callId,
                             const std::string& remoteName, kxcall::Type type, const std::string& rtcConfig) {
    record("createRtc", {callId, remoteName, std::to_string(static_cast<int>(type)), rtcConfig});
    CreateMode mode;
    int waitMs = 0;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mode = mCreateMode;
        waitMs = mCreateWaitMs;
        delayMs = mCreateDelayMs;
    }
    // Runs on the report thread. A false answer stores no listener, so this attempt adds no
    // receiver for later reports. In REPORT_INSIDE mode the listener is stored first and called
    // with the mutex free.
    auto decide = [this, listener, callId, mode]() {
        if (mode == CreateMode::FALSE_ANSWER) return false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mListeners[callId] = listener;
        }
        if (mode == CreateMode::REPORT_INSIDE) {
            // Reported before createRtc has returned.
            listener->onReceiveLocalCandidate("cand-inside-" + callId);
        }
        return true;
    };
    if (mode == CreateMode::NO_ANSWER) {
        // Off the report thread the full wait passes before the false result, as when nobody
        // answers; on it there is no wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(isReportThread() ? 0 : waitMs));
        return false;
    }
    if (isReportThread()) return decide();
    // The task shares ownership of the promise, because it may set the value after this call has
    // timed out and returned.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    mReportThread->executeTask([answer, decide, mode, waitMs, delayMs] {
        // The application's own time to answer; a late answer comes after the binding gave up.
        int ms = mode == CreateMode::LATE_ANSWER ? waitMs + 50 : delayMs;
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        answer->set_value(decide());
    });
    if (future.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) return false;
    return future.get();
}

// For a proxy named "a", call "c1" and the default script, a caller queues cand-a-0, cand-a-1 and
// then sdp-a-c1-offer. With sdpFirst the description leads, and a count of 0 leaves it alone.
void TestRtcProxy::reportLocal(const std::string& callId, bool offer) {
    bool withCandidate = false;
    bool sdpFirst = false;
    int candidates = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mAutoReport) return;
        withCandidate = mSdpHasCandidate;
        sdpFirst = mSdpFirst;
        candidates = mCandidates;
    }
    const std::string sdp = sdpText(callId) + (offer ? "-offer" : "-local") + (withCandidate ? " candidate:1" : "");
    if (sdpFirst) reportSdp(callId, sdp);
    for (int i = 0; i < candidates; ++i) reportCandidate(callId, "cand-" + mName + "-" + std::to_string(i));
    if (!sdpFirst) reportSdp(callId, sdp);
}

void TestRtcProxy::setRtcConfigure(const std::string& callId, kxcall::Type type, bool isCaller,
                                   const std::string& rtcConfig) {
    record("setRtcConfigure", {callId, std::to_string(static_cast<int>(type)), isCaller ? "1" : "0", rtcConfig});
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The role is stored before the first report is queued, since setRtcRemoteJson reads it
        // and a report may lead the peer to reply.
        mIsCaller[callId] = isCaller;
    }
    if (isCaller) reportLocal(callId, true);
}

void TestRtcProxy::setRtcRemoteJson(const std::string& callId, const std::string& text) {
    record("setRtcRemoteJson", {callId, text});
    // Text without the "sdp-" prefix, such as a candidate, is recorded and causes no report.
    if (text.rfind("sdp-", 0) != 0) return;
    bool isCaller = false;
    bool autoReport = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A call id that was never configured reads as false here and so is treated as the callee.
        isCaller = mIsCaller[callId];
        autoReport = mAutoReport;
    }
    if (!autoReport) return;
    // The callee describes itself once it has the offer; either side is set up once it has the
    // peer's description.
    if (!isCaller) reportLocal(callId, false);
    // A caller reports the set-up for "sdp-b-c1-local" but not for "sdp-b-c1-answer", so one that
    // receives both reports it once.
    if (!isCaller || text.find("-answer") == std::string::npos) reportSetup(callId);
}

void TestRtcProxy::createRtcAnswer(const std::string& callId) {
    record("createRtcAnswer", {callId});
    bool autoReport = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        autoReport = mAutoReport;
    }
    if (autoReport) reportSdp(callId, sdpText(callId) + "-answer");
}

void TestRtcProxy::updateRtc(const std::string& callId, kxcall::StreamControlType type) {
    record("updateRtc", {callId, std::to_string(static_cast<int>(type))});
}

void TestRtcProxy::endRtc(const std::string& callId) {
    record("endRtc", {callId});
    // The lock comes after record, which takes the same mutex and may wait on a hold. Until this
    // erase, reports still reach the listener, even while endRtc is held.
    std::lock_guard<std::mutex> lock(mMutex);
    mListeners.erase(callId);
}

std::string TestRtcProxy::getRtcReport(const std::string& callId) {
    record("getRtcReport", {callId});
    bool answers = false;
    int waitMs = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        answers = mReportAnswers;
        waitMs = mReportWaitMs;
    }
    const std::string text = "report-" + mName + "-" + callId;
    // The report thread cannot wait for a task queued to itself, so it gets its text, or the
    // time-out text, directly.
    if (isReportThread()) return answers ? text : "getRtcReport timeout";
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = answer->get_future();
    // Without a task the promise stays unset, and the wait below runs its full time before the
    // time-out text is returned.
    if (answers) mReportThread->executeTask([answer, text] { answer->set_value(text); });
    if (future.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) return "getRtcReport timeout";
    return future.get();
}

void TestRtcProxy::switchCamera(const std::string& callId) { record("switchCamera", {callId}); }

void TestRtcProxy::reportStatistics(const std::string& callId, std::shared_ptr<KXCallSessionStatistics> statistics) {
    mReportThread->executeTask([this, callId, statistics] {
        // The listener is looked up when the task runs, not when it is queued, so a report that
        // runs after endRtc is dropped. The shared pointer keeps the listener alive through the
        // callback even if endRtc removes it meanwhile.
        if (auto listener = listenerFor(callId)) listener->onReceiveCallStatistics(statistics);
    });
}

void TestRtcProxy::reportNetwork(const std::string& callId, bool connected) {
    mReportThread->executeTask([this, callId, connected] {
        auto listener = listenerFor(callId);
        if (!listener) return;
        if (connected) {
            listener->onReceiveNetworkConnected();
        } else {
            listener->onReceiveNetworkDisconnected();
        }
    });
}

void TestRtcProxy::reportSdp(const std::string& callId, const std::string& sdp) {
    mReportThread->executeTask([this, callId, sdp] {
        if (auto listener = listenerFor(callId)) listener->onReceiveLocalSdp(sdp);
    });
}

void TestRtcProxy::reportCandidate(const std::string& callId, const std::string& candidate) {
    mReportThread->executeTask([this, callId, candidate] {
        if (auto listener = listenerFor(callId)) listener->onReceiveLocalCandidate(candidate);
    });
}

void TestRtcProxy::reportSetup(const std::string& callId) {
    mReportThread->executeTask([this, callId] {
        if (auto listener = listenerFor(callId)) listener->onReceiveSetup("setup");
    });
}

}  // namespace test
}  // namespace kalvexo
