#include <napi.h>

#include "node/kxnclasses.h"
#include "node/kxnclient.h"
#include "node/kxnenv.h"
#include "node/message/kxnmessage.h"

namespace kalvexo {

namespace {

Napi::Value Hello(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), "hello kalvexo napi addon world!");
}

Napi::Value CreateKXClient(const Napi::CallbackInfo& info) {
    return KXNClient::NewInstance(info.Env(), info[0]);
}

Napi::Value CreateSendMessage(const Napi::CallbackInfo& info) {
    return KXNMessage::NewSendInstance(info.Env(), info[0], info[1], info[2], info[3]);
}

Napi::Value CreateReceiveMessage(const Napi::CallbackInfo& info) {
    return KXNMessage::NewRceiveInstance(info.Env(), info[0], info[1], info[2], info[3], info[4]);
}

}  // namespace

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    KXNEnv::init(env);
    exports.Set("hello", Napi::Function::New(env, Hello, "hello"));
    exports.Set("createKXClient", Napi::Function::New(env, CreateKXClient, "createKXClient"));
    exports.Set("createSendMessage", Napi::Function::New(env, CreateSendMessage, "createSendMessage"));
    exports.Set("createReceiveMessage", Napi::Function::New(env, CreateReceiveMessage, "createReceiveMessage"));
    kxnDefineClasses(env, exports);
    return exports;
}

}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
    return kalvexo::Init(env, exports);
}

}  // namespace

NODE_API_MODULE(kalvexo, InitModule)
