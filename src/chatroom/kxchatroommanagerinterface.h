/*
 * Declares a purely abstract set of chat-room operations, so that callers depend on this header
 * and not on the manager that carries them out. Rooms are named by id, and many calls hand the
 * room back as a shared pointer that may be null. Read the KXError before the returned value,
 * since several calls return a room or a list even after a failure. Listeners registered here hear
 * of changes announced by the server.
 */
#ifndef KALVEXO_KXCHATROOMMANAGERINTERFACE_H
#define KALVEXO_KXCHATROOMMANAGERINTERFACE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chatroom/kxchatroommanagerlistener.h"
#include "kxbaseobject.h"
#include "kxresult.h"
#include "model/kxchatroom.h"
#include "model/kxmucsetting.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The chat-room operations the application reaches through the binding. Every operation runs on
// the caller's thread and blocks on its REST request; failures come back in the KXError.
class KXChatroomManagerInterface {
public:
    using Chatrooms = std::vector<std::shared_ptr<KXChatroom>>;
    using Mutes = std::vector<std::pair<std::string, long long>>;  // (member, mute end in ms)

    virtual ~KXChatroomManagerInterface() = default;

    // The listener is borrowed, so its owner must keep it alive until it is removed or the
    // listeners are cleared.
    virtual void addListener(KXChatroomManagerListener* listener) = 0;
    virtual void removeListener(KXChatroomManagerListener* listener) = 0;
    virtual void clearListeners() = 0;
    // Getting a room here does not mean the user has joined it: the event code calls this for a
    // room that is only then being added to the joined ones.
    virtual std::shared_ptr<KXChatroom> chatroomWithId(const std::string& chatroomId) = 0;
    // The list is empty both when there are no rooms and when the call fails; only the error tells
    // the two apart.
    virtual Chatrooms fetchAllChatrooms(KXError& error) = 0;
    // The login user and repeated names may appear in members; they are dropped before the
    // request. The result is null if creation fails.
    virtual std::shared_ptr<KXChatroom> createChatroom(
        const std::string& subject, const std::string& description, const std::string& welcomeMessage,
        const KXMucSetting& setting, const std::vector<std::string>& members, KXError& error) = 0;
    // The room is destroyed on the server first, then removed locally, so a database error can
    // follow a destruction that succeeded.
    virtual void destroyChatroom(const std::string& chatroomId, KXError& error) = 0;
    // A text equal to the current one sends no request and leaves no error; the same holds for the
    // description and the extension.
    virtual std::shared_ptr<KXChatroom> changeChatroomSubject(const std::string& chatroomId,
                                                              const std::string& subject, KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> changeChatroomDescription(const std::string& chatroomId,
                                                                  const std::string& description,
                                                                  KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> changeChatroomExtension(const std::string& chatroomId,
                                                                const std::string& extension,
                                                                KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> fetchChatroomSpecification(const std::string& chatroomId,
                                                                   KXError& error, bool fetchMembers) = 0;
    // Pass the cursor of one result to the next call to go on. If the room cannot be used, the
    // members already held are returned with an empty cursor.
    virtual KXCursorResultRaw<std::string> fetchChatroomMembers(const std::string& chatroomId,
                                                                const std::string& cursor, int pageSize,
                                                                KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> joinChatroom(const std::string& chatroomId, KXError& error) = 0;
    virtual void leaveChatroom(const std::string& chatroomId, KXError& error) = 0;
    virtual KXCursorResultRaw<std::shared_ptr<KXBaseObject>> fetchChatroomsWithCursor(
        const std::string& cursor, int pageSize, KXError& error) = 0;
    virtual KXPageResultRaw<std::shared_ptr<KXBaseObject>> fetchChatroomsWithPage(int pageNum, int pageSize,
                                                                                  KXError& error) = 0;
    // Null if the user is not in the room, which makes it usable as a membership test.
    virtual std::shared_ptr<KXChatroom> joinedChatroomById(const std::string& chatroomId) = 0;
    // Naming the login user here, or in the two admin calls below, returns the room unchanged and
    // sends no request.
    virtual std::shared_ptr<KXChatroom> transferChatroomOwner(const std::string& chatroomId,
                                                              const std::string& newOwner,
                                                              KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> addChatroomAdmin(const std::string& chatroomId,
                                                         const std::string& admin, KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> removeChatroomAdmin(const std::string& chatroomId,
                                                            const std::string& admin, KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> muteChatroomMembers(const std::string& chatroomId,
                                                            const std::vector<std::string>& members,
                                                            int64_t muteDuration, KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> unmuteChatroomMembers(const std::string& chatroomId,
                                                              const std::vector<std::string>& members,
                                                              KXError& error) = 0;
    // If the room is found but cannot be used, the mutes it already holds are returned together
    // with the error; fetchChatroomBans does the same.
    virtual Mutes fetchChatroomMutes(const std::string& chatroomId, int pageNum, int pageSize,
                                     KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> removeChatroomMembers(const std::string& chatroomId,
                                                              const std::vector<std::string>& members,
                                                              KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> blockChatroomMembers(const std::string& chatroomId,
                                                             const std::vector<std::string>& members,
                                                             KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> unblockChatroomMembers(const std::string& chatroomId,
                                                               const std::vector<std::string>& members,
                                                               KXError& error) = 0;
    virtual std::vector<std::string> fetchChatroomBans(const std::string& chatroomId, int pageNum,
                                                       int pageSize, KXError& error) = 0;
    // Returns an empty string on failure and never the stored text, so an empty result needs the
    // error to be understood.
    virtual std::string fetchChatroomAnnouncement(const std::string& chatroomId, KXError& error) = 0;
    virtual std::shared_ptr<KXChatroom> updateChatroomAnnouncement(const std::string& chatroomId,
                                                                   const std::string& announcement,
                                                                   KXError& error) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATROOMMANAGERINTERFACE_H
