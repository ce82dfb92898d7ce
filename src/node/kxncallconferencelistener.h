#ifndef KALVEXO_KXNCALLCONFERENCELISTENER_H
#define KALVEXO_KXNCALLCONFERENCELISTENER_H

#include <memory>
#include <string>

#include <napi.h>

#include "call/kxcallmanagerlistener.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXCallConferenceListener": conference invitations handed over to the JavaScript thread, where
// onReceiveInvite is called as a plain function with the global object as `this`. The function
// lives in a state the queued records share, so a record completing after the object was
// collected finds it unset.
class KXNCallConferenceListener : public KXCallConferenceListener,
                                  public Napi::ObjectWrap<KXNCallConferenceListener> {
public:
    static constexpr uint64_t kClassRow = 44;
    static constexpr const char* kClassName = "KXCallConferenceListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallConferenceListener;

    struct State {
        Napi::FunctionReference invite;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallConferenceListener(const Napi::CallbackInfo& info);
    ~KXNCallConferenceListener() override;

    // ---- KXCallConferenceListener (the call manager's thread)
    void onReceiveInvite(const std::string& conferenceId, const std::string& password,
                         const std::string& ext) override;

private:
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    void SetOnReceiveInvite(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLCONFERENCELISTENER_H
