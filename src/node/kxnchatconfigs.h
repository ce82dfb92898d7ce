#ifndef KALVEXO_KXNCHATCONFIGS_H
#define KALVEXO_KXNCHATCONFIGS_H

#include <memory>

#include <napi.h>

#include "config/kxchatconfigs.h"

namespace kalvexo {

// "KXChatPrivateConfigs": a view on the private part of an options record. It holds a share of
// the record, so the view never outlives what it shows.
class KXNChatPrivateConfigs : public Napi::ObjectWrap<KXNChatPrivateConfigs> {
public:
    static constexpr uint64_t kClassRow = 14;
    static constexpr const char* kClassName = "KXChatPrivateConfigs";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNChatPrivateConfigs(const Napi::CallbackInfo& info);
    void setChatPrivateConfigs(std::shared_ptr<KXChatConfigs> owner);

private:
    KXChatPrivateConfigs* privateConfigs() const { return mOwner ? mOwner->privateConfigs() : nullptr; }

    Napi::Value GetEnableDns(const Napi::CallbackInfo& info);
    void SetEnableDns(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetChatServer(const Napi::CallbackInfo& info);
    void SetChatServer(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetChatPort(const Napi::CallbackInfo& info);
    void SetChatPort(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetRestServer(const Napi::CallbackInfo& info);
    void SetRestServer(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetResolverServer(const Napi::CallbackInfo& info);
    void SetResolverServer(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetChatDomain(const Napi::CallbackInfo& info);
    void SetChatDomain(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetGroupDomain(const Napi::CallbackInfo& info);
    void SetGroupDomain(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<KXChatConfigs> mOwner;
};

// "KXChatConfigs": the options record the application builds and the client shares.
class KXNChatConfigs : public Napi::ObjectWrap<KXNChatConfigs> {
public:
    static constexpr uint64_t kClassRow = 15;
    static constexpr const char* kClassName = "KXChatConfigs";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    explicit KXNChatConfigs(const Napi::CallbackInfo& info);
    std::shared_ptr<KXChatConfigs> getKXChatConfigs() const { return mConfigs; }

private:
    Napi::Value PrivateConfigs(const Napi::CallbackInfo& info);

    std::shared_ptr<KXChatConfigs> mConfigs;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATCONFIGS_H
