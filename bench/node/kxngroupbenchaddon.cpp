// The add-on's bench module, group part: "KXGroup" of the real add-on beside the plain Node-API
// form of the same work, driven and timed by bench/node/group-bench.js. Never loaded by the tests.
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "bench/node/kxnbench.h"
#include "model/kxgroup.h"
#include "model/kxmucprivate.h"
#include "node/kxnenv.h"
#include "node/kxngroup.h"
#include "node/kxnmucsetting.h"
#include "node/kxnmucsharedfile.h"

namespace kalvexo {

namespace {

std::vector<std::string> memberNames(uint32_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) names.push_back("member" + std::to_string(100000 + i));
    return names;
}

uint32_t countOf(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsNumber()) throw Napi::TypeError::New(info.Env(), "expected a count");
    return info[0].As<Napi::Number>().Uint32Value();
}

// A "KXGroup" object over a group record of count members.
Napi::Value GroupOf(const Napi::CallbackInfo& info) {
    auto group = std::make_shared<KXGroup>("bench-group");
    group->mucPrivate()->addMembers(memberNames(countOf(info)));
    return KXNGroup::NewFrom(info.Env(), group);
}

// The plain form: an object whose members() builds the array of the same names from a vector
// with bare Node-API calls.
struct PlainNames {
    std::vector<std::string> names;
};

napi_value PlainMembers(napi_env env, napi_callback_info info) {
    void* data = nullptr;
    napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data);
    const auto* plain = static_cast<const PlainNames*>(data);
    napi_value array;
    napi_create_array_with_length(env, plain->names.size(), &array);
    for (size_t i = 0; i < plain->names.size(); ++i) {
        napi_value text;
        napi_create_string_utf8(env, plain->names[i].data(), plain->names[i].size(), &text);
        napi_set_element(env, array, static_cast<uint32_t>(i), text);
    }
    return array;
}

Napi::Value PlainOf(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    auto* plain = new PlainNames{memberNames(countOf(info))};
    napi_value function;
    NAPI_THROW_IF_FAILED(env, napi_create_function(env, "members", NAPI_AUTO_LENGTH, PlainMembers, plain, &function),
                         Napi::Value());
    Napi::Object object = Napi::Object::New(env);
    object.Set("members", Napi::Value(env, function));
    object.AddFinalizer([](Napi::Env, PlainNames* names) { delete names; }, plain);
    return object;
}

}  // namespace

void kxnBenchGroups(Napi::Env env, Napi::Object exports) {
    exports.Set("group", Napi::Function::New(env, GroupOf, "group"));
    exports.Set("plain", Napi::Function::New(env, PlainOf, "plain"));
}

}  // namespace kalvexo

