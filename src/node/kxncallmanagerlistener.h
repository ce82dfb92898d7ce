#ifndef KALVEXO_KXNCALLMANAGERLISTENER_H
#define KALVEXO_KXNCALLMANAGERLISTENER_H

#include <array>
#include <memory>

#include <napi.h>

#include "call/kxcallmanagerlistener.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXCallManagerListener": the call manager's events, each handed over to the JavaScript thread
// through the environment's one hand-over, so the events of a call arrive in the engine's order
// (incoming before ended). The functions live in a state the queued records share, so a record
// completing after the object was collected finds them unset and calls nothing.
class KXNCallManagerListener : public Napi::ObjectWrap<KXNCallManagerListener>, public KXCallManagerListener {
public:
    static constexpr uint64_t kClassRow = 42;
    static constexpr const char* kClassName = "KXCallManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallManagerListener;

    // The events in the order of their properties.
    enum Event {
        kFeatureUnsupported,
        kIncoming,
        kConnected,
        kAccepted,
        kEnded,
        kNetworkStatusChanged,
        kStateChanged,
        kEventCount
    };

    struct State {
        std::array<Napi::FunctionReference, kEventCount> functions;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallManagerListener(const Napi::CallbackInfo& info);
    ~KXNCallManagerListener() override;

    // ---- KXCallManagerListener (engine threads)
    void onRecvCallFeatureUnsupported(std::shared_ptr<KXCallSession> session, std::shared_ptr<KXError> error) override;
    void onRecvCallIncoming(std::shared_ptr<KXCallSession> session) override;
    void onRecvCallConnected(std::shared_ptr<KXCallSession> session) override;
    void onRecvCallAccepted(std::shared_ptr<KXCallSession> session) override;
    void onRecvCallEnded(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                         std::shared_ptr<KXError> error) override;
    void onRecvCallNetworkStatusChanged(std::shared_ptr<KXCallSession> session,
                                        kxcall::NetworkStatus status) override;
    void onRecvCallStateChanged(std::shared_ptr<KXCallSession> session, kxcall::StreamControlType type) override;

private:
    void post(Event event, std::shared_ptr<KXCallSession> session, std::shared_ptr<KXError> error, int32_t number);
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    template <int Slot>
    void SetFunction(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLMANAGERLISTENER_H
