#include <napi.h>

namespace {

Napi::Value Hello(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), "hello kalvexo napi addon world!");
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("hello", Napi::Function::New(env, Hello, "hello"));
  return exports;
}

}  // namespace

NODE_API_MODULE(kalvexo, Init)
