#include <napi.h>

#include "node/kxncall.h"
#include "node/kxncallback.h"
#include "node/kxnchatconfigs.h"
#include "node/kxnchatmanager.h"
#include "node/kxnchatroom.h"
#include "node/kxnchatroommanager.h"
#include "node/kxnchatroommanagerlistener.h"
#include "node/kxnclient.h"
#include "node/kxnconnectionlistener.h"
#include "node/kxncontactlistener.h"
#include "node/kxncontactmanager.h"
#include "node/kxnconversation.h"
#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "node/kxngroup.h"
#include "node/kxngroupmanager.h"
#include "node/kxngroupmanagerlistener.h"
#include "node/kxninfo.h"
#include "node/kxnlog.h"
#include "node/kxnmucsetting.h"
#include "node/kxnmucsharedfile.h"
#include "node/kxnmultideviceslistener.h"
#include "node/kxnresult.h"
#include "node/message/kxncmdmessagebody.h"
#include "node/message/kxnfilemessagebody.h"
#include "node/message/kxnlocationmessagebody.h"
#include "node/message/kxnmediasize.h"
#include "node/message/kxnmessage.h"
#include "node/message/kxnmessagebody.h"
#include "node/message/kxntextmessagebody.h"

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
    // The classes in their fixed order (those that exist so far).
    KXNMessageBody::Init(env, exports);
    KXNTextMessageBody::Init(env, exports);
    KXNLocationMessageBody::Init(env, exports);
    KXNFileMessageBody::Init(env, exports);
    KXNImageSize::Init(env, exports);
    KXNImageMessageBody::Init(env, exports);
    KXNVoiceMessageBody::Init(env, exports);
    KXNVideoSize::Init(env, exports);
    KXNVideoMessageBody::Init(env, exports);
    KXNCmdMessageBody::Init(env, exports);
    KXNMessage::Init(env, exports);
    KXNCallbackObserverHandle::Init(env, exports);
    KXNCallback::Init(env, exports);
    KXNChatPrivateConfigs::Init(env, exports);
    KXNChatConfigs::Init(env, exports);
    KXNError::Init(env, exports);
    KXNConnectionListener::Init(env, exports);
    KXNLoginInfo::Init(env, exports);
    KXNMultiDevicesListener::Init(env, exports);
    KXNDeviceInfo::Init(env, exports);
    KXNConversation::Init(env, exports);
    KXNContactListener::Init(env, exports);
    KXNContactManager::Init(env, exports);
    KXNChatManagerListener::Init(env, exports);
    KXNChatManager::Init(env, exports);
    KXNStringCursorResult::Init(env, exports);
    KXNCursorResult::Init(env, exports);
    KXNPageResult::Init(env, exports);
    KXNMucSetting::Init(env, exports);
    KXNMucSharedFile::Init(env, exports);
    KXNGroup::Init(env, exports);
    KXNGroupManagerListener::Init(env, exports);
    KXNGroupManager::Init(env, exports);
    KXNChatroom::Init(env, exports);
    KXNChatroomManagerListener::Init(env, exports);
    KXNChatroomManager::Init(env, exports);
    KXNClient::Init(env, exports);
    KXNLog::Init(env, exports);
    KXNCallSession::Init(env, exports);
    KXNCallSessionStatistics::Init(env, exports);
    KXNCallManager::Init(env, exports);
    KXNCallManagerListener::Init(env, exports);
    KXNCallConfigs::Init(env, exports);
    KXNCallConferenceListener::Init(env, exports);
    KXNCallRtcListener::Init(env, exports);
    KXNCallRtcProxyInterface::Init(env, exports);
    return exports;
}

}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
    return kalvexo::Init(env, exports);
}

}  // namespace

NODE_API_MODULE(kalvexo, InitModule)
