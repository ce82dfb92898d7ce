#ifndef KALVEXO_KXNCALLCONFIGS_H
#define KALVEXO_KXNCALLCONFIGS_H

#include <memory>

#include <napi.h>

#include "call/kxcallconfigs.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXCallConfigs": the call options record, shared (never copied) with the call manager, so a
// setter on an object whose record the manager holds changes what the next call reads.
class KXNCallConfigs : public Napi::ObjectWrap<KXNCallConfigs> {
public:
    static constexpr uint64_t kClassRow = 43;
    static constexpr const char* kClassName = "KXCallConfigs";
    static constexpr KXNClassId kClassId = KXNClassId::CallConfigs;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallConfigs(const Napi::CallbackInfo& info);

    // One more share of the record; empty when nothing is attached.
    std::shared_ptr<KXCallConfigs> getKXCallConfigs() const { return mConfigs; }
    // Holds configs in place of the former record; an empty pointer detaches.
    void setCallConfigs(std::shared_ptr<KXCallConfigs> configs) { mConfigs = std::move(configs); }

private:
    Napi::Value SetIsSendPushIfOffline(const Napi::CallbackInfo& info);
    Napi::Value GetIsSendPushIfOffline(const Napi::CallbackInfo& info);
    Napi::Value SetVideoResolution(const Napi::CallbackInfo& info);
    Napi::Value GetVideoResolutionWidth(const Napi::CallbackInfo& info);
    Napi::Value GetVideoResolutionHeight(const Napi::CallbackInfo& info);
    Napi::Value SetVideoKbps(const Napi::CallbackInfo& info);
    Napi::Value GetVideoKbps(const Napi::CallbackInfo& info);
    Napi::Value SetPingInterval(const Napi::CallbackInfo& info);
    Napi::Value GetPingInterval(const Napi::CallbackInfo& info);
    Napi::Value SetAudioKbps(const Napi::CallbackInfo& info);
    Napi::Value GetAudioKbps(const Napi::CallbackInfo& info);
    Napi::Value SetEnableCustomizeVideoData(const Napi::CallbackInfo& info);
    Napi::Value GetEnableCustomizeVideoData(const Napi::CallbackInfo& info);
    Napi::Value SetReportQuality(const Napi::CallbackInfo& info);
    Napi::Value GetReportQuality(const Napi::CallbackInfo& info);

    std::shared_ptr<KXCallConfigs> mConfigs = std::make_shared<KXCallConfigs>();
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLCONFIGS_H
