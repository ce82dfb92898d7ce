#ifndef KALVEXO_KXNUTIL_H
#define KALVEXO_KXNUTIL_H

#include <cstdint>
#include <exception>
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
// expected class when value is an object of another class or a plain object.
template <typename T>
T* kxnUnwrap(Napi::Value value) {
    Napi::Env env = value.Env();
    if (!kxnHasTag(env, value, T::kClassRow)) {
        throw Napi::TypeError::New(env, std::string("expected a ") + T::kClassName + " object");
    }
    return T::Unwrap(value.As<Napi::Object>());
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
