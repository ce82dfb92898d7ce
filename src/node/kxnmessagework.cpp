#include "node/kxnmessagework.h"

#include "chat/kxchatmanager.h"
#include "model/message/kxmessage.h"
#include "node/kxncallback.h"

namespace kalvexo {

namespace {

uint64_t beginWork(const std::shared_ptr<KXNLoopHolds>& holds, KXNLoopHolds::Work kind, int reports) {
    return holds ? holds->begin(kind, reports) : 0;
}

}  // namespace

void kxnStartSend(Napi::Env env, KXChatManager* manager, const std::shared_ptr<KXNLoopHolds>& holds,
                  const std::shared_ptr<KXMessage>& message, bool resend) {
    KXNCallback::State* callback = message ? KXNCallback::stateFor(env, message->callback()) : nullptr;
    if (!manager->startSend(message, resend) || !callback) return;
    callback->expect(holds, beginWork(holds, KXNLoopHolds::Work::Send, 1), 1, message.get());
}

Napi::Value kxnStartSendAsync(Napi::Env env, KXChatManager* manager, const std::shared_ptr<KXNLoopHolds>& holds,
                              const std::shared_ptr<KXMessage>& message, Napi::Object messageObject) {
    KXNCallback::State* callback = KXNCallback::stateFor(env, message->callback());
    if (!callback) {
        std::shared_ptr<KXCallback> internal = KXNCallback::newInternal(env);
        callback = KXNCallback::stateFor(env, internal);
        message->setCallback(std::move(internal));
    }
    Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
    if (manager->startSend(message, false)) {
        callback->expect(holds, beginWork(holds, KXNLoopHolds::Work::Send, 1), 1, message.get());
        callback->await(message.get(), deferred, messageObject);
    } else if (!callback->await(message.get(), deferred, messageObject)) {
        deferred.Reject(Napi::Error::New(env, "the message is being sent already").Value());
    }
    return deferred.Promise();
}

void kxnStartDownload(Napi::Env env, KXChatManager* manager, const std::shared_ptr<KXNLoopHolds>& holds,
                      const std::shared_ptr<KXMessage>& message, bool thumbnail) {
    KXNCallback::State* callback = message ? KXNCallback::stateFor(env, message->callback()) : nullptr;
    const int bodies = message ? static_cast<int>(message->bodies().size()) : 0;
    if (!manager->startDownload(message, thumbnail) || !callback || bodies == 0) return;
    // Nothing to wait for: its reports (201) come at once.
    if (!holds || !holds->loggedIn()) return;
    callback->expect(holds, beginWork(holds, KXNLoopHolds::Work::Download, bodies), bodies, message.get());
}

std::shared_ptr<KXCallback> kxnTransferShare(KXNCallback* callback, const std::shared_ptr<KXNLoopHolds>& holds) {
    if (!holds) return callback->shareForEngine();
    return callback->shareForWork(holds, holds->begin(KXNLoopHolds::Work::Transfer));
}

}  // namespace kalvexo
