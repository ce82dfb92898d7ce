#include "node/message/kxnmessagebody.h"

#include "node/message/kxncmdmessagebody.h"
#include "node/message/kxnfilemessagebody.h"
#include "node/message/kxnlocationmessagebody.h"
#include "node/message/kxnmethod.h"
#include "node/message/kxntextmessagebody.h"

namespace kalvexo {

namespace {

// The engine body of value when it is an object of class W.
template <typename W>
bool bodyOf(const Napi::Value& value, std::shared_ptr<KXMessageBody>& out) {
    if (!kxnHasTag(value.Env(), value, W::kClassRow)) return false;
    out = W::Unwrap(value.As<Napi::Object>())->engineBody();
    return true;
}

// A new W over body when body is of W's engine class.
template <typename W, typename Body, void (W::*Set)(std::shared_ptr<Body>)>
Napi::Value wrapAs(Napi::Env env, const std::shared_ptr<KXMessageBody>& body) {
    std::shared_ptr<Body> typed = std::dynamic_pointer_cast<Body>(body);
    if (!typed) return env.Undefined();
    Napi::Object object = W::NewInstance(env);
    (W::Unwrap(object)->*Set)(std::move(typed));
    return object;
}

}  // namespace

Napi::Object KXNMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using Kind = KXNUnsignedEnum<KXMessageBody::KXMessageBodyType>;
    return kxnDefineClass<KXNMessageBody>(env, exports,
                                          {KXN_FIELD_GETTER(KXNMessageBody, Kind, KXMessageBody, type)});
}

std::shared_ptr<KXMessageBody> KXNMessageBody::getMessageBody(Napi::Value object) {
    std::shared_ptr<KXMessageBody> body;
    if (bodyOf<KXNTextMessageBody>(object, body) || bodyOf<KXNImageMessageBody>(object, body) ||
        bodyOf<KXNFileMessageBody>(object, body) || bodyOf<KXNVoiceMessageBody>(object, body) ||
        bodyOf<KXNVideoMessageBody>(object, body) || bodyOf<KXNLocationMessageBody>(object, body) ||
        bodyOf<KXNCmdMessageBody>(object, body) || bodyOf<KXNMessageBody>(object, body)) {
        return body;
    }
    throw kxnArgTypeError(object.Env(), "body", std::string("an instance of ") + kClassName, object);
}

Napi::Value KXNMessageBody::wrap(Napi::Env env, const std::shared_ptr<KXMessageBody>& body) {
    // The engine reads bodies by their kind; a body whose class does not match it is left out
    // rather than read as a class it is not.
    switch (body ? body->type() : -1) {
        case KXMessageBody::TEXT:
            return wrapAs<KXNTextMessageBody, KXTextMessageBody, &KXNTextMessageBody::setTextMessageBody>(
                env, body);
        case KXMessageBody::IMAGE:
            return wrapAs<KXNImageMessageBody, KXImageMessageBody, &KXNImageMessageBody::setImageMessageBody>(
                env, body);
        case KXMessageBody::VIDEO:
            return wrapAs<KXNVideoMessageBody, KXVideoMessageBody, &KXNVideoMessageBody::setVideoMessageBody>(
                env, body);
        case KXMessageBody::LOCATION:
            return wrapAs<KXNLocationMessageBody, KXLocationMessageBody,
                          &KXNLocationMessageBody::setLocationMessageBody>(env, body);
        case KXMessageBody::VOICE:
            return wrapAs<KXNVoiceMessageBody, KXVoiceMessageBody, &KXNVoiceMessageBody::setVoiceMessageBody>(
                env, body);
        case KXMessageBody::FILE:
            return wrapAs<KXNFileMessageBody, KXFileMessageBody, &KXNFileMessageBody::setFileMessageBody>(
                env, body);
        case KXMessageBody::COMMAND:
            return wrapAs<KXNCmdMessageBody, KXCmdMessageBody, &KXNCmdMessageBody::setCmdMessageBody>(env,
                                                                                                      body);
        default:
            return env.Undefined();
    }
}

}  // namespace kalvexo
