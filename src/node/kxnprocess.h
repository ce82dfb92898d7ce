#ifndef KALVEXO_KXNPROCESS_H
#define KALVEXO_KXNPROCESS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "node/kxnerror.h"
#include "node/kxnutil.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The shapes of the synchronous manager calls: check the arguments, call the bound engine
// operation at once on the JavaScript thread, convert its result. Wrong counts or primitive
// kinds answer undefined (or nothing) and call nothing; a wrong-class object throws a TypeError
// before the engine is called.

inline Napi::Value process_VecString_Param_Error_Func(const Napi::CallbackInfo& info,
                                                      const std::function<std::vector<std::string>(KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXError& error = kxnUnwrap<KXNError>(info[0])->getError();
    std::vector<std::string> list = kxnGuard(env, [&] { return func(error); });
    Napi::Array array = Napi::Array::New(env, list.size());
    for (size_t i = 0; i < list.size(); ++i) array.Set(static_cast<uint32_t>(i), Napi::String::New(env, list[i]));
    return array;
}

inline void process_Void_Param_String_KXError_Func(const Napi::CallbackInfo& info,
                                                   const std::function<void(const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsObject()) return;
    std::string text = kxnString(info[0]);
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    kxnGuard(env, [&] { func(text, error); });
}

inline void process_Void_Param_String_String_KXError_Func(
    const Napi::CallbackInfo& info, const std::function<void(const std::string&, const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) return;
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    kxnGuard(env, [&] { func(first, second, error); });
}

inline Napi::Value process_KXError_Param_String_String_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXError>(const std::string&, const std::string&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsString()) return env.Undefined();
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    Napi::Object result = KXNError::NewInstance(env);
    KXNError* wrapper = KXNError::Unwrap(result);
    wrapper->setError(kxnGuard(env, [&] { return func(first, second); }));
    return result;
}

}  // namespace kalvexo

#endif  // KALVEXO_KXNPROCESS_H
