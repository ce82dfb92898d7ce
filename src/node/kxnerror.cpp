/*
 * Gives JavaScript an error object with a code and a description, held in a KXError record that
 * the wrapper makes for itself. Engine results enter by value through setError, while getError and
 * shareError hand out that same record, so what the engine writes there shows in the script's next
 * read.
 */
#include "node/kxnerror.h"

#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNError::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            InstanceMethod("setErrorCode", &KXNError::SetErrorCode),
            kxnInstanceAccessor<KXNError, &KXNError::GetErrorCodeValue, &KXNError::SetErrorCodeValue>(
                "errorCode"),
            kxnInstanceAccessor<KXNError, &KXNError::GetDescription, &KXNError::SetDescription>(
                "description"),
        });
    KXNEnv::get(env).setConstructor(KXNClassId::Error, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNError::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::Error);
}

Napi::Object KXNError::NewFrom(Napi::Env env, const std::shared_ptr<KXError>& error) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setError(error);
    return object;
}

KXNError::KXNError(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNError>(info) {
    Napi::Env env = info.Env();
    kxnTag(env, info.This().As<Napi::Object>(), kClassRow);
    // Converted without a kind test: a failing conversion leaves 0 or "" and raises the host's error.
    if (info.Length() >= 2) {
        mError->code = info[0].ToNumber().Int32Value();
        mError->description = info[1].ToString().Utf8Value();
    } else if (info.Length() == 1) {
        // One argument goes through the record's own setErrorCode, while two or more write the
        // fields directly: new KXError(5, "x") stores 5 and "x" as they are.
        mError->setErrorCode(info[0].ToNumber().Int32Value(), "");
    }
}

void KXNError::setError(const std::shared_ptr<KXError>& error) {
    // The values are copied into the existing record, so shares handed out earlier by shareError
    // see them too.
    if (!error) return;
    mError->code = error->code;
    mError->description = error->description;
}

void KXNError::SetErrorCode(const Napi::CallbackInfo& info) {
    // Both arguments must fit or neither is stored: (5, 7) changes nothing and raises no error.
    if (info.Length() < 2 || !info[0].IsNumber() || !info[1].IsString()) return;
    mError->setErrorCode(kxnInt32(info[0]), kxnString(info[1]));
}

Napi::Value KXNError::GetErrorCodeValue(const Napi::CallbackInfo& info) {
    return Napi::Number::New(info.Env(), mError->code);
}

void KXNError::SetErrorCodeValue(const Napi::CallbackInfo&, const Napi::Value& value) {
    if (value.IsNumber()) mError->code = kxnInt32(value);
}

Napi::Value KXNError::GetDescription(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), mError->description);
}

void KXNError::SetDescription(const Napi::CallbackInfo&, const Napi::Value& value) {
    if (value.IsString()) mError->description = kxnString(value);
}

}  // namespace kalvexo
