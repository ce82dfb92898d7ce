#ifndef KALVEXO_KXGROUPMANAGER_H
#define KALVEXO_KXGROUPMANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanagerinterface.h"
#include "chat/kxgroupfacts.h"
#include "config/kxconfigmanager.h"
#include "contact/kxmultidevicescallbackinterface.h"
#include "contact/kxmultideviceslistener.h"
#include "group/kxgroupmanagerinterface.h"
#include "group/kxgroupmanagerlistener.h"
#include "kxstl.h"
#include "model/kxgroup.h"
#include "muc/kxmuccreator.h"
#include "muc/kxmucmanager.h"
#include "protocol/handlers.h"
#include "protocol/mucbody.h"
#include "runtime/kxerror.h"
#include "runtime/kxmanagerbase.h"
#include "runtime/kxtaskqueue.h"
#include "session/kxconnectionlistener.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace kalvexo {

// The single owner of the current user's groups: one shared KXGroup per id (mAllGroups, weak),
// the joined-group cache mirrored by the store's group rows (mMyGroups), the group operations
// over its own KXMucManager, the server's group notifications, other devices' group changes and
// the group events. Built by the facade and living across logins.
//
// Threads: the caller's (every public operation, synchronously), the protocol client's receive
// thread (handleMUCOperation, handleMultiDevicesGroupEvent, the chat manager's insertMyGroup) and
// the session's callback thread (every event task, in posting order).
//
// Locks, in this order: mMyGroups, the database, mAllGroups, a record. A cache change and its row
// write are one step under mMyGroups, and only the call whose change took effect writes and posts;
// the chat manager and the listeners are called with none of them held. mListeners is held
// through an event's walk (over a copy, so a listener may add or remove listeners). mMutex guards
// mMultiDevicesCallback. A posted task carries the login it was posted for (mTasks) and does
// nothing once that login ended or the manager is gone; the destructor waits for a running one.
class KXGroupManager : public KXGroupManagerInterface,
                       public KXGroupFacts,
                       public KXManagerBase,
                       public protocol::MucEventHandler,
                       public KXConnectionListener,
                       public KXMucCreator,
                       public protocol::MultiDevicesEventHandler {
public:
    // The mute end of members muted through a notification: 2116-12-31 16:00:00 UTC.
    static constexpr long long kNotificationMuteExpiry = 4638873600000LL;
    static constexpr int kAllMyGroupsPageSize = 200;
    static constexpr int kSpecificationMembersPageSize = 200;
    // After a details read the service did not answer (a time-out or connection error), the
    // events of groups not held go this long with what is known instead of reading again.
    static constexpr int64_t kDefaultUnansweredDetailsPauseMs = 30000;

    KXGroupManager(std::shared_ptr<KXConfigManager> configManager, std::shared_ptr<KXSessionManager> sessionManager,
                   std::shared_ptr<KXDatabase> database, KXChatManagerInterface* chatManager);
    ~KXGroupManager() override;
    KXGroupManager(const KXGroupManager&) = delete;
    KXGroupManager& operator=(const KXGroupManager&) = delete;

    // ---- listeners and records ---------------------------------------------------------------------
    void addListener(KXGroupManagerListener* listener) override;
    void removeListener(KXGroupManagerListener* listener) override;
    void clearListeners() override;
    std::shared_ptr<KXGroup> groupWithId(const std::string& groupId) override;

    // ---- lists ---------------------------------------------------------------------------------------
    Groups allMyGroups(KXError& error) override;
    Groups loadAllMyGroupsFromDB() override;
    // All pages of 200; stored in one transaction before the cache changes (3 when that fails).
    // A page holding only ids already read ends it with 303, nothing changed.
    Groups fetchAllMyGroups(KXError& error) override;
    // One page of the joined list, not stored: the first (of a size above 0) replaces the list
    // held, also one not read since the login; a later page adds to it.
    Groups fetchAllMyGroupsWithPage(int pageNum, int pageSize, KXError& error) override;
    KXCursorResultRaw<std::shared_ptr<KXBaseObject>> fetchPublicGroupsWithCursor(const std::string& cursor,
                                                                                int pageSize,
                                                                                KXError& error) override;
    KXPageResultRaw<std::shared_ptr<KXBaseObject>> fetchPublicGroupsWithPage(int pageNum, int pageSize,
                                                                            KXError& error) override;

    // ---- membership ------------------------------------------------------------------------------------
    std::shared_ptr<KXGroup> createGroup(const std::string& subject, const std::string& description,
                                         const std::string& welcomeMessage, const KXMucSetting& setting,
                                         const std::vector<std::string>& members, KXError& error) override;
    std::shared_ptr<KXGroup> joinPublicGroup(const std::string& groupId, KXError& error) override;
    std::shared_ptr<KXGroup> applyJoinPublicGroup(const std::string& groupId, const std::string& nickname,
                                                  const std::string& message, KXError& error) override;
    void leaveGroup(const std::string& groupId, KXError& error) override;
    void destroyGroup(const std::string& groupId, KXError& error) override;
    std::shared_ptr<KXGroup> acceptJoinGroupApplication(const std::string& groupId, const std::string& user,
                                                        KXError& error) override;
    std::shared_ptr<KXGroup> declineJoinGroupApplication(const std::string& groupId, const std::string& user,
                                                         const std::string& reason, KXError& error) override;
    std::shared_ptr<KXGroup> acceptInvitationFromGroup(const std::string& groupId, const std::string& inviter,
                                                       KXError& error) override;
    void declineInvitationFromGroup(const std::string& groupId, const std::string& inviter,
                                    const std::string& reason, KXError& error) override;

    // ---- changes ----------------------------------------------------------------------------------------
    std::shared_ptr<KXGroup> addGroupMembers(const std::string& groupId, const std::vector<std::string>& members,
                                             const std::string& welcomeMessage, KXError& error) override;
    std::shared_ptr<KXGroup> removeGroupMembers(const std::string& groupId, const std::vector<std::string>& members,
                                                KXError& error) override;
    std::shared_ptr<KXGroup> blockGroupMembers(const std::string& groupId, const std::vector<std::string>& members,
                                               KXError& error, const std::string& reason) override;
    std::shared_ptr<KXGroup> unblockGroupMembers(const std::string& groupId, const std::vector<std::string>& members,
                                                 KXError& error) override;
    std::shared_ptr<KXGroup> changeGroupSubject(const std::string& groupId, const std::string& subject,
                                                KXError& error) override;
    std::shared_ptr<KXGroup> changeGroupDescription(const std::string& groupId, const std::string& description,
                                                    KXError& error) override;
    std::shared_ptr<KXGroup> changeGroupExtension(const std::string& groupId, const std::string& extension,
                                                  KXError& error) override;
    std::shared_ptr<KXGroup> blockGroupMessage(const std::string& groupId, KXError& error) override;
    std::shared_ptr<KXGroup> unblockGroupMessage(const std::string& groupId, KXError& error) override;
    std::shared_ptr<KXGroup> transferGroupOwner(const std::string& groupId, const std::string& newOwner,
                                                KXError& error) override;
    std::shared_ptr<KXGroup> addGroupAdmin(const std::string& groupId, const std::string& member,
                                           KXError& error) override;
    std::shared_ptr<KXGroup> removeGroupAdmin(const std::string& groupId, const std::string& member,
                                              KXError& error) override;
    std::shared_ptr<KXGroup> muteGroupMembers(const std::string& groupId, const std::vector<std::string>& members,
                                              int64_t duration, KXError& error) override;
    std::shared_ptr<KXGroup> unmuteGroupMembers(const std::string& groupId, const std::vector<std::string>& members,
                                                KXError& error) override;

    // ---- reads, files, announcement --------------------------------------------------------------------
    std::shared_ptr<KXGroup> fetchGroupSpecification(const std::string& groupId, KXError& error,
                                                     bool fetchMembers) override;
    KXCursorResultRaw<std::string> fetchGroupMembers(const std::string& groupId, const std::string& cursor,
                                                     int pageSize, KXError& error) override;
    std::vector<std::string> fetchGroupBans(const std::string& groupId, int pageNum, int pageSize,
                                            KXError& error) override;
    Mutes fetchGroupMutes(const std::string& groupId, int pageNum, int pageSize, KXError& error) override;
    std::shared_ptr<KXGroup> searchPublicGroup(const std::string& groupId, KXError& error) override;
    std::shared_ptr<KXMucSharedFile> uploadGroupSharedFile(const std::string& groupId, const std::string& filePath,
                                                           std::shared_ptr<KXCallback> callback,
                                                           KXError& error) override;
    SharedFiles fetchGroupSharedFiles(const std::string& groupId, int pageNum, int pageSize,
                                      KXError& error) override;
    std::shared_ptr<KXGroup> downloadGroupSharedFile(const std::string& groupId, const std::string& savePath,
                                                     const std::string& fileId, std::shared_ptr<KXCallback> callback,
                                                     KXError& error) override;
    std::shared_ptr<KXGroup> deleteGroupSharedFile(const std::string& groupId, const std::string& fileId,
                                                   KXError& error) override;
    std::string fetchGroupAnnouncement(const std::string& groupId, KXError& error) override;
    std::shared_ptr<KXGroup> updateGroupAnnouncement(const std::string& groupId, const std::string& announcement,
                                                     KXError& error) override;

    // ---- the other bases -----------------------------------------------------------------------------
    void onInit() override;
    // At logout, before the database closes: the caches go, the login's queued tasks are dropped.
    void onDestroy() override;
    // Null for an empty id (a list element without an id never enters a cache).
    std::shared_ptr<KXGroup> createGroupWithId(const std::string& groupId) override;
    void handleMUCOperation(const protocol::MUCBody& body) override;
    virtual std::string loginUser();
    void onConnect() override;
    void onDisconnect(std::shared_ptr<KXError> error) override;
    void handleMultiDevicesGroupEvent(protocol::MUCBody::Operation operation, const std::string& groupId,
                                      const std::vector<protocol::JID*>& targets) override;

    // ---- members used across the subsystem and by the chat manager -------------------------------------
    std::shared_ptr<KXGroup> joinedGroupById(const std::string& groupId);
    std::shared_ptr<KXGroup> joinedGroup(const KXMucPrivate* muc);
    std::shared_ptr<KXGroup> getValidJoinedGroupById(const std::string& groupId, KXError& error);
    std::shared_ptr<KXGroup> getValidNotJoinedGroupById(const std::string& groupId, KXError& error);
    // True when this call added the group (and wrote its row and posted the list event). A row the
    // store refuses is logged, and stored (when given) is set false; the group stays joined, as
    // the server has it so.
    bool insertMyGroup(std::shared_ptr<KXGroup> group) override;
    bool insertMyGroup(std::shared_ptr<KXGroup> group, bool* stored);
    // True when this call removed a joined group; a refused row removal as for insertMyGroup.
    bool removeMyGroup(const std::string& groupId, bool* stored = nullptr);
    // False (and nothing changed) when the store refused the list.
    bool updateMyGroups(const Groups& groups);
    void clearReleasedGroups();
    void callbackMyGroupListUpdate();
    void setMultiDevicesCallback(KXMultiDevicesCallbackInterface* callback);
    // Drops the login name and repeated names, keeping the order of first appearance.
    std::vector<std::string> removeLoginUserAndDuplicate(const std::vector<std::string>& names);

    // ---- event posters (receive thread); their work runs on the callback thread ------------------------
    void callbackDirectJoinedGroup(const std::string& groupId, const std::string& inviter, const std::string& reason);
    void callbackInviteToJoinGroup(const std::string& groupId, const std::string& inviter, const std::string& reason);
    void callbackAutoAcceptInvite(const std::string& groupId, const std::string& inviter, const std::string& reason);
    void callbackInviteAcception(const std::string& groupId, const std::string& invitee);
    void callbackInviteDecline(const std::string& groupId, const std::string& invitee, const std::string& reason);
    void callbackApplyToJoinGroup(const std::string& groupId, const std::string& applicant,
                                  const std::string& reason);
    void callbackAcceptionFromGroup(const std::string& groupId);
    void callbackRejectionFromGroup(const std::string& groupId, const std::string& reason);
    void callbackLeaveGroup(const std::string& groupId, KXMuc::KXMucLeaveReason reason);
    void callbackMemberJoin(const std::string& groupId, const std::string& member);
    void callbackMemberLeave(const std::string& groupId, const std::string& member);
    void callbackAssignOwner(const std::string& groupId, const std::string& newOwner,
                             const std::string& previousOwner);
    void callbackAddAdmin(const std::string& groupId, const std::string& admin);
    void callbackRemoveAdmin(const std::string& groupId, const std::string& admin);
    void callbackAddMutes(const std::string& groupId, const std::vector<std::string>& members, int64_t muteExpiry);
    void callbackRemoveMutes(const std::string& groupId, const std::vector<std::string>& members);
    void callbackUpdateAnnouncement(const std::string& groupId, const std::string& announcement);
    void callbackAddShareFile(const std::string& groupId, const std::string& fileJson);
    void callbackDeleteShareFile(const std::string& groupId, const std::string& fileId);

    std::shared_ptr<KXGroup> getGroupWithSpecification(const std::string& groupId);
    static std::shared_ptr<KXMucSharedFile> sharedFileFromJsonString(const std::string& json);

    // The REST client, for tests that shorten its waits.
    KXMucManager* mucManager() const { return mMucManager; }
    // The pause of the events' reads after an unanswered one (milliseconds; 0: none).
    void setUnansweredDetailsPauseMs(int64_t ms) { mUnansweredDetailsPauseMs.store(ms); }

private:
    // The group's row rewritten; a refusal is logged under operation. False when refused.
    bool storeGroup(const std::shared_ptr<KXGroup>& group, const char* operation);
    // An operation the server carried out whose row the store refused: the caller hears 3.
    static void failIfNotStored(bool stored, KXError& error);

    // Who may still run: the destructor ends it, a logout starts a new login.
    // A task counts itself running before it reads alive; the destructor clears alive before it
    // reads running (both sequentially consistent), so one of them always sees the other.
    struct TaskGate {
        std::mutex mutex;  // for idle's waits and wake-ups only
        std::condition_variable idle;
        std::atomic<bool> alive{true};
        std::atomic<uint64_t> login{0};
        std::atomic<int> running{0};
        std::atomic<bool> waiting{false};  // the destructor waits for the running task
        std::atomic<std::thread::id> runner{std::thread::id()};

        void leave() {
            runner = std::thread::id();
            if (--running == 0 && waiting) {
                std::lock_guard<std::mutex> lock(mutex);
                idle.notify_all();
            }
        }
    };

    std::shared_ptr<KXGroup> changeGroupAttribute(const std::string& groupId, KXMucManager::MucAttributeType type,
                                                  const std::string& value, KXError& error);
    std::shared_ptr<KXGroup> groupListOperation(const std::string& groupId,
                                                KXMucManager::MucListOperationType type,
                                                const std::vector<std::string>& members, KXError& error,
                                                const std::string& reason);
    std::shared_ptr<KXGroup> groupRoleOperation(const std::string& groupId, KXMucManager::MucRoleOperationType type,
                                                const std::string& member, KXError& error);
    // Applies the open-group apply of joinPublicGroup and applyJoinPublicGroup's style 3.
    std::shared_ptr<KXGroup> applyOpenGroup(const std::shared_ptr<KXGroup>& group, KXError& error);
    // Reads the group's details before a join; null (error set, 303 without a setting) when it failed.
    std::shared_ptr<KXGroup> readForJoin(const std::string& groupId, KXError& error);
    bool removeConversationOnExit();
    // fetchGroupSpecification; unanswered, when given, tells whether the service gave no answer.
    std::shared_ptr<KXGroup> fetchSpecification(const std::string& groupId, KXError& error, bool fetchMembers,
                                                bool* unanswered = nullptr);
    // A details read's outcome: an unanswered one starts the events' pause, an answered one ends
    // it, one that asked nothing leaves it as it is.
    void noteDetailsAnswer(const std::string& groupId, KXMucManager::ReadOutcome outcome,
                           const KXError& error);
    // Whether the events' reads are paused now.
    bool detailsPaused() const;
    static int64_t steadyNowMs();
    // Posts a task of the current login to the callback thread.
    template <typename Task>
    void post(Task task);
    // Calls f on each listener of a copy of the set still registered when its turn comes.
    template <typename F>
    void forEachListener(F f);
    // Posts the joined-list event with the cache as it is; mMyGroups must be held.
    void postMyGroupListLocked();
    // Notes an insert or erase for a full-list fetch in progress; mMyGroups must be held.
    void noteChangeLocked(const std::string& groupId, bool inserted);
    void reportMultiDevices(int code, const std::string& groupId, const std::vector<std::string>& names);
    // The steps of handleMUCOperation and handleMultiDevicesGroupEvent, on the receive thread.
    void handleOwnGroupOperation(int operation, const std::string& groupId, const std::string& sender,
                                 const std::string& reason, const std::string& login);
    void handleGroupNotification(const protocol::MUCBody& body, int operation, const std::string& groupId,
                                 const std::string& sender, const std::string& reason);
    void notifyGroupInvitation(const std::string& groupId, const std::string& sender, const std::string& reason);
    void notifyGroupKick(const protocol::MUCBody& body, const std::string& groupId);
    void notifyGroupRoleChange(int operation, const std::string& groupId, const std::string& sender,
                               const std::vector<std::string>& targets);
    void applyMultiDevicesChange(int op, const std::string& groupId, const std::vector<std::string>& names,
                                 const std::string& user);

    KXSet<KXGroupManagerListener*> mListeners;
    KXMap<std::string, std::shared_ptr<KXGroup>> mMyGroups;
    KXMap<std::string, std::weak_ptr<KXGroup>> mAllGroups;
    const std::shared_ptr<KXConfigManager> mConfigManager;   // set once
    const std::shared_ptr<KXSessionManager> mSessionManager;  // set once
    std::unique_ptr<protocol::ChatClient>& mChatClient;       // the session's holder
    const std::shared_ptr<KXDatabase> mDatabase;              // set once
    KXChatManagerInterface* const mChatManager;               // not owned
    KXMucManager* mMucManager = nullptr;                      // owned
    const std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mCallbackThread;  // set once
    std::atomic<bool> mMyGroupsLoaded{false};
    static constexpr int64_t kNoPause = -1;
    // When the last details read went unanswered (steady clock, milliseconds), or kNoPause.
    std::atomic<int64_t> mDetailsUnansweredAtMs{kNoPause};
    std::atomic<int64_t> mUnansweredDetailsPauseMs{kDefaultUnansweredDetailsPauseMs};
    std::recursive_mutex mMutex;
    KXMultiDevicesCallbackInterface* mMultiDevicesCallback = nullptr;  // guarded by mMutex
    const std::shared_ptr<TaskGate> mTasks = std::make_shared<TaskGate>();
    // Full-list fetches in progress and the cache changes made meanwhile (id: inserted);
    // guarded by mMyGroups' lock.
    int mFullFetches = 0;
    std::map<std::string, bool> mChangesDuringFetch;
};

template <typename F>
void KXGroupManager::forEachListener(F f) {
    std::lock_guard<std::recursive_mutex> lock(mListeners.getMutex());
    // The copy lives on the stack for the usual handful of listeners.
    constexpr size_t kInline = 8;
    KXGroupManagerListener* inlineCopy[kInline];
    std::vector<KXGroupManagerListener*> heapCopy;
    KXGroupManagerListener** copy = inlineCopy;
    const size_t count = mListeners.size();
    if (count > kInline) {
        heapCopy.assign(mListeners.begin(), mListeners.end());
        copy = heapCopy.data();
    } else {
        size_t i = 0;
        for (KXGroupManagerListener* listener : mListeners) inlineCopy[i++] = listener;
    }
    for (size_t i = 0; i < count; ++i) {
        // One removed by an earlier listener of this walk is skipped.
        if (mListeners.find(copy[i]) != mListeners.end()) f(copy[i]);
    }
}

template <typename Task>
void KXGroupManager::post(Task task) {
    if (!mCallbackThread || !mTasks->alive) return;
    const uint64_t login = mTasks->login;
    mCallbackThread->executeTask([gate = mTasks, login, task = std::move(task)]() mutable {
        ++gate->running;
        if (!gate->alive || gate->login != login) {
            gate->leave();
            return;
        }
        gate->runner = std::this_thread::get_id();
        task();
        gate->leave();
    });
}

}  // namespace kalvexo

#endif  // KALVEXO_KXGROUPMANAGER_H
