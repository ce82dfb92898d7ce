#ifndef KALVEXO_KXCONVERSATIONMANAGER_H
#define KALVEXO_KXCONVERSATIONMANAGER_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "chat/kxconversationmanagerlistener.h"
#include "kxstl.h"
#include "store/kxconversation.h"

namespace kalvexo {

class KXDatabase;
class KXTaskQueue;

// The one owner of the user's conversation objects: one cached object per lower-cased id, found or
// made on demand, the whole list loaded once per login, removals, and a report to the listener of
// every change. Builds the "ConversationTaskQueue" (one worker) on which every conversation writes.
//
// Owned by the chat manager; called from the application's thread, the receive thread and the
// callback thread. mConversations' own recursive lock guards the cache and is held only for single
// steps (a creation holds it from look-up to insertion, so two creators of one id get one object;
// a load from its read of the store to the replacement, so no creation falls in between); the
// listener is called with it released. The cache's lock comes before the database's. mLoaded is
// atomic.
class KXConversationManager {
public:
    using Conversations = std::vector<std::shared_ptr<KXConversation>>;

    KXConversationManager(KXConversationManagerListener* listener, std::shared_ptr<KXDatabase> database);
    virtual ~KXConversationManager();
    KXConversationManager(const KXConversationManager&) = delete;
    KXConversationManager& operator=(const KXConversationManager&) = delete;

    // The cached conversation of the lower-cased id; else, with createIfNotExist and a non-empty id,
    // a new one with its stored figures, stored and cached (and reported when loaded) with persist.
    std::shared_ptr<KXConversation> conversationWithType(const std::string& conversationId,
                                                         KXConversation::KXConversationType type,
                                                         bool createIfNotExist, bool persist);
    Conversations getConversations();
    Conversations loadAllConversationsFromDB();
    // Out of the store (with its messages when asked), then out of the cache and reported. A
    // conversation whose removal the store refused stays cached and listed (logged as an error):
    // false for it.
    [[nodiscard]] bool removeConversation(const std::string& conversationId, bool isRemoveMessages);
    // The same for each, with one report for the call; false when the store refused any of them.
    [[nodiscard]] bool removeConversations(const Conversations& conversations, bool isRemoveMessages);
    // Lets the queued conversation writes finish, then empties the cache and clears the loaded flag.
    void clearCachedConversations();
    void callbackUpdateConversationList();
    // Returns once every conversation write queued before the call has run. Not from a
    // conversation task.
    void flushWrites();

    bool isLoaded() const { return mLoaded.load(); }
    const std::shared_ptr<KXTaskQueue>& taskQueue() const { return mTaskQueue; }

private:
    // The store's part of a removal; false (logged) when the store refused it.
    bool removeStored(const std::string& conversationId, bool isRemoveMessages);

    KXConversationManagerListener* const mListener;  // not owned, may be null
    KXMap<std::string, std::shared_ptr<KXConversation>> mConversations;
    std::shared_ptr<KXDatabase> mDatabase;
    std::shared_ptr<KXTaskQueue> mTaskQueue;
    std::atomic<bool> mLoaded{false};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONVERSATIONMANAGER_H
