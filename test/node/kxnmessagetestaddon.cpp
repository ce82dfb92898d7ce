// A test add-on around the message and body bindings: hands engine messages to JavaScript the way
// the other bindings do (an empty "KXMessage" plus setMessage), with what only the engine makes
// (attributes of the types JavaScript cannot set, bodies of a class their kind does not name).
#include <napi.h>

#include <memory>
#include <string>
#include <vector>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "node/kxnclasses.h"
#include "node/kxnenv.h"
#include "node/message/kxnmessage.h"

namespace kalvexo {
namespace {

Napi::Object handOut(Napi::Env env, std::shared_ptr<KXMessage> message) {
    Napi::Object object = KXNMessage::NewInstance(env);
    KXNMessage::Unwrap(object)->setMessage(std::move(message));
    return object;
}

// A received message with one attribute of each engine type, keyed by the type's name.
Napi::Value ReceivedWithEveryAttributeType(const Napi::CallbackInfo& info) {
    auto message = KXMessage::createReceiveMessage("alice", "bob", std::make_shared<KXTextMessageBody>("hi"),
                                                   KXMessage::SINGLE, "r-1");
    message->setAttribute("bool", true);
    message->setAttribute("double", 2.5);
    message->setAttribute("float", 1.5f);
    message->setAttribute("int", 7);
    message->setAttribute("int64", static_cast<long long>(1) << 40);
    message->setAttribute("json", KXJsonString("{\"a\":1}"));
    message->setAttribute("string", std::string("s"));
    message->setAttribute("uint", 8u);
    return handOut(info.Env(), message);
}

// A message whose second body is a plain file body under the kind of a text: the engine made it,
// no JavaScript constructor can.
Napi::Value WithMismatchedBody(const Napi::CallbackInfo& info) {
    auto message = KXMessage::createSendMessage("alice", "bob", std::make_shared<KXTextMessageBody>("first"),
                                                KXMessage::SINGLE);
    message->addBody(std::make_shared<KXFileMessageBody>("/tmp/x", KXMessageBody::TEXT));
    message->addBody(std::make_shared<KXTextMessageBody>("third"));
    return handOut(info.Env(), message);
}

// Attaches an empty reference to a "KXMessage" object.
Napi::Value Detach(const Napi::CallbackInfo& info) {
    kxnUnwrap<KXNMessage>(info[0])->setMessage(nullptr);
    return info.Env().Undefined();
}

// The engine message of a "KXMessage" object, handed out again in a new object.
Napi::Value HandOutAgain(const Napi::CallbackInfo& info) {
    return handOut(info.Env(), kxnUnwrap<KXNMessage>(info[0])->getMessage());
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    KXNEnv::init(env);
    kxnDefineClasses(env, exports);
    exports.Set("receivedWithEveryAttributeType",
                Napi::Function::New(env, ReceivedWithEveryAttributeType, "receivedWithEveryAttributeType"));
    exports.Set("withMismatchedBody", Napi::Function::New(env, WithMismatchedBody, "withMismatchedBody"));
    exports.Set("detach", Napi::Function::New(env, Detach, "detach"));
    exports.Set("handOutAgain", Napi::Function::New(env, HandOutAgain, "handOutAgain"));
    return exports;
}

}  // namespace
}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) { return kalvexo::Init(env, exports); }

}  // namespace

NODE_API_MODULE(kalvexo_message_test, InitModule)
