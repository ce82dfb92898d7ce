#ifndef KALVEXO_KXROAMINGMESSAGEOBJECT_H
#define KALVEXO_KXROAMINGMESSAGEOBJECT_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/message/kxmessage.h"

namespace kalvexo {

// The server-side history of one conversation fetched so far and not yet handed out, with where
// the next pull continues. After a page is handed out its oldest message stays as the anchor (the
// largest id left), from which the next fetch continues. A debug command of a page keeps only its
// place: it counts for the pages and may be the anchor, but is never held or handed out. Every
// operation takes the object's lock.
class KXRoamingMessageObject {
public:
    // Ids stand for 64-bit numbers: a shorter decimal text is the smaller one.
    struct IdOrder {
        bool operator()(const std::string& a, const std::string& b) const {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    using Messages = std::vector<std::shared_ptr<KXMessage>>;

    // A message already held under its id stays as it is.
    void insertMessage(const std::shared_ptr<KXMessage>& message);
    // The place of a message that is never handed out; a message already held there stays.
    void insertPlace(const std::string& msgId);
    void deleteMessage(const std::string& msgId);
    void clearAllMessage();
    int getMessageCount() const;
    // The messages from position index on (ascending ids; a negative index: all), places left
    // out; with remove, everything from there on but the first entry leaves the cache.
    Messages getMessagesAfterIndex(int index, bool remove);
    bool isBeginWithMessageId(const std::string& msgId) const;
    // The largest id; empty when the cache is.
    std::string getFirstMessageId() const;

    std::string getRoamingKey() const;
    void setRoamingKey(const std::string& key);
    bool getIsLast() const;
    void setIsLast(bool isLast);
    bool getIsRoaming() const;

    // One fetch of the conversation at a time: a second one waits for the running one.
    void beginRoaming();
    void endRoaming();

    // What a failed fetch puts back: the cache, the key and the is-last flag.
    struct Snapshot {
        std::map<std::string, std::shared_ptr<KXMessage>, IdOrder> messages;
        std::string roamingKey;
        bool isLast = false;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& state);

private:
    mutable std::recursive_mutex mMutex;
    std::condition_variable_any mRoamingEnded;
    // A place is an id without a message.
    std::map<std::string, std::shared_ptr<KXMessage>, IdOrder> mMessages;  // guarded by mMutex
    std::string mRoamingKey;                                               // guarded by mMutex
    bool mIsLast = false;                                                  // guarded by mMutex
    bool mIsRoaming = false;                                               // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXROAMINGMESSAGEOBJECT_H
