#ifndef KALVEXO_KXNKINDS_H
#define KALVEXO_KXNKINDS_H

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "node/kxnutil.h"

namespace kalvexo {

// The value kinds that cross the boundary: test (the exact JavaScript type a setter takes),
// expected (that type, as an argument error says it), read (JavaScript to engine) and make
// (engine to JavaScript).
struct KXNText {
    static bool test(const Napi::Value& v) { return v.IsString(); }
    static const char* expected() { return "of type string"; }
    static std::string read(const Napi::Value& v) { return kxnString(v); }
    static Napi::Value make(Napi::Env env, const std::string& s) { return Napi::String::New(env, s); }
};

struct KXNBool {
    static bool test(const Napi::Value& v) { return v.IsBoolean(); }
    static const char* expected() { return "of type boolean"; }
    static bool read(const Napi::Value& v) { return v.As<Napi::Boolean>().Value(); }
    static Napi::Value make(Napi::Env env, bool b) { return Napi::Boolean::New(env, b); }
};

struct KXNDouble {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static const char* expected() { return "of type number"; }
    static double read(const Napi::Value& v) { return v.As<Napi::Number>().DoubleValue(); }
    static Napi::Value make(Napi::Env env, double d) { return Napi::Number::New(env, d); }
};

struct KXNInt32 {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static const char* expected() { return "of type number"; }
    static int32_t read(const Napi::Value& v) { return kxnInt32(v); }
    static Napi::Value make(Napi::Env env, int32_t i) { return Napi::Number::New(env, i); }
};

// 64-bit times and lengths: the host's integer conversion in, a double out.
struct KXNInt64 {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static const char* expected() { return "of type number"; }
    static int64_t read(const Napi::Value& v) { return v.As<Napi::Number>().Int64Value(); }
    static Napi::Value make(Napi::Env env, int64_t i) {
        return Napi::Number::New(env, static_cast<double>(i));
    }
};

// An enumeration set as a 32-bit integer and read back as a signed one.
template <typename E>
struct KXNEnum {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static const char* expected() { return "of type number"; }
    static E read(const Napi::Value& v) { return static_cast<E>(kxnInt32(v)); }
    static Napi::Value make(Napi::Env env, E e) { return Napi::Number::New(env, static_cast<int32_t>(e)); }
};

// An enumeration set as a 32-bit integer and read back as an unsigned one (body kinds, download
// states).
template <typename E>
struct KXNUnsignedEnum {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static const char* expected() { return "of type number"; }
    static E read(const Napi::Value& v) { return static_cast<E>(kxnInt32(v)); }
    static Napi::Value make(Napi::Env env, E e) {
        return Napi::Number::New(env, static_cast<uint32_t>(static_cast<int32_t>(e)));
    }
};

// The one reader of a method's optional arguments: info[index] read as Kind, or fallback when it
// is absent (not passed, or undefined). Of another kind, a synchronous form (no signature) lets
// the default stand; a twin, given its signature (see kxnAsyncArgs), throws a TypeError naming
// the argument.
template <typename Kind, typename T>
T kxnOptional(const Napi::CallbackInfo& info, std::size_t index, T fallback, const char* signature = nullptr) {
    if (info.Length() <= index || info[index].IsUndefined()) return fallback;
    const Napi::Value value = info[index];
    if (Kind::test(value)) return static_cast<T>(Kind::read(value));
    if (signature) throw kxnArgTypeError(info.Env(), kxnSignatureArgument(signature, index), Kind::expected(), value);
    return fallback;
}

}  // namespace kalvexo

#endif  // KALVEXO_KXNKINDS_H
