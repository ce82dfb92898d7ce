#include "chat/kxconversationmanager.h"

#include <future>
#include <map>
#include <mutex>

#include "runtime/kxcollector.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtaskqueue.h"
#include "runtime/kxtimetag.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }

}  // namespace

KXConversationManager::KXConversationManager(KXConversationManagerListener* listener,
                                             std::shared_ptr<KXDatabase> database)
    : mListener(listener),
      mDatabase(std::move(database)),
      mTaskQueue(new KXTaskQueue(1, "ConversationTaskQueue"), KXTaskQueue::destroy) {}

KXConversationManager::~KXConversationManager() {
    mTaskQueue.reset();
    mDatabase.reset();
}

std::shared_ptr<KXConversation> KXConversationManager::conversationWithType(
    const std::string& conversationId, KXConversation::KXConversationType type, bool createIfNotExist,
    bool persist) {
    const std::string key = KXStringUtil::lowercaseString(conversationId);
    std::shared_ptr<KXConversation> created;
    {
        std::unique_lock<std::recursive_mutex> lock(mConversations.getMutex());
        auto found = mConversations.find(key);
        if (found != mConversations.end()) return found->second;
        if (!createIfNotExist || key.empty()) return nullptr;
        if (persist) {
            // Held to the insertion: a second creator of the id waits and finds this one.
            created = std::make_shared<KXConversation>(conversationId, type, "");
            created->conversationPrivate()->setDatabase(mDatabase);
            created->conversationPrivate()->setTaskQueue(mTaskQueue);
            if (mDatabase) {
                (void)mDatabase->loadConversationInfo(created);
                // Cached all the same: its messages carry its id, and a later creation of it
                // writes the row again.
                if (!mDatabase->insertConversation(created)) {
                    errorLog() << "conversationWithType: the store refused the row of " << key;
                }
            }
            mConversations.insert({key, created});
        }
    }
    if (!persist) {
        auto conversation = std::make_shared<KXConversation>(conversationId, type, "");
        conversation->conversationPrivate()->setDatabase(mDatabase);
        conversation->conversationPrivate()->setTaskQueue(mTaskQueue);
        if (mDatabase) (void)mDatabase->loadConversationInfo(conversation);
        return conversation;
    }
    if (mLoaded.load()) callbackUpdateConversationList();
    return created;
}

KXConversationManager::Conversations KXConversationManager::getConversations() {
    if (!mLoaded.load()) return loadAllConversationsFromDB();
    Conversations list;
    synchronize(mConversations, [&] {
        list.reserve(mConversations.size());
        for (const auto& entry : mConversations.get()) list.push_back(entry.second);
    });
    return list;
}

KXConversationManager::Conversations KXConversationManager::loadAllConversationsFromDB() {
    KXTimeTag tag;
    tag.start();
    Conversations list;
    int64_t total = 0;
    {
        // Held from the read to the replacement: a conversation made in between (a received
        // message's) would otherwise be stored but dropped from the cache. Same order as a
        // creation: the cache's lock, then the database's.
        std::lock_guard<std::recursive_mutex> lock(mConversations.getMutex());
        if (mDatabase) list = mDatabase->loadAllConversationsFromDB(mConversations);
        std::map<std::string, std::shared_ptr<KXConversation>> fresh;
        for (const auto& conversation : list) {
            conversation->conversationPrivate()->setDatabase(mDatabase);
            conversation->conversationPrivate()->setTaskQueue(mTaskQueue);
            fresh.insert({conversation->conversationId(), conversation});
            total += conversation->messagesCount();
        }
        mConversations = std::move(fresh);
        mLoaded.store(true);
    }
    tag.stop();
    KXCollector::collectLoadingAllConversations(tag, static_cast<int32_t>(list.size()),
                                                static_cast<int32_t>(total));
    return list;
}

bool KXConversationManager::removeStored(const std::string& conversationId, bool isRemoveMessages) {
    plainLog() << "KXConversationManager::removeConversation: " << conversationId
               << " isRemoveMessages: " << isRemoveMessages;
    if (!mDatabase || mDatabase->removeConversation(conversationId, isRemoveMessages)) return true;
    errorLog() << "removeConversation: " << conversationId << " kept, the store refused its removal";
    return false;
}

bool KXConversationManager::removeConversation(const std::string& conversationId, bool isRemoveMessages) {
    if (!removeStored(conversationId, isRemoveMessages)) return false;
    // The store matches the id without regard to case; the cache key is the lower-cased id.
    if (mConversations.erase(KXStringUtil::lowercaseString(conversationId)) > 0) {
        callbackUpdateConversationList();
    }
    return true;
}

bool KXConversationManager::removeConversations(const Conversations& conversations, bool isRemoveMessages) {
    bool all = true;
    for (const auto& conversation : conversations) {
        if (!conversation) continue;
        const std::string& id = conversation->conversationId();
        if (removeStored(id, isRemoveMessages)) {
            mConversations.erase(id);
        } else {
            all = false;
        }
    }
    if (!conversations.empty()) callbackUpdateConversationList();
    return all;
}

void KXConversationManager::flushWrites() {
    auto drained = std::make_shared<std::promise<void>>();
    std::future<void> done = drained->get_future();
    // A queue that takes no task has no worker, so nothing waits in it: the writes ran in place.
    if (!mTaskQueue->addTask([drained] { drained->set_value(); })) return;
    done.wait();
}

void KXConversationManager::clearCachedConversations() {
    // Queued writes (a just-sent message, a read mark) still reach the store before it closes.
    flushWrites();
    mConversations.clear();
    mLoaded.store(false);
}

void KXConversationManager::callbackUpdateConversationList() {
    if (!mListener) return;
    Conversations list;
    synchronize(mConversations, [&] {
        list.reserve(mConversations.size());
        for (const auto& entry : mConversations.get()) list.push_back(entry.second);
    });
    mListener->onUpdateConversationList(std::move(list));
}

}  // namespace kalvexo
