#include "node/kxnclasses.h"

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

void kxnDefineClasses(Napi::Env env, Napi::Object exports) {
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
}

}  // namespace kalvexo
