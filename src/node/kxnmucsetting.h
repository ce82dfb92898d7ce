#ifndef KALVEXO_KXNMUCSETTING_H
#define KALVEXO_KXNMUCSETTING_H

#include <cstdint>
#include <memory>
#include <optional>

#include <napi.h>

#include "model/kxmucsetting.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXMucSetting": a group or chat-room setting. One handed out for a group or chat room shares
// that record's own setting, which guards its fields with its own lock, so changes made here
// while engine threads read it do not race. JavaScript thread only.
class KXNMucSetting : public Napi::ObjectWrap<KXNMucSetting> {
public:
    static constexpr uint64_t kClassRow = 29;
    static constexpr const char* kClassName = "KXMucSetting";
    static constexpr KXNClassId kClassId = KXNClassId::MucSetting;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNMucSetting(const Napi::CallbackInfo& info);

    // Shares setting (an empty pointer empties the object).
    void setSetting(std::shared_ptr<KXMucSetting> setting) { mSetting = std::move(setting); }
    // A copy of the setting for the engine; none when the object holds no setting.
    std::optional<KXMucSetting> getSetting() const;

private:
    void SetStyle(const Napi::CallbackInfo& info);
    Napi::Value Style(const Napi::CallbackInfo& info);
    void SetMaxUserCount(const Napi::CallbackInfo& info);
    Napi::Value MaxUserCount(const Napi::CallbackInfo& info);
    void SetInviteNeedConfirm(const Napi::CallbackInfo& info);
    Napi::Value InviteNeedConfirm(const Napi::CallbackInfo& info);
    void SetExtension(const Napi::CallbackInfo& info);
    Napi::Value Extension(const Napi::CallbackInfo& info);

    std::shared_ptr<KXMucSetting> mSetting;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNMUCSETTING_H
