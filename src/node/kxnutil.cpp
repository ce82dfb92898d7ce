#include "node/kxnutil.h"

#include <cctype>
#include <cstddef>

namespace kalvexo {

namespace {

// Texts longer than this many characters are cut, as Node cuts them in its messages.
constexpr std::size_t kShownCharacters = 25;

std::string shownText(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == kShownCharacters) return text.substr(0, i) + "...";
    }
    return text;
}

// The name of value's constructor, or "" where it has none that is a text (a getter or a
// proxy that throws counts as none).
std::string constructorName(const Napi::Value& value) {
    try {
        Napi::Value constructor = value.As<Napi::Object>().Get("constructor");
        if (!constructor.IsFunction()) return std::string();
        Napi::Value name = constructor.As<Napi::Object>().Get("name");
        return name.IsString() ? kxnString(name) : std::string();
    } catch (const Napi::Error&) {
        return std::string();
    }
}

// What a message says it got, as Node's messages do.
std::string received(const Napi::Value& value) {
    switch (value.Type()) {
        case napi_undefined: return "Received undefined";
        case napi_null: return "Received null";
        case napi_boolean: return value.As<Napi::Boolean>().Value() ? "Received type boolean (true)" : "Received type boolean (false)";
        case napi_number: return "Received type number (" + value.ToString().Utf8Value() + ")";
        case napi_string: return "Received type string ('" + shownText(kxnString(value)) + "')";
        case napi_symbol: return "Received type symbol";
        case napi_bigint: return "Received type bigint (" + value.ToString().Utf8Value() + "n)";
        case napi_function: {
            std::string name;
            try {
                Napi::Value own = value.As<Napi::Object>().Get("name");
                if (own.IsString()) name = kxnString(own);
            } catch (const Napi::Error&) {
                // A throwing name getter: the function goes unnamed.
            }
            return name.empty() ? "Received function" : "Received function " + name;
        }
        default: {
            const std::string name = constructorName(value);
            return name.empty() ? "Received an object" : "Received an instance of " + name;
        }
    }
}

template <typename E>
E withCode(E error, const char* code) {
    error.Set("code", Napi::String::New(error.Env(), code));
    return error;
}

}  // namespace

Napi::TypeError kxnArgTypeError(Napi::Env env, const std::string& name, const std::string& expected,
                                const Napi::Value& value) {
    return withCode(Napi::TypeError::New(env, "The \"" + name + "\" argument must be " + expected + ". " + received(value)),
                    "ERR_INVALID_ARG_TYPE");
}

Napi::TypeError kxnArgValueError(Napi::Env env, const std::string& name, const std::string& reason,
                                 const Napi::Value& value) {
    return withCode(Napi::TypeError::New(env, "The argument '" + name + "' must " + reason + ". " + received(value)),
                    "ERR_INVALID_ARG_VALUE");
}

Napi::RangeError kxnArgRangeError(Napi::Env env, const std::string& name, const std::string& range,
                                  const Napi::Value& value) {
    const std::string got = value.IsNumber() ? "Received " + value.ToString().Utf8Value() : received(value);
    return withCode(Napi::RangeError::New(env, "The value of \"" + name + "\" is out of range. It must be " + range +
                                                   ". " + got),
                    "ERR_OUT_OF_RANGE");
}

Napi::TypeError kxnThisError(Napi::Env env, const char* className) {
    return withCode(Napi::TypeError::New(env, std::string("Value of \"this\" must be of type ") + className),
                    "ERR_INVALID_THIS");
}

std::string kxnSignatureArgument(const char* signature, std::size_t index) {
    const std::string text(signature);
    std::size_t begin = text.find('(');
    for (std::size_t i = 0; begin != std::string::npos && i < index; ++i) begin = text.find(',', begin + 1);
    if (begin != std::string::npos) begin = text.find_first_not_of(' ', begin + 1);
    const std::size_t end = begin == std::string::npos ? begin : text.find_first_of(",)", begin);
    if (end == std::string::npos || end == begin) return "argument " + std::to_string(index + 1);
    return text.substr(begin, end - begin);
}

std::string kxnArgumentName(const char* className) {
    const char* word = className;
    for (const char* c = className + 1; *c; ++c) {
        if (std::isupper(static_cast<unsigned char>(*c)) && std::islower(static_cast<unsigned char>(c[1]))) word = c;
    }
    std::string name(word);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace kalvexo
