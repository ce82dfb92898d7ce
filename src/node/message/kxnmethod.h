#ifndef KALVEXO_KXNMETHOD_H
#define KALVEXO_KXNMETHOD_H

#include <napi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "node/kxnenv.h"
#include "node/kxnkinds.h"
#include "node/kxnutil.h"

namespace kalvexo {

// Methods and accessors of the message and body classes. The host refuses a prototype method
// called on an object its class did not make ("Illegal invocation"), so a method unwraps its
// `this` at once; accessors carry no such check, so theirs checks the type tag first (the
// object-wrap facility would cast any wrapped object to the class) and a getter borrowed onto an
// object of another class throws a TypeError.

// Runs Method (a member function of T or of a base of T, or a function taking a T*) on the
// binding object of info.This().
template <typename T, auto Method, bool CheckTag>
napi_value kxnMethodEntry(napi_env rawEnv, napi_callback_info rawInfo) {
    try {
        Napi::CallbackInfo info(rawEnv, rawInfo);
        Napi::Env env = info.Env();
        T* self = CheckTag ? kxnUnwrapThis<T>(info.This()) : T::Unwrap(info.This().As<Napi::Object>());
        if (!self) throw kxnThisError(env, T::kClassName);
        return kxnGuard(env, [&]() -> napi_value {
            Napi::Value result = std::invoke(Method, self, info);
            return result.IsEmpty() ? env.Undefined() : result;
        });
    } catch (const Napi::Error& error) {
        error.ThrowAsJavaScriptException();
        return nullptr;
    }
}

// A prototype method with the host's default attributes.
template <typename T, auto Method>
napi_property_descriptor kxnMethod(const char* name) {
    return {name, nullptr, &kxnMethodEntry<T, Method, false>, nullptr, nullptr, nullptr, napi_default, nullptr};
}

// A prototype accessor; the setter reads the assigned value as info[0].
template <typename T, auto Getter, auto Setter>
napi_property_descriptor kxnAccessor(const char* name) {
    return {name,    nullptr,      nullptr, &kxnMethodEntry<T, Getter, true>, &kxnMethodEntry<T, Setter, true>,
            nullptr, napi_default, nullptr};
}

// Defines T's class from raw descriptors, keeps its constructor, exports it under its name.
template <typename T>
Napi::Object kxnDefineClass(Napi::Env env, Napi::Object exports,
                            const std::vector<napi_property_descriptor>& properties) {
    Napi::HandleScope scope(env);
    std::vector<Napi::ClassPropertyDescriptor<T>> list(properties.begin(), properties.end());
    Napi::Function cls = Napi::ObjectWrap<T>::DefineClass(env, T::kClassName, list);
    KXNEnv::get(env).setConstructor(T::kClassId, cls);
    exports.Set(T::kClassName, cls);
    return exports;
}

// Getter and setter entries over the engine object a binding object may hold (T::held() gives
// it, or null for an empty wrapper): a getter of an empty wrapper answers undefined; a setter does
// nothing unless it holds an object and argument 0 is of its kind.
template <typename T, typename Kind, auto Set>
Napi::Value kxnSetField(T* self, const Napi::CallbackInfo& info) {
    auto* object = self->held();
    if (object && info.Length() >= 1 && Kind::test(info[0])) (object->*Set)(Kind::read(info[0]));
    return info.Env().Undefined();
}

// The receiver of a field getter, the hottest call of the classes: it reads no arguments and sets
// no wait watch (a field read never waits), so it makes only the host calls it needs; the unwrap
// and the outcomes are those of kxnMethodEntry.
template <typename T>
T* kxnFieldReceiver(napi_env rawEnv, napi_callback_info rawInfo) {
    napi_value self = nullptr;
    NAPI_THROW_IF_FAILED(rawEnv, napi_get_cb_info(rawEnv, rawInfo, nullptr, nullptr, &self, nullptr), nullptr);
    T* wrapper = T::Unwrap(Napi::Object(rawEnv, self));
    if (!wrapper) throw kxnThisError(rawEnv, T::kClassName);
    return wrapper;
}

// Runs read(object) on the engine object of a field getter's receiver: undefined for an empty
// wrapper; no C++ exception crosses into the host.
template <typename T, typename Read>
napi_value kxnFieldGetterCall(napi_env rawEnv, napi_callback_info rawInfo, Read&& read) {
    Napi::Env env(rawEnv);
    try {
        auto* object = kxnFieldReceiver<T>(rawEnv, rawInfo)->held();
        if (!object) return env.Undefined();
        return read(env, *object);
    } catch (const Napi::Error& error) {
        error.ThrowAsJavaScriptException();
    } catch (const std::exception& error) {
        Napi::Error::New(env, error.what()).ThrowAsJavaScriptException();
    } catch (...) {
        Napi::Error::New(env, "unknown native error").ThrowAsJavaScriptException();
    }
    return nullptr;
}

template <typename T, typename Kind, auto Get>
napi_value kxnFieldGetterEntry(napi_env rawEnv, napi_callback_info rawInfo) {
    return kxnFieldGetterCall<T>(rawEnv, rawInfo, [](Napi::Env env, const auto& object) -> napi_value {
        return Kind::make(env, (object.*Get)());
    });
}

// A text field getter whose engine object copies a short text onto the stack under its lock
// (Copy: size_t (char* out, size_t room) const): the string is made from there, with no heap copy
// in between; a longer text comes through Get.
template <typename T, auto Copy, auto Get>
napi_value kxnTextFieldGetterEntry(napi_env rawEnv, napi_callback_info rawInfo) {
    return kxnFieldGetterCall<T>(rawEnv, rawInfo, [](Napi::Env env, const auto& object) -> napi_value {
        char room[64];
        const size_t size = (object.*Copy)(room, sizeof(room));
        if (size > sizeof(room)) return KXNText::make(env, (object.*Get)());
        napi_value text = nullptr;
        NAPI_THROW_IF_FAILED(env, napi_create_string_utf8(env, room, size, &text), nullptr);
        return text;
    });
}

// Field entries, named after the engine accessor they call.
#define KXN_FIELD_GETTER(T, Kind, Class, name)                                                           \
    napi_property_descriptor{#name,   nullptr, &kxnFieldGetterEntry<T, Kind, &Class::name>, nullptr, nullptr, \
                             nullptr, napi_default, nullptr}
#define KXN_FIELD_SETTER(T, Kind, Class, name) kxnMethod<T, &kxnSetField<T, Kind, &Class::name>>(#name)
// A text field with a copy onto the stack (Class::copy, beside Class::name).
#define KXN_TEXT_FIELD_GETTER(T, Class, name, copy)                                                          \
    napi_property_descriptor{#name,   nullptr, &kxnTextFieldGetterEntry<T, &Class::copy, &Class::name>, nullptr, \
                             nullptr, nullptr, napi_default, nullptr}

}  // namespace kalvexo

#endif  // KALVEXO_KXNMETHOD_H
