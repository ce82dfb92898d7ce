#include "node/kxncallrtcproxyinterface.h"

#include <vector>

#include "node/kxncallrtclistener.h"
#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

// One request on its way to the JavaScript thread. It holds the core, so the core lives while
// requests are queued, and the listener (the call session) of a createRtc request.
class KXNCallRtcProxyRecord : public KXNRecord {
public:
    KXNCallRtcProxyRecord(std::shared_ptr<KXNCallRtcProxyCore> core, KXNCallRtcProxyCore::Operation operation)
        : core(std::move(core)), operation(operation) {}

    void complete(Napi::Env env) override {
        bool value = false;
        std::string text;
        bool called = false;
        try {
            called = core->call(env, *this, false, value, text);
        } catch (...) {
            // A throwing function answers false or the empty text; its exception goes on to the
            // process as the hand-over reports it.
            if (slot) slot->answer(false, std::string());
            throw;
        }
        if (slot && called) slot->answer(value, text);
    }

    std::shared_ptr<KXNCallRtcProxyCore> core;
    KXNCallRtcProxyCore::Operation operation;
    std::shared_ptr<KXCallRtcListener> listener;
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t number = 0;
    bool flag = false;
    std::shared_ptr<KXNAnswerSlot> slot;  // createRtc and getRtcReport from an engine thread
};

namespace {

using Core = KXNCallRtcProxyCore;
using Record = KXNCallRtcProxyRecord;

// Drops function references on the JavaScript thread; freed undelivered (the environment is
// ending) it leaves them to the environment.
class ReleaseFunctions : public KXNRecord {
public:
    explicit ReleaseFunctions(std::array<Napi::FunctionReference, Core::kOperationCount> functions)
        : mFunctions(std::move(functions)) {}
    ~ReleaseFunctions() override {
        for (auto& function : mFunctions) {
            if (!function.IsEmpty()) function.SuppressDestruct();
        }
    }
    void complete(Napi::Env) override {
        for (auto& function : mFunctions) function.Reset();
    }

private:
    std::array<Napi::FunctionReference, Core::kOperationCount> mFunctions;
};

}  // namespace

std::shared_ptr<Core> Core::create(Napi::Env env) {
    return std::shared_ptr<Core>(new Core(env));
}

Core::KXNCallRtcProxyCore(Napi::Env env)
    : mThread(std::this_thread::get_id()),
      mHandOver(KXNEnv::get(env).handOver()),
      mWaits(KXNEnv::get(env).answerWaits()),
      mEnv(env) {}

Core::~KXNCallRtcProxyCore() {
    // The last share may drop on an engine thread (a call session ending there).
    bool any = false;
    for (const auto& function : mFunctions) any = any || !function.IsEmpty();
    if (!any) return;
    if (mWaits->closing()) {
        for (auto& function : mFunctions) {
            if (!function.IsEmpty()) function.SuppressDestruct();
        }
        return;
    }
    if (onJavaScriptThread()) return;  // the references go with the array
    mHandOver->post(std::make_unique<ReleaseFunctions>(std::move(mFunctions)));
}

void Core::setFunction(Operation operation, const Napi::Value& value) {
    if (!value.IsFunction()) return;
    mFunctions[operation] = Napi::Persistent(value.As<Napi::Function>());
}

void Core::setTimeouts(std::chrono::milliseconds createRtc, std::chrono::milliseconds report) {
    mCreateRtcTimeout.store(createRtc.count());
    mReportTimeout.store(report.count());
}

void Core::post(std::unique_ptr<Record> record) {
    // Once the environment ends no request reaches JavaScript.
    if (mWaits->closing()) return;
    mHandOver->post(std::move(record));
}

bool Core::ask(std::unique_ptr<Record> record, bool& value, std::string& text) {
    std::shared_ptr<Core> self = shared_from_this();
    if (mWaits->closing()) return false;
    if (onJavaScriptThread()) {
        // The queued request could only be answered once this thread is free again: the function
        // is called now.
        Napi::Env env(mEnv);
        Napi::HandleScope scope(env);
        try {
            return call(env, *record, true, value, text);
        } catch (const Napi::Error& error) {
            napi_fatal_exception(env, error.Value());
        } catch (...) {
            // Nothing but a JavaScript error is raised here; never into the engine.
        }
        value = false;
        text.clear();
        return true;
    }
    auto slot = std::make_shared<KXNAnswerSlot>();
    record->slot = slot;
    if (!mWaits->begin(slot)) return false;
    const int64_t timeout = record->operation == kCreateRtc ? mCreateRtcTimeout.load() : mReportTimeout.load();
    if (!mHandOver->post(std::move(record))) {
        mWaits->end(slot);
        return false;
    }
    const bool answered = slot->wait(std::chrono::milliseconds(timeout), value, text);
    mWaits->end(slot);
    return answered;
}

bool Core::call(Napi::Env env, const Record& record, bool direct, bool& value, std::string& text) {
    if (mWaits->closing()) return false;
    Napi::FunctionReference& function = mFunctions[record.operation];
    if (function.IsEmpty()) return false;
    std::vector<napi_value> args;
    switch (record.operation) {
        case kSendPushMessage:
            args = {Napi::String::New(env, record.text1), Napi::String::New(env, record.text2),
                    Napi::Number::New(env, record.number)};
            break;
        case kCreateRtc: {
            Napi::Object listener = KXNCallRtcListener::NewInstance(env);
            KXNCallRtcListener::Unwrap(listener)->setCallRtcListener(record.listener);
            args = {listener, Napi::String::New(env, record.text1), Napi::String::New(env, record.text2),
                    Napi::Number::New(env, record.number), Napi::String::New(env, record.text3)};
            break;
        }
        case kSetRtcConfigure:
            args = {Napi::String::New(env, record.text1), Napi::Number::New(env, record.number),
                    Napi::Boolean::New(env, record.flag), Napi::String::New(env, record.text2)};
            break;
        case kSetRtcRemoteJson:
            args = {Napi::String::New(env, record.text1), Napi::String::New(env, record.text2)};
            break;
        case kUpdateRtc:
            args = {Napi::String::New(env, record.text1), Napi::Number::New(env, record.number)};
            break;
        default:
            args = {Napi::String::New(env, record.text1)};
            break;
    }
    Napi::Object receiver = Napi::Object::New(env);
    Napi::Value result = direct ? function.Call(receiver, args) : function.MakeCallback(receiver, args);
    if (record.operation == kCreateRtc) {
        value = result.ToBoolean().Value();
    } else if (record.operation == kGetRtcReport) {
        text = result.ToString().Utf8Value();
    }
    return true;
}

// ---- engine side

void Core::sendPushMessage(const std::string& from, const std::string& to, int callType) {
    auto record = std::make_unique<Record>(shared_from_this(), kSendPushMessage);
    record->text1 = from;
    record->text2 = to;
    record->number = callType;
    post(std::move(record));
}

bool Core::createRtc(std::shared_ptr<KXCallRtcListener> listener, const std::string& callId,
                     const std::string& remoteName, kxcall::Type type, const std::string& rtcConfig) {
    auto record = std::make_unique<Record>(shared_from_this(), kCreateRtc);
    record->listener = std::move(listener);
    record->text1 = callId;
    record->text2 = remoteName;
    record->number = static_cast<int32_t>(type);
    record->text3 = rtcConfig;
    bool value = false;
    std::string text;
    return ask(std::move(record), value, text) && value;
}

void Core::setRtcConfigure(const std::string& callId, kxcall::Type type, bool isCaller,
                           const std::string& rtcConfig) {
    auto record = std::make_unique<Record>(shared_from_this(), kSetRtcConfigure);
    record->text1 = callId;
    record->number = static_cast<int32_t>(type);
    record->flag = isCaller;
    record->text2 = rtcConfig;
    post(std::move(record));
}

void Core::setRtcRemoteJson(const std::string& callId, const std::string& text) {
    auto record = std::make_unique<Record>(shared_from_this(), kSetRtcRemoteJson);
    record->text1 = callId;
    record->text2 = text;
    post(std::move(record));
}

void Core::createRtcAnswer(const std::string& callId) {
    auto record = std::make_unique<Record>(shared_from_this(), kCreateRtcAnswer);
    record->text1 = callId;
    post(std::move(record));
}

void Core::updateRtc(const std::string& callId, kxcall::StreamControlType type) {
    auto record = std::make_unique<Record>(shared_from_this(), kUpdateRtc);
    record->text1 = callId;
    record->number = static_cast<int32_t>(type);
    post(std::move(record));
}

void Core::endRtc(const std::string& callId) {
    auto record = std::make_unique<Record>(shared_from_this(), kEndRtc);
    record->text1 = callId;
    post(std::move(record));
}

std::string Core::getRtcReport(const std::string& callId) {
    auto record = std::make_unique<Record>(shared_from_this(), kGetRtcReport);
    record->text1 = callId;
    bool value = false;
    std::string text;
    if (!ask(std::move(record), value, text)) return kReportTimeout;
    return text;
}

void Core::switchCamera(const std::string& callId) {
    auto record = std::make_unique<Record>(shared_from_this(), kSwitchCamera);
    record->text1 = callId;
    post(std::move(record));
}

// ---- the JavaScript class

Napi::Object KXNCallRtcProxyInterface::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using P = KXNCallRtcProxyInterface;
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kSendPushMessage>>(
                "sendPushMessage"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kCreateRtc>>("createRtc"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kSetRtcConfigure>>(
                "setRtcConfigure"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kSetRtcRemoteJson>>(
                "setRtcRemoteJson"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kCreateRtcAnswer>>(
                "createRtcAnswer"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kUpdateRtc>>("updateRtc"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kEndRtc>>("endRtc"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kGetRtcReport>>("getRtcReport"),
            kxnInstanceAccessor<P, &P::GetUndefined, &P::SetFunction<Core::kSwitchCamera>>("switchCamera"),
        });
    KXNEnv::get(env).setConstructor(KXNClassId::CallRtcProxyInterface, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallRtcProxyInterface::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::CallRtcProxyInterface);
}

KXNCallRtcProxyInterface::KXNCallRtcProxyInterface(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNCallRtcProxyInterface>(info), mCore(Core::create(info.Env())) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

Napi::Value KXNCallRtcProxyInterface::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

template <int Operation>
void KXNCallRtcProxyInterface::SetFunction(const Napi::CallbackInfo&, const Napi::Value& value) {
    mCore->setFunction(static_cast<Core::Operation>(Operation), value);
}

// Each forwarder holds the core for its length, as this object may be collected meanwhile.
void KXNCallRtcProxyInterface::sendPushMessage(const std::string& from, const std::string& to, int callType) {
    std::shared_ptr<Core> core = mCore;
    core->sendPushMessage(from, to, callType);
}

bool KXNCallRtcProxyInterface::createRtc(std::shared_ptr<KXCallRtcListener> listener, const std::string& callId,
                                         const std::string& remoteName, kxcall::Type type,
                                         const std::string& rtcConfig) {
    std::shared_ptr<Core> core = mCore;
    return core->createRtc(std::move(listener), callId, remoteName, type, rtcConfig);
}

void KXNCallRtcProxyInterface::setRtcConfigure(const std::string& callId, kxcall::Type type, bool isCaller,
                                               const std::string& rtcConfig) {
    std::shared_ptr<Core> core = mCore;
    core->setRtcConfigure(callId, type, isCaller, rtcConfig);
}

void KXNCallRtcProxyInterface::setRtcRemoteJson(const std::string& callId, const std::string& text) {
    std::shared_ptr<Core> core = mCore;
    core->setRtcRemoteJson(callId, text);
}

void KXNCallRtcProxyInterface::createRtcAnswer(const std::string& callId) {
    std::shared_ptr<Core> core = mCore;
    core->createRtcAnswer(callId);
}

void KXNCallRtcProxyInterface::updateRtc(const std::string& callId, kxcall::StreamControlType type) {
    std::shared_ptr<Core> core = mCore;
    core->updateRtc(callId, type);
}

void KXNCallRtcProxyInterface::endRtc(const std::string& callId) {
    std::shared_ptr<Core> core = mCore;
    core->endRtc(callId);
}

std::string KXNCallRtcProxyInterface::getRtcReport(const std::string& callId) {
    std::shared_ptr<Core> core = mCore;
    return core->getRtcReport(callId);
}

void KXNCallRtcProxyInterface::switchCamera(const std::string& callId) {
    std::shared_ptr<Core> core = mCore;
    core->switchCamera(callId);
}

}  // namespace kalvexo
