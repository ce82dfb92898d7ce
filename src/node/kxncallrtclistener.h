#ifndef KALVEXO_KXNCALLRTCLISTENER_H
#define KALVEXO_KXNCALLRTCLISTENER_H

#include <memory>

#include <napi.h>

#include "call/kxcallrtclistener.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXCallRtcListener": how the application's media engine reports into one call session. Made
// by the RTC proxy for each createRtc request and attached there; one made with new stays
// detached and reports nothing. Each method calls the session on the JavaScript thread; the
// session queues the report, so a report from inside createRtc waits for nothing.
class KXNCallRtcListener : public Napi::ObjectWrap<KXNCallRtcListener> {
public:
    static constexpr uint64_t kClassRow = 45;
    static constexpr const char* kClassName = "KXCallRtcListener";
    static constexpr KXNClassId kClassId = KXNClassId::CallRtcListener;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallRtcListener(const Napi::CallbackInfo& info);

    // Holds listener (a share: the session lives at least as long as this object) in place of
    // the former one; an empty pointer detaches.
    void setCallRtcListener(std::shared_ptr<KXCallRtcListener> listener) { mListener = std::move(listener); }

private:
    template <void (KXCallRtcListener::*Report)(const std::string&)>
    Napi::Value ReportText(const Napi::CallbackInfo& info);
    template <void (KXCallRtcListener::*Report)()>
    Napi::Value ReportNothing(const Napi::CallbackInfo& info);
    Napi::Value OnReceiveError(const Napi::CallbackInfo& info);
    Napi::Value OnReceiveCallStatistics(const Napi::CallbackInfo& info);

    std::shared_ptr<KXCallRtcListener> mListener;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLRTCLISTENER_H
