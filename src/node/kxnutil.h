#ifndef KALVEXO_KXNUTIL_H
#define KALVEXO_KXNUTIL_H

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <napi.h>

#include "runtime/kxwaitabort.h"

namespace kalvexo {

// The conventions every binding entry follows: wrong primitive kinds answer undefined without
// an error; an object of the wrong class throws a TypeError naming the expected class; no C++
// exception of the engine crosses into Node-API.

// Runs body and turns an engine exception into a JavaScript Error (a Napi::Error passes as is).
// Every engine call from JavaScript goes through here, so its waits watch for the end of this
// thread (the environment's check, KXNTerminationCheck).
template <typename Body>
auto kxnGuard(Napi::Env env, Body&& body) -> decltype(body()) {
    KXWaitAbort::Watch watch;
    try {
        return body();
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& error) {
        throw Napi::Error::New(env, error.what());
    } catch (...) {
        throw Napi::Error::New(env, "unknown native error");
    }
}

// The add-on's argument errors, made only here and shaped as Node's own: the message names the
// argument (or "this"), says what it must be and what it got, and `code` carries Node's code
// (ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE, ERR_INVALID_THIS).
// expected reads on from "must be ": "of type string", "an instance of KXError".
Napi::TypeError kxnArgTypeError(Napi::Env env, const std::string& name, const std::string& expected,
                                const Napi::Value& received);
// A value of the right type that the method cannot use (a wrapper holding nothing); reason reads
// on from "must ": "hold a message".
Napi::TypeError kxnArgValueError(Napi::Env env, const std::string& name, const std::string& reason,
                                 const Napi::Value& received);
// A number outside its range; range reads on from "It must be ": "an integer >= 1".
Napi::RangeError kxnArgRangeError(Napi::Env env, const std::string& name, const std::string& range,
                                  const Napi::Value& received);
// A receiver that is not an object of className.
Napi::TypeError kxnThisError(Napi::Env env, const char* className);

// The name of argument index in a method's signature, its JavaScript name and parameter names
// ("leaveGroupAsync(groupId)": "groupId"); "argument <n>" past its last.
std::string kxnSignatureArgument(const char* signature, std::size_t index);

// The name an argument of a binding class goes by: the last word of the class name in lower
// case ("KXError": "error", "KXChatManagerListener": "listener", "KXMucSetting": "setting").
std::string kxnArgumentName(const char* className);

// The type tag of a binding class: a fixed prefix and the class's row number.
inline napi_type_tag kxnTypeTag(uint64_t row) {
    return napi_type_tag{0x6b616c7665786f00ULL, row};
}

// Tags a freshly constructed binding object with its class's tag.
inline void kxnTag(Napi::Env env, Napi::Object object, uint64_t row) {
    napi_type_tag tag = kxnTypeTag(row);
    NAPI_THROW_IF_FAILED_VOID(env, napi_type_tag_object(env, object, &tag));
}

inline bool kxnHasTag(Napi::Env env, Napi::Value value, uint64_t row) {
    if (!value.IsObject()) return false;
    napi_type_tag tag = kxnTypeTag(row);
    bool result = false;
    if (napi_check_object_type_tag(env, value, &tag, &result) != napi_ok) return false;
    return result;
}

// The binding object of value, which has passed the object test; throws a TypeError naming the
// argument and the expected class when value is an object of another class or a plain object.
// Without a name the argument goes by its class's (kxnArgumentName).
template <typename T>
T* kxnUnwrap(Napi::Value value, const char* name = nullptr) {
    Napi::Env env = value.Env();
    if (!kxnHasTag(env, value, T::kClassRow)) {
        throw kxnArgTypeError(env, name ? std::string(name) : kxnArgumentName(T::kClassName),
                              std::string("an instance of ") + T::kClassName, value);
    }
    return T::Unwrap(value.As<Napi::Object>());
}

// The binding object a method or accessor was called on.
template <typename T>
T* kxnUnwrapThis(Napi::Value self) {
    Napi::Env env = self.Env();
    if (!kxnHasTag(env, self, T::kClassRow)) throw kxnThisError(env, T::kClassName);
    return T::Unwrap(self.As<Napi::Object>());
}

// A prototype accessor over members in the object-wrap form (Get: Napi::Value(const
// Napi::CallbackInfo&), Set: void(const Napi::CallbackInfo&, const Napi::Value&)). The host
// refuses a prototype method called on an object its class did not make ("Illegal invocation")
// but checks no accessor's receiver, and the object-wrap facility would cast any wrapped object to
// T: these entries check T's type tag first, so an accessor borrowed onto another class's object,
// a prototype or a plain object throws a TypeError and changes nothing.
template <typename T, auto Get>
napi_value kxnGetterEntry(napi_env rawEnv, napi_callback_info rawInfo) {
    try {
        Napi::CallbackInfo info(rawEnv, rawInfo);
        return std::invoke(Get, kxnUnwrapThis<T>(info.This()), info);
    } catch (const Napi::Error& error) {
        error.ThrowAsJavaScriptException();
        return nullptr;
    }
}

template <typename T, auto Set>
napi_value kxnSetterEntry(napi_env rawEnv, napi_callback_info rawInfo) {
    try {
        Napi::CallbackInfo info(rawEnv, rawInfo);
        std::invoke(Set, kxnUnwrapThis<T>(info.This()), info, info[0]);
        return nullptr;
    } catch (const Napi::Error& error) {
        error.ThrowAsJavaScriptException();
        return nullptr;
    }
}

template <typename T, auto Get, auto Set>
Napi::ClassPropertyDescriptor<T> kxnInstanceAccessor(const char* name) {
    napi_property_descriptor descriptor = napi_property_descriptor();
    descriptor.utf8name = name;
    descriptor.getter = &kxnGetterEntry<T, Get>;
    descriptor.setter = &kxnSetterEntry<T, Set>;
    descriptor.attributes = napi_default;
    return descriptor;
}

// Texts, read as UTF-8.
inline std::string kxnString(Napi::Value value) {
    return value.As<Napi::String>().Utf8Value();
}

// Numbers read as signed 32-bit integers by the host's conversion.
inline int32_t kxnInt32(Napi::Value value) {
    return value.As<Napi::Number>().Int32Value();
}

// An array read element by element, each converted as JavaScript's String() does. Every
// element is converted before anything else happens: a conversion that throws leaves its
// exception pending (as a Napi::Error) and the caller stops.
inline std::vector<std::string> kxnStringList(Napi::Value value) {
    Napi::Array array = value.As<Napi::Array>();
    std::vector<std::string> list;
    list.reserve(array.Length());
    for (uint32_t i = 0; i < array.Length(); ++i) {
        list.push_back(array.Get(i).ToString().Utf8Value());
    }
    return list;
}

// An array holding make(item) for each item, in order.
template <typename Items, typename Make>
Napi::Array kxnArray(Napi::Env env, const Items& items, Make&& make) {
    Napi::Array array = Napi::Array::New(env, items.size());
    uint32_t index = 0;
    for (const auto& item : items) array.Set(index++, Napi::Value(make(item)));
    return array;
}

// Texts. Elements go in as Napi::Value: the Set overload for a Napi::String reads it back into a
// std::string and makes a second string from that.
inline Napi::Array kxnStrings(Napi::Env env, const std::vector<std::string>& list) {
    return kxnArray(env, list, [env](const std::string& text) { return Napi::String::New(env, text); });
}

}  // namespace kalvexo

#endif  // KALVEXO_KXNUTIL_H
