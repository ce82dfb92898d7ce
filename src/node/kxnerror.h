#ifndef KALVEXO_KXNERROR_H
#define KALVEXO_KXNERROR_H

#include <memory>

#include <napi.h>

#include "runtime/kxerror.h"

namespace kalvexo {

// "KXError": an engine error of its own, the result of failed operations and the out-parameter
// that binding methods fill.
class KXNError : public Napi::ObjectWrap<KXNError> {
public:
    static constexpr uint64_t kClassRow = 16;
    static constexpr const char* kClassName = "KXError";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);
    // A new "KXError" with the code and description of error (or the defaults when it is empty).
    static Napi::Object NewFrom(Napi::Env env, const std::shared_ptr<KXError>& error);

    explicit KXNError(const Napi::CallbackInfo& info);

    void setError(const std::shared_ptr<KXError>& error);
    KXError& getError() { return *mError; }
    // A share of the record itself (no copy), for an engine operation that keeps it.
    std::shared_ptr<KXError> shareError() const { return mError; }

private:
    void SetErrorCode(const Napi::CallbackInfo& info);
    Napi::Value GetErrorCodeValue(const Napi::CallbackInfo& info);
    void SetErrorCodeValue(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetDescription(const Napi::CallbackInfo& info);
    void SetDescription(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<KXError> mError = std::make_shared<KXError>();
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNERROR_H
