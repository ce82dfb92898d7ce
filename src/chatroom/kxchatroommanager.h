#ifndef KALVEXO_KXCHATROOMMANAGER_H
#define KALVEXO_KXCHATROOMMANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/kxchatmanagerinterface.h"
#include "chatroom/kxchatroommanagerinterface.h"
#include "chatroom/kxchatroommanagerlistener.h"
#include "config/kxconfigmanager.h"
#include "kxstl.h"
#include "muc/kxmuccreator.h"
#include "muc/kxmucmanager.h"
#include "protocol/chatclient.h"
#include "protocol/handlers.h"
#include "protocol/mucbody.h"
#include "runtime/kxmanagerbase.h"
#include "runtime/kxtaskqueue.h"
#include "session/kxconnectionlistener.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace kalvexo {

// The chat-room manager: joining and leaving rooms, the joined rooms mirrored by the store's
// chat-room rows, the leave of every stored room at each login and of the pending leaves at each
// connection, room queries and administration over its own chat-room KXMucManager, and the
// server's room notifications turned into listener events.
//
// Owned by the facade, one per client. The interface operations run on the caller's thread and
// block on REST; onInit and onDestroy on the facade's thread; handleMUCOperation on the receive
// thread; onConnect on the callback thread; the start-up and reconnection leaves on
// "ChatroomTaskQueue"; listener events on the session's callback thread.
//
// Locks, in the order taken: mChatroomMutex (recursive; joins, the background leaves and
// onDestroy) before mStoreMutex (recursive; a change of the joined rooms together with its row,
// its conversation and the login it belongs to) before the containers' own locks (each KXMap and
// KXSet) and the store's. The list function runs with no container lock held.
//
// Every posted task carries the login it was posted for (mLoginEpoch, moved on by onInit and
// onDestroy) and does nothing for another one; the destructor closes mTaskGate and waits until no
// task of this manager runs.
class KXChatroomManager : public KXChatroomManagerInterface,
                          public KXManagerBase,
                          public protocol::MucEventHandler,
                          public KXConnectionListener,
                          public KXMucCreator {
public:
    using ListUpdateCallback = std::function<void(const std::vector<std::shared_ptr<KXChatroom>>&)>;

    static constexpr int64_t kMuteNotificationExpiry = 4638873600000LL;

    KXChatroomManager(std::shared_ptr<KXConfigManager> configManager,
                      std::shared_ptr<KXSessionManager> sessionManager, std::shared_ptr<KXDatabase> database,
                      KXChatManagerInterface* chatManager);
    ~KXChatroomManager() override;
    KXChatroomManager(const KXChatroomManager&) = delete;
    KXChatroomManager& operator=(const KXChatroomManager&) = delete;

    // ---- KXChatroomManagerInterface ---------------------------------------------------------------
    void addListener(KXChatroomManagerListener* listener) override;
    void removeListener(KXChatroomManagerListener* listener) override;
    void clearListeners() override;
    // The live object of the id, or a new one registered for it; never empty, no server call.
    std::shared_ptr<KXChatroom> chatroomWithId(const std::string& chatroomId) override;
    Chatrooms fetchAllChatrooms(KXError& error) override;
    std::shared_ptr<KXChatroom> createChatroom(const std::string& subject, const std::string& description,
                                               const std::string& welcomeMessage, const KXMucSetting& setting,
                                               const std::vector<std::string>& members,
                                               KXError& error) override;
    void destroyChatroom(const std::string& chatroomId, KXError& error) override;
    std::shared_ptr<KXChatroom> changeChatroomSubject(const std::string& chatroomId,
                                                      const std::string& subject, KXError& error) override;
    std::shared_ptr<KXChatroom> changeChatroomDescription(const std::string& chatroomId,
                                                          const std::string& description,
                                                          KXError& error) override;
    std::shared_ptr<KXChatroom> changeChatroomExtension(const std::string& chatroomId,
                                                        const std::string& extension,
                                                        KXError& error) override;
    std::shared_ptr<KXChatroom> fetchChatroomSpecification(const std::string& chatroomId, KXError& error,
                                                           bool fetchMembers) override;
    KXCursorResultRaw<std::string> fetchChatroomMembers(const std::string& chatroomId,
                                                        const std::string& cursor, int pageSize,
                                                        KXError& error) override;
    std::shared_ptr<KXChatroom> joinChatroom(const std::string& chatroomId, KXError& error) override;
    void leaveChatroom(const std::string& chatroomId, KXError& error) override;
    KXCursorResultRaw<std::shared_ptr<KXBaseObject>> fetchChatroomsWithCursor(const std::string& cursor,
                                                                              int pageSize,
                                                                              KXError& error) override;
    KXPageResultRaw<std::shared_ptr<KXBaseObject>> fetchChatroomsWithPage(int pageNum, int pageSize,
                                                                          KXError& error) override;
    std::shared_ptr<KXChatroom> joinedChatroomById(const std::string& chatroomId) override;
    std::shared_ptr<KXChatroom> transferChatroomOwner(const std::string& chatroomId,
                                                      const std::string& newOwner, KXError& error) override;
    std::shared_ptr<KXChatroom> addChatroomAdmin(const std::string& chatroomId, const std::string& admin,
                                                 KXError& error) override;
    std::shared_ptr<KXChatroom> removeChatroomAdmin(const std::string& chatroomId, const std::string& admin,
                                                    KXError& error) override;
    std::shared_ptr<KXChatroom> muteChatroomMembers(const std::string& chatroomId,
                                                    const std::vector<std::string>& members,
                                                    int64_t muteDuration, KXError& error) override;
    std::shared_ptr<KXChatroom> unmuteChatroomMembers(const std::string& chatroomId,
                                                      const std::vector<std::string>& members,
                                                      KXError& error) override;
    Mutes fetchChatroomMutes(const std::string& chatroomId, int pageNum, int pageSize,
                             KXError& error) override;
    std::shared_ptr<KXChatroom> removeChatroomMembers(const std::string& chatroomId,
                                                      const std::vector<std::string>& members,
                                                      KXError& error) override;
    std::shared_ptr<KXChatroom> blockChatroomMembers(const std::string& chatroomId,
                                                     const std::vector<std::string>& members,
                                                     KXError& error) override;
    std::shared_ptr<KXChatroom> unblockChatroomMembers(const std::string& chatroomId,
                                                       const std::vector<std::string>& members,
                                                       KXError& error) override;
    std::vector<std::string> fetchChatroomBans(const std::string& chatroomId, int pageNum, int pageSize,
                                               KXError& error) override;
    std::string fetchChatroomAnnouncement(const std::string& chatroomId, KXError& error) override;
    std::shared_ptr<KXChatroom> updateChatroomAnnouncement(const std::string& chatroomId,
                                                           const std::string& announcement,
                                                           KXError& error) override;

    // ---- the other bases ---------------------------------------------------------------------------
    // After a successful login: the start-up leave of every stored room.
    void onInit() override;
    // At logout, after the session has logged out: forgets the three maps (the rows stay) and
    // ends every task of the login.
    void onDestroy() override;
    std::shared_ptr<KXChatroom> createChatroomWithId(const std::string& chatroomId) override;
    void handleMUCOperation(const protocol::MUCBody& body) override;
    // Leaves the pending rooms on "ChatroomTaskQueue".
    void onConnect() override;
    void onDisconnect(std::shared_ptr<KXError> error) override;

    // Told the joined rooms, in id order, after each change; an empty function does nothing.
    void setChatroomListUpdateCallback(ListUpdateCallback callback);

    // ---- shared with the queries and the events ----------------------------------------------------
    // True when this call added the room (and stored and reported it). A row the store refuses is
    // logged and sets stored (when given) false; the room is joined all the same.
    bool insertMyChatroom(std::shared_ptr<KXChatroom> chatroom, bool* stored = nullptr);
    // True when this call removed the room (and deleted its row, and its conversation with the flag);
    // a refused row removal as for insertMyChatroom.
    bool removeMyChatroom(const std::string& chatroomId, bool deleteConversation, bool* stored = nullptr);
    void callbackMyChatroomListUpdate();
    bool shouldDeleteConversation();
    std::shared_ptr<KXChatroom> getChatroomWithSpecification(const std::string& chatroomId);
    std::shared_ptr<KXChatroom> getValidJoinedChatroomById(const std::string& chatroomId, KXError& error);

    // For tests: the rooms whose leave is not confirmed yet, the ids of the room-object cache (live
    // or not), and the request client.
    std::vector<std::string> pendingLeaveChatroomIds();
    std::vector<std::string> cachedChatroomIds();
    KXMucManager* mucManager() const { return mMucManager; }

    // Event members: each posts one task to the callback thread and returns.
    void callbackLeaveChatroom(const std::string& chatroomId, KXMuc::KXMucLeaveReason reason);
    void callbackMemberJoin(const std::string& chatroomId, const std::string& member);
    void callbackMemberLeave(const std::string& chatroomId, const std::string& member);
    void callbackAddMutes(const std::string& chatroomId, const std::vector<std::string>& members,
                          int64_t expire);
    void callbackRemoveMutes(const std::string& chatroomId, const std::vector<std::string>& members);
    void callbackAddAdmin(const std::string& chatroomId, const std::string& admin);
    void callbackRemoveAdmin(const std::string& chatroomId, const std::string& admin);
    void callbackAssignOwner(const std::string& chatroomId, const std::string& newOwner,
                             const std::string& oldOwner);
    void callbackUpdateAnnouncement(const std::string& chatroomId, const std::string& announcement);

private:
    // Counts the running tasks; closed by the destructor, which then waits for none to run. A task
    // counts itself in and then looks at open, the destructor closes and then looks at the count
    // (both sequentially consistent), so one of them sees the other. The last task out after the
    // close wakes the destructor under mutex, so the wake-up is never lost.
    struct TaskGate {
        std::atomic<bool> open{true};
        std::atomic<int> running{0};
        std::mutex mutex;
        std::condition_variable idle;

        void leave() {
            if (running.fetch_sub(1) == 1 && !open.load()) {
                std::lock_guard<std::mutex> lock(mutex);
                idle.notify_all();
            }
        }
    };
    using RoomMap = KXMap<std::string, std::shared_ptr<KXChatroom>>;

    void leaveAllJoinedChatrooms();
    void leavePendingChatrooms();
    void runStartupLeave(uint64_t epoch, const std::vector<std::shared_ptr<KXChatroom>>& chatrooms);
    void runReconnectionLeave(uint64_t epoch, const RoomMap::map_type& pending);
    // The owner rule: true when the options forbid owners to leave and the user owns the room.
    bool mustStayAsOwner(const std::shared_ptr<KXChatroom>& chatroom);
    // Runs work on the thread for the current login, unless the manager is going away. A template,
    // so an event costs the queue one allocation.
    template <typename Work>
    void post(KXTaskQueue::KXTaskQueueThread* thread, Work work);
    // One event on the callback thread: the room looked up, change (room), then event (listener,
    // room) for every listener.
    template <typename Change, typename Event>
    void postEvent(const std::string& chatroomId, Change change, Event event);
    bool insertMyChatroomFor(uint64_t epoch, std::shared_ptr<KXChatroom> chatroom, bool* stored = nullptr);
    std::shared_ptr<KXChatroom> getChatroomWithSpecificationFor(uint64_t epoch,
                                                                const std::string& chatroomId);
    std::shared_ptr<KXChatroom> fetchSpecificationFor(uint64_t epoch, const std::string& chatroomId,
                                                      KXError& error, bool fetchMembers);
    bool removeMyChatroomFor(uint64_t epoch, const std::string& chatroomId, bool deleteConversation,
                             bool* stored = nullptr);
    // The room's row deleted; a refusal is logged. False when refused.
    bool unstoreChatroom(const std::string& chatroomId);
    std::string loginUserName();

    // The 13.102 helpers.
    std::vector<std::string> removeLoginUserAndDuplicate(const std::vector<std::string>& names);
    std::shared_ptr<KXChatroom> changeChatroomAttribute(const std::string& chatroomId,
                                                        KXMucManager::MucAttributeType type,
                                                        const std::string& text, KXError& error);
    std::shared_ptr<KXChatroom> chatroomListOperation(const std::string& chatroomId,
                                                      KXMucManager::MucListOperationType type,
                                                      const std::vector<std::string>& names, KXError& error);
    std::shared_ptr<KXChatroom> chatroomRoleOperation(const std::string& chatroomId,
                                                      KXMucManager::MucRoleOperationType type,
                                                      const std::string& name, KXError& error);
    void clearReleasedChatrooms();
    // 201 or 300 (and false) when a list may not be asked for.
    bool checkListPreconditions(KXError& error);

    KXSet<KXChatroomManagerListener*> mListeners;
    const std::shared_ptr<KXConfigManager> mConfigManager;    // set once
    const std::shared_ptr<KXSessionManager> mSessionManager;  // set once
    std::unique_ptr<protocol::ChatClient>& mChatClient;       // the session's, set once
    const std::shared_ptr<KXDatabase> mDatabase;              // set once
    KXChatManagerInterface* const mChatManager;               // set once, not owned, may be null
    KXMucManager* mMucManager = nullptr;                      // owned, set once
    RoomMap mMyChatrooms;
    KXMap<std::string, std::weak_ptr<KXChatroom>> mAllChatrooms;
    RoomMap mPendingLeaveChatrooms;
    ListUpdateCallback mChatroomListUpdateCallback;                      // guarded by mCallbackMutex
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mCallbackThread;     // set once
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mChatroomTaskQueue;  // set once, released first
    std::recursive_mutex mChatroomMutex;

    std::recursive_mutex mStoreMutex;
    std::mutex mCallbackMutex;
    std::atomic<uint64_t> mLoginEpoch{0};  // written under mChatroomMutex and mStoreMutex
    const std::shared_ptr<TaskGate> mTaskGate = std::make_shared<TaskGate>();
};

template <typename Work>
void KXChatroomManager::post(KXTaskQueue::KXTaskQueueThread* thread, Work work) {
    if (!thread) return;
    const uint64_t epoch = mLoginEpoch.load();
    std::weak_ptr<TaskGate> weakGate = mTaskGate;
    thread->executeTask([this, weakGate = std::move(weakGate), epoch, work = std::move(work)]() mutable {
        std::shared_ptr<TaskGate> gate = weakGate.lock();
        if (!gate) return;
        gate->running.fetch_add(1);
        if (gate->open.load() && mLoginEpoch.load() == epoch) work();
        gate->leave();
    });
}

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATROOMMANAGER_H
