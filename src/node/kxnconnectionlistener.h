#ifndef KALVEXO_KXNCONNECTIONLISTENER_H
#define KALVEXO_KXNCONNECTIONLISTENER_H

#include <memory>

#include <napi.h>

#include "node/kxnhandover.h"
#include "session/kxconnectionlistener.h"

namespace kalvexo {

// "KXConnectionListener": the engine's connection listener, each event handed over to the
// JavaScript thread. The functions live in a state that queued records share, so a record
// completing after the object was collected finds them unset and calls nothing.
class KXNConnectionListener : public Napi::ObjectWrap<KXNConnectionListener>, public KXConnectionListener {
public:
    static constexpr uint64_t kClassRow = 17;
    static constexpr const char* kClassName = "KXConnectionListener";

    struct State {
        Napi::FunctionReference connect;
        Napi::FunctionReference disconnect;
        Napi::FunctionReference pong;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    explicit KXNConnectionListener(const Napi::CallbackInfo& info);
    ~KXNConnectionListener() override;

    // ---- KXConnectionListener (engine threads)
    void onConnect() override;
    void onDisconnect(std::shared_ptr<KXError> error) override;
    void onPong() override;

private:
    void post(int type, std::shared_ptr<KXError> error);
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    void SetOnConnect(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnDisconnect(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnPong(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCONNECTIONLISTENER_H
