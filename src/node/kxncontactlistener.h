#ifndef KALVEXO_KXNCONTACTLISTENER_H
#define KALVEXO_KXNCONTACTLISTENER_H

#include <napi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "contact/kxcontactlistener.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXContactListener": the engine's contact listener, each event handed over to the JavaScript
// thread. The functions live in a state that queued records share, so a record completing after
// the object was collected calls nothing.
class KXNContactListener : public Napi::ObjectWrap<KXNContactListener>, public KXContactListener {
public:
    static constexpr uint64_t kClassRow = 22;
    static constexpr const char* kClassName = "KXContactListener";
    static constexpr KXNClassId kClassId = KXNClassId::ContactListener;

    // The events, in slot order; also the index of each event's function.
    enum ContactCbType : int32_t {
        ContactAdded,
        ContactDeleted,
        ContactInvited,
        ContactAgreed,
        ContactRefused,
        EventCount
    };

    struct State {
        std::array<Napi::FunctionReference, EventCount> functions;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNContactListener(const Napi::CallbackInfo& info);
    ~KXNContactListener() override;

    // ---- KXContactListener (the session's callback thread)
    void onContactAdded(const std::string& user) override;
    void onContactDeleted(const std::string& user) override;
    void onContactInvited(const std::string& user, const std::string& reason) override;
    void onContactAgreed(const std::string& user) override;
    void onContactRefused(const std::string& user) override;

private:
    void onCallback(ContactCbType type, const std::string& user, const std::string& reason);
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    template <ContactCbType type>
    void SetOn(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCONTACTLISTENER_H
