#ifndef KALVEXO_KXNKINDS_H
#define KALVEXO_KXNKINDS_H

#include <napi.h>

#include <cstdint>
#include <string>

#include "node/kxnutil.h"

namespace kalvexo {

// The value kinds that cross the boundary: test (the exact JavaScript type a setter takes), read
// (JavaScript to engine) and make (engine to JavaScript).
struct KXNText {
    static bool test(const Napi::Value& v) { return v.IsString(); }
    static std::string read(const Napi::Value& v) { return kxnString(v); }
    static Napi::Value make(Napi::Env env, const std::string& s) { return Napi::String::New(env, s); }
};

struct KXNBool {
    static bool test(const Napi::Value& v) { return v.IsBoolean(); }
    static bool read(const Napi::Value& v) { return v.As<Napi::Boolean>().Value(); }
    static Napi::Value make(Napi::Env env, bool b) { return Napi::Boolean::New(env, b); }
};

struct KXNDouble {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static double read(const Napi::Value& v) { return v.As<Napi::Number>().DoubleValue(); }
    static Napi::Value make(Napi::Env env, double d) { return Napi::Number::New(env, d); }
};

struct KXNInt32 {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static int32_t read(const Napi::Value& v) { return kxnInt32(v); }
    static Napi::Value make(Napi::Env env, int32_t i) { return Napi::Number::New(env, i); }
};

// 64-bit times and lengths: the host's integer conversion in, a double out.
struct KXNInt64 {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static int64_t read(const Napi::Value& v) { return v.As<Napi::Number>().Int64Value(); }
    static Napi::Value make(Napi::Env env, int64_t i) {
        return Napi::Number::New(env, static_cast<double>(i));
    }
};

// An enumeration set as a 32-bit integer and read back as a signed one.
template <typename E>
struct KXNEnum {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static E read(const Napi::Value& v) { return static_cast<E>(kxnInt32(v)); }
    static Napi::Value make(Napi::Env env, E e) { return Napi::Number::New(env, static_cast<int32_t>(e)); }
};

// An enumeration set as a 32-bit integer and read back as an unsigned one (body kinds, download
// states).
template <typename E>
struct KXNUnsignedEnum {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static E read(const Napi::Value& v) { return static_cast<E>(kxnInt32(v)); }
    static Napi::Value make(Napi::Env env, E e) {
        return Napi::Number::New(env, static_cast<uint32_t>(static_cast<int32_t>(e)));
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNKINDS_H
