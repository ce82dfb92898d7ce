#ifndef KALVEXO_KXNMULTIDEVICESLISTENER_H
#define KALVEXO_KXNMULTIDEVICESLISTENER_H

#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "contact/kxmultideviceslistener.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXMultiDevicesListener": changes the account made on its other devices, each handed over to
// the JavaScript thread; the functions live in a state the queued records share.
class KXNMultiDevicesListener : public Napi::ObjectWrap<KXNMultiDevicesListener>, public KXMultiDevicesListener {
public:
    static constexpr uint64_t kClassRow = 19;
    static constexpr const char* kClassName = "KXMultiDevicesListener";

    struct State {
        Napi::FunctionReference contact;
        Napi::FunctionReference group;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    explicit KXNMultiDevicesListener(const Napi::CallbackInfo& info);
    ~KXNMultiDevicesListener() override;

    // ---- KXMultiDevicesListener (engine threads)
    void onContactMultiDevicesEvent(int operation, const std::string& target, const std::string& ext) override;
    void onGroupMultiDevicesEvent(int operation, const std::string& groupId,
                                  const std::vector<std::string>& members) override;

private:
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    void SetOnContact(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnGroup(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNMULTIDEVICESLISTENER_H
