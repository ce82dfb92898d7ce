#ifndef KALVEXO_KXNMESSAGEWORK_H
#define KALVEXO_KXNMESSAGEWORK_H

#include <memory>

#include <napi.h>

#include "node/kxnloopholds.h"

namespace kalvexo {

class KXCallback;
class KXChatManager;
class KXMessage;
class KXNCallback;

// The chat manager's operations on a message that report through the message's "KXCallback": each
// one the engine took keeps the client's loop held (holds; null for none) until its reports were
// delivered, and a send's Promise waits for its report. One the engine dropped without a report
// holds nothing. A message without a callback of this environment reports to the listeners
// only, and its operation holds nothing. JavaScript thread.
void kxnStartSend(Napi::Env env, KXChatManager* manager, const std::shared_ptr<KXNLoopHolds>& holds,
                  const std::shared_ptr<KXMessage>& message, bool resend);

// The same, answering a Promise that resolves with messageObject once the server has the message
// and rejects with the report's error; a message without a callback is given one of the add-on's
// own (the listeners see its reports as before). A send dropped as a duplicate waits for the one
// under way through the same callback, and is rejected when there is none.
Napi::Value kxnStartSendAsync(Napi::Env env, KXChatManager* manager, const std::shared_ptr<KXNLoopHolds>& holds,
                              const std::shared_ptr<KXMessage>& message, Napi::Object messageObject);

// A download of the message's attachments (thumbnail: of its thumbnails); one report per body,
// also when a logout ends it (201). Asked for while logged out, it holds nothing.
void kxnStartDownload(Napi::Env env, KXChatManager* manager, const std::shared_ptr<KXNLoopHolds>& holds,
                      const std::shared_ptr<KXMessage>& message, bool thumbnail);

// The share of callback for a shared-file transfer: the transfer keeps the loop held until the
// engine let go of the share, after its last report.
std::shared_ptr<KXCallback> kxnTransferShare(KXNCallback* callback, const std::shared_ptr<KXNLoopHolds>& holds);

}  // namespace kalvexo

#endif  // KALVEXO_KXNMESSAGEWORK_H
