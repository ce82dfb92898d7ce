#include "node/message/kxnmessage.h"

#include <string>

#include "model/message/kxmessage.h"
#include "node/kxncallback.h"
#include "node/message/kxnmessagebody.h"
#include "node/message/kxnmethod.h"

namespace kalvexo {

namespace {

using Message = KXMessage;

// Transfer progress: a 32-bit float in, widened out.
struct Progress {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static float read(const Napi::Value& v) { return v.As<Napi::Number>().FloatValue(); }
    static Napi::Value make(Napi::Env env, float f) { return Napi::Number::New(env, f); }
};

Message::KXChatType chatTypeArg(const Napi::CallbackInfo& info, size_t index) {
    return kxnOptional<KXNEnum<Message::KXChatType>>(info, index, Message::SINGLE);
}

}  // namespace

Napi::Object KXNMessage::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNMessage;
    return kxnDefineClass<T>(
        env, exports,
        {
            KXN_TEXT_FIELD_GETTER(T, Message, msgId, copyMsgId),
            KXN_FIELD_SETTER(T, KXNText, Message, setMsgId),
            KXN_FIELD_GETTER(T, KXNText, Message, from),
            KXN_FIELD_SETTER(T, KXNText, Message, setFrom),
            KXN_FIELD_GETTER(T, KXNText, Message, to),
            KXN_FIELD_SETTER(T, KXNText, Message, setTo),
            KXN_FIELD_GETTER(T, KXNText, Message, conversationId),
            KXN_FIELD_SETTER(T, KXNText, Message, setConversationId),
            KXN_FIELD_GETTER(T, KXNEnum<Message::KXMessageStatus>, Message, status),
            KXN_FIELD_SETTER(T, KXNEnum<Message::KXMessageStatus>, Message, setStatus),
            KXN_FIELD_GETTER(T, KXNEnum<Message::KXChatType>, Message, chatType),
            KXN_FIELD_SETTER(T, KXNEnum<Message::KXChatType>, Message, setChatType),
            KXN_FIELD_GETTER(T, KXNEnum<Message::KXMessageDirection>, Message, msgDirection),
            KXN_FIELD_SETTER(T, KXNEnum<Message::KXMessageDirection>, Message, setMsgDirection),
            KXN_FIELD_GETTER(T, KXNBool, Message, isRead),
            KXN_FIELD_SETTER(T, KXNBool, Message, setIsRead),
            KXN_FIELD_GETTER(T, KXNBool, Message, isListened),
            KXN_FIELD_SETTER(T, KXNBool, Message, setIsListened),
            KXN_FIELD_GETTER(T, KXNBool, Message, isReadAcked),
            KXN_FIELD_SETTER(T, KXNBool, Message, setIsReadAcked),
            KXN_FIELD_GETTER(T, KXNBool, Message, isDeliverAcked),
            KXN_FIELD_SETTER(T, KXNBool, Message, setIsDeliverAcked),
            KXN_FIELD_GETTER(T, KXNInt64, Message, timestamp),
            KXN_FIELD_SETTER(T, KXNInt64, Message, setTimestamp),
            KXN_FIELD_GETTER(T, KXNInt64, Message, localTime),
            KXN_FIELD_SETTER(T, KXNInt64, Message, setLocalTime),
            kxnMethod<T, &T::Bodies>("bodies"),
            kxnMethod<T, &T::ClearBodies>("clearBodies"),
            kxnMethod<T, &T::AddBody>("addBody"),
            kxnMethod<T, &T::SetAttribute>("setAttribute"),
            kxnMethod<T, &T::GetAttribute>("getAttribute"),
            kxnMethod<T, &T::SetJsonAttribute>("setJsonAttribute"),
            kxnMethod<T, &T::GetJsonAttribute>("getJsonAttribute"),
            KXN_FIELD_SETTER(T, KXNText, Message, removeAttribute),
            kxnMethod<T, &T::ClearAttributes>("clearAttributes"),
            kxnMethod<T, &T::Ext>("ext"),
            kxnMethod<T, &T::Callback>("callback"),
            kxnMethod<T, &T::SetCallback>("setCallback"),
            KXN_FIELD_SETTER(T, Progress, Message, setProgress),
            KXN_FIELD_GETTER(T, Progress, Message, getProgress),
        });
}

Napi::Object KXNMessage::NewSendInstance(Napi::Env env, Napi::Value from, Napi::Value to, Napi::Value body,
                                         Napi::Value chatType) {
    return KXNEnv::get(env).newInstance(kClassId, {Napi::Number::New(env, 0), from, to, body, chatType});
}

Napi::Object KXNMessage::NewRceiveInstance(Napi::Env env, Napi::Value from, Napi::Value to, Napi::Value body,
                                           Napi::Value chatType, Napi::Value msgId) {
    return KXNEnv::get(env).newInstance(kClassId,
                                        {Napi::Number::New(env, 1), from, to, body, chatType, msgId});
}

KXNMessage::KXNMessage(const Napi::CallbackInfo& info) : KXNPlainWrap(info) {
    Napi::Env env = info.Env();
    const size_t count = info.Length();
    if (count >= 3 && info[0].IsString() && info[1].IsString() && info[2].IsObject()) {
        std::shared_ptr<KXMessageBody> body = KXNMessageBody::getMessageBody(info[2]);
        std::string from = kxnString(info[0]);
        std::string to = kxnString(info[1]);
        Message::KXChatType chatType = chatTypeArg(info, 3);
        mMessage = kxnGuard(env, [&] { return Message::createSendMessage(from, to, body, chatType); });
    } else if (count >= 4 && info[0].IsNumber() && info[1].IsString() && info[2].IsString() &&
               info[3].IsObject()) {
        std::shared_ptr<KXMessageBody> body = KXNMessageBody::getMessageBody(info[3]);
        const int32_t direction = kxnInt32(info[0]);
        std::string from = kxnString(info[1]);
        std::string to = kxnString(info[2]);
        Message::KXChatType chatType = chatTypeArg(info, 4);
        std::string msgId = kxnOptional<KXNText>(info, 5, std::string());
        mMessage = kxnGuard(env, [&] {
            return direction == Message::SEND
                       ? Message::createSendMessage(from, to, body, chatType)
                       : Message::createReceiveMessage(from, to, body, chatType, msgId);
        });
    }
}

Napi::Value KXNMessage::Bodies(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mMessage) return env.Undefined();
    const Message::Bodies bodies = mMessage->bodies();
    Napi::Array array = Napi::Array::New(env, bodies.size());
    for (uint32_t i = 0; i < bodies.size(); ++i) {
        Napi::Value wrapper = KXNMessageBody::wrap(env, bodies[i]);
        // A body without a wrapper class leaves its slot empty; the array keeps its length.
        if (!wrapper.IsUndefined()) array.Set(i, wrapper);
    }
    return array;
}

Napi::Value KXNMessage::ClearBodies(const Napi::CallbackInfo& info) {
    if (mMessage) mMessage->clearBodies();
    return info.Env().Undefined();
}

Napi::Value KXNMessage::AddBody(const Napi::CallbackInfo& info) {
    if (mMessage && info.Length() >= 1 && info[0].IsObject()) {
        mMessage->addBody(KXNMessageBody::getMessageBody(info[0]));
    }
    return info.Env().Undefined();
}

Napi::Value KXNMessage::SetAttribute(const Napi::CallbackInfo& info) {
    if (!mMessage || info.Length() < 2 || !info[0].IsString()) return info.Env().Undefined();
    const std::string key = kxnString(info[0]);
    const Napi::Value value = info[1];
    if (value.IsBoolean()) {
        mMessage->setAttribute(key, KXNBool::read(value));
    } else if (value.IsNumber()) {
        mMessage->setAttribute(key, KXNDouble::read(value));
    } else if (value.IsString()) {
        mMessage->setAttribute(key, kxnString(value));
    }
    return info.Env().Undefined();
}

Napi::Value KXNMessage::GetAttribute(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mMessage || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string text;
    if (!mMessage->getAttribute(kxnString(info[0]), text)) return env.Undefined();
    return Napi::String::New(env, text);
}

Napi::Value KXNMessage::SetJsonAttribute(const Napi::CallbackInfo& info) {
    if (mMessage && info.Length() >= 2 && info[0].IsString() && info[1].IsString()) {
        mMessage->setAttribute(kxnString(info[0]), KXJsonString(kxnString(info[1])));
    }
    return info.Env().Undefined();
}

Napi::Value KXNMessage::GetJsonAttribute(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mMessage || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    KXJsonString json;
    if (!mMessage->getAttribute(kxnString(info[0]), json)) return env.Undefined();
    return Napi::String::New(env, json.get());
}

Napi::Value KXNMessage::ClearAttributes(const Napi::CallbackInfo& info) {
    if (mMessage) mMessage->clearAttributes();
    return info.Env().Undefined();
}

Napi::Value KXNMessage::Ext(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mMessage) return env.Undefined();
    const Message::Attributes ext = mMessage->ext();
    Napi::Array array = Napi::Array::New(env, ext.size());
    uint32_t index = 0;
    for (const auto& [key, value] : ext) {
        Napi::Object element = Napi::Object::New(env);
        if (value) {
            switch (value->type()) {
                case KXAttributeValue::BOOL:
                    element.Set("value", Napi::Boolean::New(env, value->value<bool>()));
                    break;
                case KXAttributeValue::DOUBLE:
                    element.Set("value", Napi::Number::New(env, value->value<double>()));
                    break;
                case KXAttributeValue::STRING:
                case KXAttributeValue::JSONSTRING:
                    element.Set("value", Napi::Value(Napi::String::New(env, value->value<std::string>())));
                    break;
                default:
                    break;  // the other types have no JavaScript form here: "attr" only
            }
        }
        element.Set("attr", Napi::Value(Napi::String::New(env, key)));
        array.Set(index++, element);
    }
    return array;
}

Napi::Value KXNMessage::Callback(const Napi::CallbackInfo& info) {
    if (!mMessage) return info.Env().Undefined();
    return KXNCallback::objectFor(info.Env(), mMessage->callback());
}

Napi::Value KXNMessage::SetCallback(const Napi::CallbackInfo& info) {
    if (mMessage && info.Length() >= 1 && info[0].IsObject()) {
        KXNCallback* callback = kxnUnwrap<KXNCallback>(info[0]);
        std::shared_ptr<KXCallback> share = callback->shareForMessage();
        mMessage->setCallback(share);
        mCallback = std::move(share);
        // Seen by the collector, so a callback whose functions name this message is collected
        // with it.
        KXNEnv::get(info.Env()).keep(Value(), 0, info[0]);
    }
    return info.Env().Undefined();
}

}  // namespace kalvexo
