#include "node/message/kxncmdmessagebody.h"

#include <string>

#include "node/message/kxnmethod.h"

namespace kalvexo {

Napi::Object KXNCmdMessageBody::Init(Napi::Env env, Napi::Object exports) {
    using T = KXNCmdMessageBody;
    using Cmd = KXCmdMessageBody;
    return kxnDefineClass<T>(
        env, exports,
        {
            KXN_FIELD_GETTER(T, KXNUnsignedEnum<KXMessageBody::KXMessageBodyType>, KXMessageBody, type),
            KXN_FIELD_GETTER(T, KXNText, Cmd, action),
            KXN_FIELD_SETTER(T, KXNText, Cmd, setAction),
            kxnMethod<T, &T::Params>("params"),
            kxnMethod<T, &T::SetParams>("setParams"),
        });
}

KXNCmdMessageBody::KXNCmdMessageBody(const Napi::CallbackInfo& info) : KXNBodyWrap(info) {
    if (info.Length() < 1 || !info[0].IsString()) return;
    std::string action = kxnString(info[0]);
    kxnGuard(info.Env(), [&] { hold(std::make_shared<KXCmdMessageBody>(action)); });
}

Napi::Value KXNCmdMessageBody::Params(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!held()) return env.Undefined();
    const KXCmdMessageBody::Params params = held()->params();
    Napi::Array array = Napi::Array::New(env, params.size());
    for (uint32_t i = 0; i < params.size(); ++i) {
        Napi::Object pair = Napi::Object::New(env);
        pair.Set("key", params[i].first);
        pair.Set("value", params[i].second);
        array.Set(i, pair);
    }
    return array;
}

Napi::Value KXNCmdMessageBody::SetParams(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!held() || info.Length() < 1 || !info[0].IsArray()) return env.Undefined();
    // Every pair is read before the list is replaced: an element without a string key and value
    // throws and leaves the list as it was.
    Napi::Array array = info[0].As<Napi::Array>();
    KXCmdMessageBody::Params params;
    params.reserve(array.Length());
    for (uint32_t i = 0; i < array.Length(); ++i) {
        Napi::Object element = array.Get(i).ToObject();
        Napi::Value key = element.Get("key");
        Napi::Value value = element.Get("value");
        if (!key.IsString()) throw kxnArgTypeError(env, "params[" + std::to_string(i) + "].key", "of type string", key);
        if (!value.IsString()) throw kxnArgTypeError(env, "params[" + std::to_string(i) + "].value", "of type string", value);
        params.emplace_back(kxnString(key), kxnString(value));
    }
    held()->setParams(params);
    return env.Undefined();
}

}  // namespace kalvexo
