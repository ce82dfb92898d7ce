#ifndef KALVEXO_KXNCALLSESSIONSTATISTICS_H
#define KALVEXO_KXNCALLSESSIONSTATISTICS_H

#include <memory>
#include <string>

#include <napi.h>

#include "call/kxcallsessionstatistics.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXCallSessionStatistics": one statistics record of a call, shared (never copied) with the
// call session that was given it or that handed it out. The record's own lock guards each field.
class KXNCallSessionStatistics : public Napi::ObjectWrap<KXNCallSessionStatistics> {
public:
    static constexpr uint64_t kClassRow = 40;
    static constexpr const char* kClassName = "KXCallSessionStatistics";
    static constexpr KXNClassId kClassId = KXNClassId::CallSessionStatistics;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallSessionStatistics(const Napi::CallbackInfo& info);

    // Holds statistics in place of the former record; an empty pointer detaches.
    void setCallSessionStat(std::shared_ptr<KXCallSessionStatistics> statistics) {
        mStatistics = std::move(statistics);
    }
    // One more share of the record; empty when nothing is attached.
    std::shared_ptr<KXCallSessionStatistics> getCallSessinonStat() const { return mStatistics; }

private:
    using Stats = KXCallSessionStatistics;
    template <void (Stats::*Set)(int32_t)>
    Napi::Value SetNumber(const Napi::CallbackInfo& info);
    template <int32_t (Stats::*Get)()>
    Napi::Value GetNumber(const Napi::CallbackInfo& info);
    template <void (Stats::*Set)(const std::string&)>
    Napi::Value SetText(const Napi::CallbackInfo& info);
    template <std::string (Stats::*Get)()>
    Napi::Value GetText(const Napi::CallbackInfo& info);

    std::shared_ptr<KXCallSessionStatistics> mStatistics = std::make_shared<KXCallSessionStatistics>();
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLSESSIONSTATISTICS_H
