#include "node/kxnchatconfigs.h"

#include <string>

#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

using Configs = KXChatConfigs;

// The record's operations as JavaScript methods: setters act only on a value of their kind,
// getters answer undefined without a record.
template <typename Set>
Napi::Value callSetter(const Napi::CallbackInfo& info, const std::shared_ptr<Configs>& configs, bool kindOk,
                       Set&& set) {
    if (configs && info.Length() >= 1 && kindOk) kxnGuard(info.Env(), [&] { set(*configs, info[0]); });
    return info.Env().Undefined();
}

#define KXN_BOOL_SETTER(name)                                                                                   \
    Napi::PropertyDescriptor::Function(env, proto, #name, [](const Napi::CallbackInfo& info) -> Napi::Value {                  \
        auto configs = kxnUnwrapThis<KXNChatConfigs>(info.This())->getKXChatConfigs();              \
        return callSetter(info, configs, info.Length() >= 1 && info[0].IsBoolean(),                             \
                          [](Configs& c, Napi::Value v) { c.name(v.As<Napi::Boolean>().Value()); });             \
    })
#define KXN_INT_SETTER(name, type)                                                                              \
    Napi::PropertyDescriptor::Function(env, proto, #name, [](const Napi::CallbackInfo& info) -> Napi::Value {                  \
        auto configs = kxnUnwrapThis<KXNChatConfigs>(info.This())->getKXChatConfigs();              \
        return callSetter(info, configs, info.Length() >= 1 && info[0].IsNumber(),                              \
                          [](Configs& c, Napi::Value v) { c.name(static_cast<type>(kxnInt32(v))); });           \
    })
// A count of 0 or below leaves the previous one (the record itself stores any value).
#define KXN_COUNT_SETTER(name)                                                                                  \
    Napi::PropertyDescriptor::Function(env, proto, #name, [](const Napi::CallbackInfo& info) -> Napi::Value {  \
        auto configs = kxnUnwrapThis<KXNChatConfigs>(info.This())->getKXChatConfigs();                              \
        return callSetter(info, configs, info.Length() >= 1 && info[0].IsNumber() && kxnInt32(info[0]) > 0,     \
                          [](Configs& c, Napi::Value v) { c.name(kxnInt32(v)); });                              \
    })
#define KXN_STRING_SETTER(name)                                                                                 \
    Napi::PropertyDescriptor::Function(env, proto, #name, [](const Napi::CallbackInfo& info) -> Napi::Value {                  \
        auto configs = kxnUnwrapThis<KXNChatConfigs>(info.This())->getKXChatConfigs();              \
        return callSetter(info, configs, info.Length() >= 1 && info[0].IsString(),                              \
                          [](Configs& c, Napi::Value v) { c.name(kxnString(v)); });                             \
    })
#define KXN_GETTER(name, make)                                                                                  \
    Napi::PropertyDescriptor::Function(env, proto, #name, [](const Napi::CallbackInfo& info) -> Napi::Value {                  \
        auto configs = kxnUnwrapThis<KXNChatConfigs>(info.This())->getKXChatConfigs();              \
        if (!configs) return info.Env().Undefined();                                                           \
        Napi::Env env = info.Env();                                                                             \
        return kxnGuard(env, [&]() -> Napi::Value { return make(env, configs->name()); });                     \
    })

Napi::Value makeBool(Napi::Env env, bool value) { return Napi::Boolean::New(env, value); }
Napi::Value makeInt(Napi::Env env, int32_t value) { return Napi::Number::New(env, value); }
Napi::Value makeUint(Napi::Env env, uint32_t value) { return Napi::Number::New(env, value); }
Napi::Value makeOs(Napi::Env env, Configs::OSType value) {
    return Napi::Number::New(env, static_cast<uint32_t>(value));
}
Napi::Value makeString(Napi::Env env, const std::string& value) { return Napi::String::New(env, value); }

}  // namespace

// ---- KXChatPrivateConfigs

Napi::Object KXNChatPrivateConfigs::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using C = KXNChatPrivateConfigs;
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<C, &C::GetEnableDns, &C::SetEnableDns>("enableDns"),
            kxnInstanceAccessor<C, &C::GetChatServer, &C::SetChatServer>("chatServer"),
            kxnInstanceAccessor<C, &C::GetChatPort, &C::SetChatPort>("chatPort"),
            kxnInstanceAccessor<C, &C::GetRestServer, &C::SetRestServer>("restServer"),
            kxnInstanceAccessor<C, &C::GetResolverServer, &C::SetResolverServer>("resolverServer"),
            kxnInstanceAccessor<C, &C::GetChatDomain, &C::SetChatDomain>("chatDomain"),
            kxnInstanceAccessor<C, &C::GetGroupDomain, &C::SetGroupDomain>("groupDomain"),
        });
    KXNEnv::get(env).setConstructor(KXNClassId::ChatPrivateConfigs, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNChatPrivateConfigs::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::ChatPrivateConfigs);
}

KXNChatPrivateConfigs::KXNChatPrivateConfigs(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNChatPrivateConfigs>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

void KXNChatPrivateConfigs::setChatPrivateConfigs(std::shared_ptr<KXChatConfigs> owner) {
    mOwner = std::move(owner);
}

#define KXN_PRIVATE_FIELD(Name, getter, setter, test, read, make)                                      \
    Napi::Value KXNChatPrivateConfigs::Get##Name(const Napi::CallbackInfo& info) {                     \
        KXChatPrivateConfigs* p = privateConfigs();                                                    \
        if (!p) return info.Env().Undefined();                                                         \
        return make(info.Env(), p->getter());                                                          \
    }                                                                                                  \
    void KXNChatPrivateConfigs::Set##Name(const Napi::CallbackInfo&, const Napi::Value& value) {       \
        KXChatPrivateConfigs* p = privateConfigs();                                                    \
        if (p && value.test()) p->setter(read(value));                                                 \
    }

namespace {
bool readBool(const Napi::Value& value) { return value.As<Napi::Boolean>().Value(); }
}  // namespace

KXN_PRIVATE_FIELD(EnableDns, enableDns, setEnableDns, IsBoolean, readBool, makeBool)
KXN_PRIVATE_FIELD(ChatServer, chatServer, setChatServer, IsString, kxnString, makeString)
KXN_PRIVATE_FIELD(ChatPort, chatPort, setChatPort, IsNumber, kxnInt32, makeInt)
KXN_PRIVATE_FIELD(RestServer, restServer, setRestServer, IsString, kxnString, makeString)
KXN_PRIVATE_FIELD(ResolverServer, resolverServer, setResolverServer, IsString, kxnString, makeString)
KXN_PRIVATE_FIELD(ChatDomain, chatDomain, setChatDomain, IsString, kxnString, makeString)
KXN_PRIVATE_FIELD(GroupDomain, groupDomain, setGroupDomain, IsString, kxnString, makeString)

// ---- KXChatConfigs

Napi::Object KXNChatConfigs::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    // Methods built from the record's operations go straight onto the prototype, in the class's order.
    Napi::Function cls = DefineClass(env, kClassName, {});
    Napi::Object proto = cls.Get("prototype").As<Napi::Object>();
    proto.DefineProperties({
            KXN_BOOL_SETTER(setUsingHttps),
            KXN_GETTER(getUsingHttps, makeBool),
            KXN_BOOL_SETTER(setSortMessageByServerTime),
            KXN_GETTER(getSortMessageByServerTime, makeBool),
            KXN_GETTER(getResourcePath, makeString),
            KXN_GETTER(getWorkPath, makeString),
            KXN_STRING_SETTER(setLogPath),
            KXN_GETTER(getLogPath, makeString),
            KXN_STRING_SETTER(setDownloadPath),
            KXN_GETTER(getDownloadPath, makeString),
            KXN_STRING_SETTER(setAppKey),
            KXN_GETTER(getAppKey, makeString),
            KXN_BOOL_SETTER(setIsSandboxMode),
            KXN_GETTER(getIsSandboxMode, makeBool),
            KXN_BOOL_SETTER(setEnableConsoleLog),
            KXN_GETTER(getEnableConsoleLog, makeBool),
            KXN_BOOL_SETTER(setAutoAcceptFriend),
            KXN_GETTER(getAutoAcceptFriend, makeBool),
            KXN_BOOL_SETTER(setAutoAcceptGroup),
            KXN_GETTER(getAutoAcceptGroup, makeBool),
            KXN_BOOL_SETTER(setRequireReadAck),
            KXN_GETTER(getRequireReadAck, makeBool),
            KXN_BOOL_SETTER(setRequireDeliveryAck),
            KXN_GETTER(getRequireDeliveryAck, makeBool),
            KXN_BOOL_SETTER(setAutoConversationLoaded),
            KXN_GETTER(getAutoConversationLoaded, makeBool),
            KXN_BOOL_SETTER(setDeleteMessageAsExitGroup),
            KXN_GETTER(getDeleteMessageAsExitGroup, makeBool),
            KXN_BOOL_SETTER(setIsChatroomOwnerLeaveAllowed),
            KXN_GETTER(getIsChatroomOwnerLeaveAllowed, makeBool),
            KXN_COUNT_SETTER(setNumOfMessageLoaded),
            KXN_GETTER(getNumOfMessageLoaded, makeInt),
            KXN_INT_SETTER(setOs, Configs::OSType),
            KXN_GETTER(getOs, makeOs),
            KXN_STRING_SETTER(setOsVersion),
            KXN_GETTER(getOsVersion, makeString),
            KXN_STRING_SETTER(setSdkVersion),
            KXN_GETTER(getSdkVersion, makeString),
            KXN_GETTER(getDeviceID, makeUint),
            KXN_STRING_SETTER(setClientResource),
            KXN_GETTER(clientResource, makeString),
            KXN_INT_SETTER(setLogLevel, Configs::KXLogLevel),
            KXN_GETTER(deviceUuid, makeString),
            KXN_STRING_SETTER(setDeviceName),
            KXN_GETTER(getDeviceName, makeString),
            Napi::PropertyDescriptor::Function(env, proto, "privateConfigs", [](const Napi::CallbackInfo& info) -> Napi::Value {
                return kxnUnwrapThis<KXNChatConfigs>(info.This())->PrivateConfigs(info);
            }),
            KXN_BOOL_SETTER(setDeleteMessageAsExitChatRoom),
            KXN_GETTER(getDeleteMessageAsExitChatRoom, makeBool),
            KXN_BOOL_SETTER(setUsingHttpsOnly),
            KXN_GETTER(getUsingHttpsOnly, makeBool),
            KXN_STRING_SETTER(setDnsURL),
            KXN_GETTER(getDnsURL, makeString),
            KXN_BOOL_SETTER(setTransferAttachments),
            KXN_GETTER(getTransferAttachments, makeBool),
            KXN_BOOL_SETTER(setAutoDownloadThumbnail),
            KXN_GETTER(getAutoDownloadThumbnail, makeBool),
    });
    KXNEnv::get(env).setConstructor(KXNClassId::ChatConfigs, cls);
    exports.Set(kClassName, cls);
    return exports;
}

KXNChatConfigs::KXNChatConfigs(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNChatConfigs>(info) {
    Napi::Env env = info.Env();
    kxnTag(env, info.This().As<Napi::Object>(), kClassRow);
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsString()) {
        throw Napi::Error::New(env, "Invalid params numbers.");
    }
    uint32_t deviceId = 0;
    if (info.Length() >= 4 && info[3].IsNumber()) deviceId = info[3].As<Napi::Number>().Uint32Value();
    std::string resourcePath = kxnString(info[0]);
    std::string workPath = kxnString(info[1]);
    std::string appKey = kxnString(info[2]);
    mConfigs = kxnGuard(env, [&] { return std::make_shared<KXChatConfigs>(resourcePath, workPath, appKey, deviceId); });
}

Napi::Value KXNChatConfigs::PrivateConfigs(const Napi::CallbackInfo& info) {
    if (!mConfigs) return info.Env().Undefined();
    Napi::Object object = KXNChatPrivateConfigs::NewInstance(info.Env());
    KXNChatPrivateConfigs::Unwrap(object)->setChatPrivateConfigs(mConfigs);
    return object;
}

}  // namespace kalvexo
