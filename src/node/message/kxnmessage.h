#ifndef KALVEXO_KXNMESSAGE_H
#define KALVEXO_KXNMESSAGE_H

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXCallback;
class KXMessage;

// "KXMessage": a message shared with the engine (empty when none was given: every method then
// answers undefined and changes nothing). It also holds the share of the "KXCallback" it gave
// the message, and keeps that object as a property would (not from the native side). JavaScript
// thread only; the engine message guards itself against engine threads.
class KXNMessage : public KXNPlainWrap<KXNMessage> {
public:
    static constexpr uint64_t kClassRow = 11;
    static constexpr const char* kClassName = "KXMessage";
    static constexpr KXNClassId kClassId = KXNClassId::Message;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    // The constructor with (0, from, to, body, chatType): an outgoing message, or an empty one
    // when the values do not fit.
    static Napi::Object NewSendInstance(Napi::Env env, Napi::Value from, Napi::Value to, Napi::Value body,
                                        Napi::Value chatType);
    // The constructor with (1, from, to, body, chatType, msgId): a received message, or an empty one.
    static Napi::Object NewRceiveInstance(Napi::Env env, Napi::Value from, Napi::Value to, Napi::Value body,
                                          Napi::Value chatType, Napi::Value msgId);

    explicit KXNMessage(const Napi::CallbackInfo& info);

    void setMessage(std::shared_ptr<KXMessage> message) { mMessage = std::move(message); }
    const std::shared_ptr<KXMessage>& getMessage() const { return mMessage; }
    KXMessage* held() const { return mMessage.get(); }

private:
    Napi::Value Bodies(const Napi::CallbackInfo& info);
    Napi::Value ClearBodies(const Napi::CallbackInfo& info);
    Napi::Value AddBody(const Napi::CallbackInfo& info);
    Napi::Value SetAttribute(const Napi::CallbackInfo& info);
    Napi::Value GetAttribute(const Napi::CallbackInfo& info);
    Napi::Value SetJsonAttribute(const Napi::CallbackInfo& info);
    Napi::Value GetJsonAttribute(const Napi::CallbackInfo& info);
    Napi::Value ClearAttributes(const Napi::CallbackInfo& info);
    Napi::Value Ext(const Napi::CallbackInfo& info);
    Napi::Value Callback(const Napi::CallbackInfo& info);
    Napi::Value SetCallback(const Napi::CallbackInfo& info);

    std::shared_ptr<KXMessage> mMessage;
    std::shared_ptr<KXCallback> mCallback;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNMESSAGE_H
