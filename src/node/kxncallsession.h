#ifndef KALVEXO_KXNCALLSESSION_H
#define KALVEXO_KXNCALLSESSION_H

#include <memory>

#include <napi.h>

#include "call/kxcallsession.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXCallSession": the application's handle of one call. Holds a share of the engine session,
// so the call stays readable after it ended; several objects may share one session.
class KXNCallSession : public Napi::ObjectWrap<KXNCallSession> {
public:
    static constexpr uint64_t kClassRow = 39;
    static constexpr const char* kClassName = "KXCallSession";
    static constexpr KXNClassId kClassId = KXNClassId::CallSession;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);
    // A new object holding session (not attached when it is empty).
    static Napi::Object NewFrom(Napi::Env env, std::shared_ptr<KXCallSession> session);

    explicit KXNCallSession(const Napi::CallbackInfo& info);

    void setCallSessionPtr(std::shared_ptr<KXCallSession> session) { mSession = std::move(session); }
    const std::shared_ptr<KXCallSession>& callSession() const { return mSession; }

private:
    Napi::Value GetCallId(const Napi::CallbackInfo& info);
    Napi::Value GetLocalName(const Napi::CallbackInfo& info);
    Napi::Value GetType(const Napi::CallbackInfo& info);
    Napi::Value GetRemoteName(const Napi::CallbackInfo& info);
    Napi::Value GetIsCaller(const Napi::CallbackInfo& info);
    Napi::Value GetStatus(const Napi::CallbackInfo& info);
    Napi::Value GetStatistics(const Napi::CallbackInfo& info);
    Napi::Value Update(const Napi::CallbackInfo& info);
    Napi::Value SwitchCamera(const Napi::CallbackInfo& info);
    Napi::Value EnableQualityChecker(const Napi::CallbackInfo& info);
    Napi::Value GetExt(const Napi::CallbackInfo& info);

    std::shared_ptr<KXCallSession> mSession;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLSESSION_H
