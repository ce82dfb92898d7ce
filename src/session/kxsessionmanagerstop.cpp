#include <future>

#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {
// Returns once the task running on the thread, and those queued before this one, have ended.
void drain(const std::shared_ptr<KXTaskQueue::KXTaskQueueThread>& thread) {
    if (!thread) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    thread->executeTask([done] { done->set_value(); });
    ended.wait();
}
}  // namespace

void KXSessionManager::stopBeforeDestroy() {
    {
        std::lock_guard<std::mutex> lock(mWorkMutex);
        mWorkClosed = true;
    }
    mReceiving.store(false);
    mReceiveLoop.fetch_add(1);
    cancelPendingLogin();
    // A connection task blocked on the link (a reconnect's connect, the receive loop) ends now.
    mChatClient->disconnect(protocol::kConnectionClosedBySession);
    notifyConnectResult(LOGGED_OUT);
    cancelReconnectschedule();
    clearTasksBeforeDestroy();
    {
        std::unique_lock<std::mutex> lock(mWorkMutex);
        mWorkIdle.wait(lock, [this] { return mWorkActive == 0; });
    }
    drain(mCallbackThread);
}

}  // namespace kalvexo
