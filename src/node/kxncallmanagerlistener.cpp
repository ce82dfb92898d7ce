#include "node/kxncallmanagerlistener.h"

#include "node/kxncallsession.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

using L = KXNCallManagerListener;

class CallEventRecord : public KXNRecord {
public:
    CallEventRecord(std::shared_ptr<L::State> state, L::Event event, std::shared_ptr<KXCallSession> session,
                    std::shared_ptr<KXError> error, int32_t number)
        : mState(std::move(state)),
          mEvent(event),
          mSession(std::move(session)),
          mError(std::move(error)),
          mNumber(number) {}

    void complete(Napi::Env env) override {
        Napi::FunctionReference& function = mState->functions[mEvent];
        if (function.IsEmpty()) return;
        std::vector<napi_value> args{KXNCallSession::NewFrom(env, mSession)};
        switch (mEvent) {
            case L::kFeatureUnsupported:
                args.push_back(KXNError::NewFrom(env, mError));
                break;
            case L::kEnded:
                args.push_back(Napi::Number::New(env, static_cast<uint32_t>(mNumber)));
                args.push_back(KXNError::NewFrom(env, mError));
                break;
            case L::kNetworkStatusChanged:
            case L::kStateChanged:
                args.push_back(Napi::Number::New(env, static_cast<uint32_t>(mNumber)));
                break;
            default:
                break;
        }
        function.MakeCallback(Napi::Object::New(env), args);
    }

private:
    std::shared_ptr<L::State> mState;
    L::Event mEvent;
    std::shared_ptr<KXCallSession> mSession;
    std::shared_ptr<KXError> mError;
    int32_t mNumber;
};

}  // namespace

Napi::Object KXNCallManagerListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kFeatureUnsupported>>(
                "onRecvCallFeatureUnsupported"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kIncoming>>("onRecvCallIncoming"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kConnected>>("onRecvCallConnected"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kAccepted>>("onRecvCallAccepted"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kEnded>>("onRecvCallEnded"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kNetworkStatusChanged>>(
                "onRecvCallNetworkStatusChanged"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<kStateChanged>>(
                "onRecvCallStateChanged"),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallManagerListener::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNCallManagerListener::KXNCallManagerListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNCallManagerListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNCallManagerListener::~KXNCallManagerListener() {
    // On the JavaScript thread: the references go now, the state may end on any thread later.
    for (auto& function : mState->functions) function.Reset();
}

void KXNCallManagerListener::post(Event event, std::shared_ptr<KXCallSession> session,
                                  std::shared_ptr<KXError> error, int32_t number) {
    mHandOver->post(std::make_unique<CallEventRecord>(mState, event, std::move(session), std::move(error), number));
}

void KXNCallManagerListener::onRecvCallFeatureUnsupported(std::shared_ptr<KXCallSession> session,
                                                          std::shared_ptr<KXError> error) {
    post(kFeatureUnsupported, std::move(session), std::move(error), 0);
}

void KXNCallManagerListener::onRecvCallIncoming(std::shared_ptr<KXCallSession> session) {
    post(kIncoming, std::move(session), nullptr, 0);
}

void KXNCallManagerListener::onRecvCallConnected(std::shared_ptr<KXCallSession> session) {
    post(kConnected, std::move(session), nullptr, 0);
}

void KXNCallManagerListener::onRecvCallAccepted(std::shared_ptr<KXCallSession> session) {
    post(kAccepted, std::move(session), nullptr, 0);
}

void KXNCallManagerListener::onRecvCallEnded(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                                             std::shared_ptr<KXError> error) {
    post(kEnded, std::move(session), std::move(error), static_cast<int32_t>(reason));
}

void KXNCallManagerListener::onRecvCallNetworkStatusChanged(std::shared_ptr<KXCallSession> session,
                                                            kxcall::NetworkStatus status) {
    post(kNetworkStatusChanged, std::move(session), nullptr, static_cast<int32_t>(status));
}

void KXNCallManagerListener::onRecvCallStateChanged(std::shared_ptr<KXCallSession> session,
                                                    kxcall::StreamControlType type) {
    post(kStateChanged, std::move(session), nullptr, static_cast<int32_t>(type));
}

Napi::Value KXNCallManagerListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

template <int Slot>
void KXNCallManagerListener::SetFunction(const Napi::CallbackInfo&, const Napi::Value& value) {
    if (value.IsFunction()) mState->functions[Slot] = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace kalvexo
