#ifndef KALVEXO_KXNCALLRTCPROXYINTERFACE_H
#define KALVEXO_KXNCALLRTCPROXYINTERFACE_H

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <napi.h>

#include "call/kxcallrtcproxyinterface.h"
#include "node/kxnanswerwaits.h"
#include "node/kxnhandover.h"

namespace kalvexo {

class KXNCallRtcProxyRecord;

// The engine side of a "KXCallRtcProxyInterface": the application's nine functions and the
// hand-over of each request to the JavaScript thread. Shared by the JavaScript object, every
// queued record and every call session made while it was set, so it outlives a proxy object the
// application dropped or replaced as long as a call may still ask it something.
//
// Engine threads: one-way requests are queued; createRtc and getRtcReport also wait (3 s and
// 1 s) on an answer slot of their own. On the JavaScript thread itself (a hang-up from
// JavaScript asks for the report there) the function is called at once. Once the environment
// starts to end no JavaScript is called: every request gets its time-out answer at once.
class KXNCallRtcProxyCore final : public KXCallRtcProxyInterface,
                                  public std::enable_shared_from_this<KXNCallRtcProxyCore> {
public:
    enum Operation {
        kSendPushMessage,
        kCreateRtc,
        kSetRtcConfigure,
        kSetRtcRemoteJson,
        kCreateRtcAnswer,
        kUpdateRtc,
        kEndRtc,
        kGetRtcReport,
        kSwitchCamera,
        kOperationCount
    };
    static constexpr const char* kReportTimeout = "getRtcReport timeout";

    // JavaScript thread.
    static std::shared_ptr<KXNCallRtcProxyCore> create(Napi::Env env);
    ~KXNCallRtcProxyCore();
    KXNCallRtcProxyCore(const KXNCallRtcProxyCore&) = delete;
    KXNCallRtcProxyCore& operator=(const KXNCallRtcProxyCore&) = delete;

    // JavaScript thread: a function replaces the stored one; anything else is ignored.
    void setFunction(Operation operation, const Napi::Value& value);
    // How long createRtc and getRtcReport wait (3000 ms and 1000 ms by default).
    void setTimeouts(std::chrono::milliseconds createRtc, std::chrono::milliseconds report);

    // ---- KXCallRtcProxyInterface (any thread)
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

    // JavaScript thread: calls the function of a request; the answer of createRtc and
    // getRtcReport goes into `value` and `text`. False when nothing was called.
    bool call(Napi::Env env, const KXNCallRtcProxyRecord& record, bool direct, bool& value, std::string& text);

private:
    explicit KXNCallRtcProxyCore(Napi::Env env);
    void post(std::unique_ptr<KXNCallRtcProxyRecord> record);
    // createRtc and getRtcReport: false (and the caller's time-out answer) when no answer came.
    bool ask(std::unique_ptr<KXNCallRtcProxyRecord> record, bool& value, std::string& text);
    bool onJavaScriptThread() const { return std::this_thread::get_id() == mThread; }

    std::array<Napi::FunctionReference, kOperationCount> mFunctions;  // JavaScript thread only
    const std::thread::id mThread;
    const std::shared_ptr<KXNHandOver> mHandOver;
    const std::shared_ptr<KXNAnswerWaits> mWaits;
    std::atomic<int64_t> mCreateRtcTimeout{3000};
    std::atomic<int64_t> mReportTimeout{1000};
    napi_env mEnv;
};

// "KXCallRtcProxyInterface": the application's media engine. Nine setter-only properties, one
// per request; the object hands the engine its shared core.
class KXNCallRtcProxyInterface : public KXCallRtcProxyInterface,
                                 public Napi::ObjectWrap<KXNCallRtcProxyInterface>,
                                 public KXCallRtcProxySharer {
public:
    static constexpr uint64_t kClassRow = 46;
    static constexpr const char* kClassName = "KXCallRtcProxyInterface";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallRtcProxyInterface(const Napi::CallbackInfo& info);

    // The media engine to give the call manager: every call session made with it keeps a share.
    std::shared_ptr<KXCallRtcProxyInterface> shareRtcProxy() override { return mCore; }
    const std::shared_ptr<KXNCallRtcProxyCore>& core() const { return mCore; }

    // ---- KXCallRtcProxyInterface: forwarded to the core (the call manager takes the core's share;
    // these serve an engine that was given this object itself).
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

private:
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    template <int Operation>
    void SetFunction(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<KXNCallRtcProxyCore> mCore;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLRTCPROXYINTERFACE_H
