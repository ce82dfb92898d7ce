#ifndef KALVEXO_KXCONTACTMANAGER_H
#define KALVEXO_KXCONTACTMANAGER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/kxchatmanagerinterface.h"
// Upward: the facade's callback interface, through which other devices' changes reach it.
#include "config/kxconfigmanager.h"
#include "contact/contactlistenerhandler.h"
#include "contact/kxcontactmanagerinterface.h"
#include "contact/kxmultidevicescallbackinterface.h"
#include "protocol/chatclient.h"
#include "protocol/handlers.h"
#include "runtime/kxmanagerbase.h"
#include "runtime/kxsemaphoretracker.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace kalvexo {

// The user's roster and blacklist: served from the caches, the store or the REST service, changed
// by roster operations over the Virlo stream, kept up to date by roster events and by the user's
// other devices' changes. Owned by the facade, built after the chat manager.
//
// Threads: the public operations run on the caller's thread (the binding's) and block during REST
// requests and roster waits; handleSync and the multi-device handler run on the protocol client's
// receive thread; roster events are handled one task each on the session's callback thread, so a
// roster wait must never be made on that thread.
//
// Locks: mMutex (recursive) makes each whole-list replacement and each event's store and cache
// steps one step, so the caches and the tables never disagree, and guards mContactCounts; the
// caches are KXVectors with their own locks (copies are taken inside them). mCallbackMutex guards
// mMultiDevicesCallback. mCallsMutex guards mCalls. Lock order: mMutex, then the store's lock,
// then a cache's lock. The tracker and the listener handler lock themselves; listeners are called
// without mMutex.
//
// Waits are keyed by operation and target user, registered before the send, and the direct reply is
// matched to its call through a per-call tag; so an event about another user or another call's reply
// completes nothing. onDestroy cancels every waiting call (301).
//
// Outside text never shapes a URL: the user name is one percent-encoded path segment ("", "." and
// ".." send nothing: 101), the roster version a percent-encoded query value. Base URLs come from the
// configuration manager's secure form. A reply that arrives after the login user changed is dropped
// with 205.
class KXContactManager : public KXContactManagerInterface,
                         public KXManagerBase,
                         public protocol::RosterEventHandler,
                         public protocol::SyncTrackHandler,
                         public protocol::MultiDevicesEventHandler {
public:
    static constexpr int kDefaultReplyWaitMs = 40000;
    static constexpr int64_t kDefaultRequestTimeoutSeconds = 60;

    KXContactManager(std::unique_ptr<protocol::ChatClient>& chatClient, std::shared_ptr<KXConfigManager> configManager,
                     std::shared_ptr<KXDatabase> database, KXChatManagerInterface* chatManager,
                     std::shared_ptr<KXSessionManager> sessionManager);
    ~KXContactManager() override;
    KXContactManager(const KXContactManager&) = delete;
    KXContactManager& operator=(const KXContactManager&) = delete;

    // ---- KXContactManagerInterface -------------------------------------------------------------
    void registerContactListener(KXContactListener* listener) override;
    void removeContactListener(KXContactListener* listener) override;
    Names allContacts(KXError& error) override;
    Names getContactsFromServer(KXError& error) override;
    Names getContactsFromDB(KXError& error) override;
    void inviteContact(const std::string& user, const std::string& reason, KXError& error) override;
    void deleteContact(const std::string& user, KXError& error, bool keepConversation) override;
    void acceptInvitation(const std::string& user, KXError& error) override;
    void declineInvitation(const std::string& user, KXError& error) override;
    Names blacklist(KXError& error) override;
    Names getBlackListFromServer(KXError& error) override;
    Names getBlackListFromDB(KXError& error) override;
    void saveBlackList(const Names& names, KXError& error) override;
    void addToBlackList(const std::string& user, bool both, KXError& error) override;
    void removeFromBlackList(const std::string& user, KXError& error) override;
    Names getSelfIdsOnOtherPlatform(KXError& error) override;

    // ---- hooks and handlers -----------------------------------------------------------------------
    void onInit() override {}
    // Empties both caches, clears both loaded flags and cancels every waiting call with 301.
    void onDestroy() override;
    void handleRosterEvent(protocol::RosterOperation operation, const protocol::JID& from, std::string reason,
                           std::string rosterVersion) override;
    void handleSync(const protocol::SyncDL& reply, int32_t tag) override;
    using protocol::SyncTrackHandler::handleSync;
    void handleMultiDevicesContactEvent(protocol::RosterOperation operation, const std::string& user,
                                        const std::string& version) override;

    void setMultiDevicesCallback(KXMultiDevicesCallbackInterface* callback);

    // The roster event's effects, on the callback thread. A change the store refuses is neither
    // cached nor reported, its version is not saved (the next roster fetch reads it again), and
    // the call it completes fails with 3.
    void doHandleRosterEvent(protocol::RosterOperation operation, const protocol::JID& from,
                             const std::string& reason, const std::string& version);
    void autoAcceptInvitation(const std::string& user);

    // Settable for tests: the roster wait (default kDefaultReplyWaitMs) and each REST request's
    // time-out in whole seconds (default kDefaultRequestTimeoutSeconds).
    void setReplyWaitTimeout(int milliseconds) { mReplyWaitTimeout = milliseconds; }
    int replyWaitTimeout() const { return mReplyWaitTimeout; }
    void setRequestTimeout(int64_t seconds) { mRequestTimeout = seconds; }

    // The server reads' steps, public for the benchmarks. A roster reply: 0 with its names and
    // version (the roster left unread, no names, when the version equals the stored non-empty
    // one; rosterSize: the array's length when read), else 303. A blacklist reply: 0 with its
    // names, else 303. Every member is type-checked before use; only non-empty strings are taken.
    static int readRosterReply(const std::string& body, const std::string& storedVersion, Names& names,
                               std::string& version, int& rosterSize);
    static int readBlacklistReply(const std::string& body, Names& names);
    // Replaces the contacts table in one transaction, then the cache, then marks it loaded, then
    // stores a changed version; under the manager's lock, so an event never comes in between.
    // remembered: the login user when the read began (205 when it changed, 3 when the store fails;
    // nothing changes then).
    Names replaceContacts(Names names, const std::string& newVersion, const std::string& storedVersion,
                          const std::string& remembered, KXError& error);

    // 0 when the session can be used; else 201 or the session's connection code in error.
    bool handleError(KXError& error);

    // The contact code of a roster operation for the facade's listeners (2..6, else -1).
    static int multiDevicesCode(protocol::RosterOperation operation);

private:
    // Ends the wait of the call the event completes: notified when its change was stored, else
    // cancelled with 3 and logged. Returns stored.
    bool completeRosterCall(protocol::RosterOperation operation, const std::string& user, bool stored);
    static void logRefusedRosterEvent(protocol::RosterOperation operation, const std::string& user);
    // A refused save is logged; the version left behind only costs a full fetch.
    void saveRosterVersion(const std::string& version);

    // One roster operation waiting for its confirmations: its keys (operation and target) and
    // whether the direct reply completes it.
    struct PendingCall {
        std::vector<std::string> keys;
        bool completesOnReply = false;
    };
    // Tasks posted to the callback thread run only while the manager lives.
    struct TaskGate {
        std::mutex mutex;
        bool alive = true;  // guarded by mutex
    };

    // Sends operation to the targets and waits for every one's confirmation within one bound.
    void runRosterOp(protocol::RosterOperation operation, const Names& targets, const std::string& reason,
                     bool biDirection, KXError& error);
    static std::string waitKey(protocol::RosterOperation operation, const std::string& user);
    protocol::JID targetJid(const std::string& user) const;

    // The REST read of path under the user's record: the code, the body of a 2xx in response.
    // remembered: the login user when the call began (205 when it changed).
    int restRead(const std::string& what, const std::string& pathTail, const std::string& query,
                 const std::string& remembered, std::string& response, std::string& description);

    void removeAll(KXVector<std::string>& cache, const std::string& user);
    // The contact cache's changes, with its count of each name beside it; under mMutex.
    void setContactCache(Names names);
    void countContacts();
    void appendContact(const std::string& user);
    void removeContact(const std::string& user);
    bool isContact(const std::string& user);
    template <typename Task>
    void postToCallbackThread(Task task);

    // Fields in their fixed order.
    std::atomic<int> mReplyWaitTimeout{kDefaultReplyWaitMs};
    std::unique_ptr<protocol::ChatClient>& mChatClient;  // borrowed from the session
    std::unique_ptr<KXSemaphoreTracker> mTracker;
    std::unique_ptr<ContactListenerHandler> mListenerHandler;
    const std::shared_ptr<KXConfigManager> mConfigManager;
    const std::shared_ptr<KXDatabase> mDatabase;
    KXChatManagerInterface* const mChatManager;  // not owned; may be null
    const std::shared_ptr<KXSessionManager> mSessionManager;
    KXVector<std::string> mContacts;
    KXVector<std::string> mBlacklist;
    std::atomic<bool> mContactsLoaded{false};
    std::atomic<bool> mBlacklistLoaded{false};
    std::recursive_mutex mCallbackMutex;
    KXMultiDevicesCallbackInterface* mMultiDevicesCallback = nullptr;  // guarded by mCallbackMutex

    // Beyond the fixed fields.
    std::recursive_mutex mMutex;
    std::mutex mCallsMutex;
    std::map<int32_t, PendingCall> mCalls;  // guarded by mCallsMutex; by rosterOp tag
    // How often each name is in mContacts, so an event finds a contact without a scan.
    std::unordered_map<std::string, int> mContactCounts;  // guarded by mMutex
    bool mContactCountsValid = false;                      // guarded by mMutex
    std::atomic<int32_t> mNextTag{1};
    std::atomic<int64_t> mRequestTimeout{kDefaultRequestTimeoutSeconds};
    const std::shared_ptr<TaskGate> mGate = std::make_shared<TaskGate>();
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONTACTMANAGER_H
