#ifndef KALVEXO_KXMUCMANAGER_H
#define KALVEXO_KXMUCMANAGER_H

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/kxconfigmanager.h"
#include "kxbaseobject.h"
#include "kxstl.h"
#include "model/kxchatroom.h"
#include "model/kxgroup.h"
#include "model/kxmucprivate.h"
#include "muc/kxmuccreator.h"
#include "runtime/kxattributevalue.h"
#include "runtime/kxcallback.h"
#include "runtime/kxerror.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxtaskqueue.h"

namespace kalvexo {

// The REST client of groups (chat-room flag clear: "/chatgroups/" paths, codes 600/603) or chat
// rooms (flag set: "/chatrooms/" paths, codes 700/703). Each of the group and chat-room managers
// owns one and calls it on its caller's thread; every operation blocks through at most two
// requests and reports only through its KXError.
//
// It holds no lock: its fields are set once at construction (the time-outs are atomic, for
// tests), so operations may run at once on several threads. Records are written through
// KXMucPrivate's mutators or under its recursive mutex; the configuration manager and the creator
// guard their own state. The creator is not owned and must outlive the client.
// The shared-file transfers also report to a caller's KXCallback by posting functions to the
// caller's KXTaskQueueThread; a posted function holds only the callback and its error, never the
// client or the record, so it may run after the operation has returned.
//
// Outside text never shapes a URL: a record id, a file id, a user name and the login user name
// are one percent-encoded path segment each ("", "." and ".." send nothing), cursor and device resource percent-encoded
// query values. Base URLs come from the configuration manager's secure form, so the bearer token
// stays on https whenever the server list has an https REST host.
//
// The definitions are split by concern into the files named at each section below; construction,
// the record path and the codes are in kxmucmanager.cpp, the readers the files share in
// kxmucmanagerinternal.h.
class KXMucManager {
public:
    enum MucAttributeType : int {
        MUC_SUBJECT = 0,
        MUC_DESCRIPTION = 1,
        MUC_EXTENSION = 2,
    };
    enum MucFetchMucType : int {
        FETCH_BY_PAGE = 0,
        FETCH_BY_CURSOR = 1,
    };
    // What a read tells of the service: nothing (a refused id sent nothing, or the caller cut the
    // read short), a reply (whatever its code), or no answer at all (a time-out or a connection
    // error).
    enum class ReadOutcome : int {
        kNotAsked = 0,
        kAnswered = 1,
        kUnanswered = 2,
    };
    using Mutes = std::vector<KXMucPrivate::SignedMute>;

    static constexpr int64_t kDefaultRequestTimeoutSeconds = 60;

    KXMucManager(std::shared_ptr<KXConfigManager> configManager, bool isChatroom, KXMucCreator* creator);
    virtual ~KXMucManager();
    KXMucManager(const KXMucManager&) = delete;
    KXMucManager& operator=(const KXMucManager&) = delete;

    // Whole seconds of each request (default kDefaultRequestTimeoutSeconds).
    void setRequestTimeout(int64_t seconds) { mRequestTimeout = seconds; }
    int64_t requestTimeout() const { return mRequestTimeout; }
    bool isChatroom() const { return mIsChatroom; }

    // url, then "&resource=" and the encoded device resource when there is one.
    std::string getUrlAppendMultiResource(const std::string& url) const;

    // ---- request loop and error mappings (kxmucmanagerrequests.cpp) ---------------------------------

    // The mapping of a failed exchange (status outside 200..299, or a transport result). May set
    // retry (a 401 after a token refresh, a -5 with a next host in newBaseUrl, a -6), fills
    // description from the reply's "error_description".
    int processGeneralRESTResponseError(long status, const std::string& response, bool& retry,
                                        std::string& newBaseUrl, std::string& description);
    // The same for the group and chat-room lists: 404 gives 204; no 413, 429 or 400 rows.
    int processMucsListRESTResponseError(long status, const std::string& response, bool& retry,
                                         std::string& newBaseUrl, std::string& description);
    // End of each pass: with retry set, a 300 with a new base URL moves url to it (same path), and
    // the description is emptied; attempts grows by one in every case.
    static void checkRetry(bool retry, int code, std::string& url, const std::string& newBaseUrl,
                           const std::string& path, std::string& description, int& attempts);

    // ---- one group or chat room (kxmucmanagerdetails.cpp) -------------------------------------------

    // outcome, when given, tells what the read told of the service.
    void fetchMucSpecification(KXMucPrivate* muc, KXError& error, ReadOutcome* outcome = nullptr);
    int processFetchOwnerAndAdminResponse(KXMucPrivate* muc, const std::string& response);
    // True when object is an object whose "id" is the record's; then its fields are copied.
    bool updateFromJsonObject(KXMucPrivate* muc, const rapidjson::Value& object);
    // A new setting from the keys present with their types; defaults for the rest.
    static std::shared_ptr<KXMucSetting> mucSettingFromJsonObject(const rapidjson::Value& object);

    // Subject, description or extension; the record takes the sent value once the server confirms.
    void changeMucAttribute(KXMucPrivate* muc, MucAttributeType type, const std::string& value, KXError& error);
    int processChangeAttributeResponse(KXMucPrivate* muc, const std::string& response, MucAttributeType type,
                                       const std::string& value);

    static constexpr size_t kMaxAnnouncementBytes = 512;
    void fetchMucAnnouncement(KXMucPrivate* muc, std::string& announcement, KXError& error);
    int processGetAnnouncementResponse(KXMucPrivate* muc, const std::string& response, std::string& announcement);
    void updateMucAnnouncement(KXMucPrivate* muc, std::string announcement, KXError& error);
    int processUpdateAnnouncementResponse(KXMucPrivate* muc, const std::string& response,
                                          const std::string& announcement);
    void mucBlockMessageOperation(KXMucPrivate* muc, bool block, KXError& error);
    // A readable reply whose "result" is not true gives 0 and leaves the flag.
    int processMucBlockMessageResponse(KXMucPrivate* muc, const std::string& response, bool block);

    // 604 when the members exceed the maximum, then 205 for a style outside 0..3; newId is written
    // only on success, and an empty id from the server is no success (303).
    void mucCreate(const std::string& subject, const std::string& description, const KXMucSetting& setting,
                   const std::vector<std::string>& members, const std::string& welcome, std::string& newId,
                   KXError& error);
    // Confirmed only by a reply naming the record's own id.
    void mucDestroy(KXMucPrivate* muc, KXError& error);
    int processMucCreateOrDestroyResponse(const std::string& response, std::string& id);

    // ---- lists (kxmucmanagerlists.cpp) --------------------------------------------------------------

    // Joined groups (isPublic false), public groups, or (chat-room client) the chat rooms. Objects
    // are appended; a login user changed during the request gives 205 and touches nothing.
    void fetchMucsByPage(int pageNum, int pageSize, bool isPublic, std::vector<std::shared_ptr<KXBaseObject>>& result,
                         int& count, KXError& error);
    void fetchMucsByCursor(const std::string& cursor, int pageSize, bool isPublic,
                           std::vector<std::shared_ptr<KXBaseObject>>& result, std::string& nextCursor,
                           KXError& error);
    int processFetchMucsResponse(const std::string& response, std::vector<std::shared_ptr<KXBaseObject>>& result,
                                 MucFetchMucType type, bool isPublic, std::string& cursor, int& count);
    // The creator's live object for the entry's id, refreshed; empty without a usable "id".
    std::shared_ptr<KXGroup> groupFromJsonObject(const rapidjson::Value& object);
    std::shared_ptr<KXGroup> publicGroupFromJsonObject(const rapidjson::Value& object);
    std::shared_ptr<KXChatroom> chatroomFromJsonObject(const rapidjson::Value& object);

    // ---- members, bans, mutes (kxmucmanagermembers.cpp) ---------------------------------------------

    void fetchMucMembersWithCursor(KXMucPrivate* muc, std::string& cursor, int pageSize,
                                   std::vector<std::string>& members, KXError& error);
    void fetchMucBans(KXMucPrivate* muc, int pageNum, int pageSize, std::vector<std::string>& bans,
                      KXError& error);
    void fetchMucMutes(KXMucPrivate* muc, int pageNum, int pageSize, Mutes& mutes, KXError& error);
    int processFetchCursorMembersResponse(KXMucPrivate* muc, const std::string& response, std::string& cursor,
                                          std::vector<std::string>& members, bool replace);
    int processFetchBansResponse(KXMucPrivate* muc, const std::string& response, std::vector<std::string>& bans,
                                 bool replace);
    int processFetchMutesResponse(KXMucPrivate* muc, const std::string& response, Mutes& mutes, bool replace);

    enum MucListOperationType : int {
        MUC_LIST_ADD = 0,
        MUC_LIST_REMOVE = 1,
        MUC_LIST_MUTE = 2,
        MUC_LIST_UNMUTE = 3,
        MUC_LIST_BLOCK = 4,
        MUC_LIST_UNBLOCK = 5,
    };
    // Types 0, 1, 3, 4, 5; any other gives 205 with nothing sent. The text (a welcome) has no key
    // on this request and is not sent.
    void mucProcessOccupants(KXMucPrivate* muc, const std::vector<std::string>& names, MucListOperationType type,
                             KXError& error, const std::string& text = std::string());
    // The duration goes out as the caller's number; the unit is the service's.
    void muteOccupants(KXMucPrivate* muc, const std::vector<std::string>& names, int64_t duration, KXError& error);
    // Appends the names, each one encoded path segment, joined by ",".
    static void addUrlMemeberList(std::string& url, const std::vector<std::string>& names);
    // Applies the confirmed entries of "data"; a record without a setting adds invited users at once.
    int processMucOccupantsResponse(KXMucPrivate* muc, const std::string& response, MucListOperationType type);

    // "invitee" is the login user, read for each attempt.
    void mucInviteDisposeOperation(KXMucPrivate* muc, bool accept, KXError& error, std::string reason);
    void mucJoinApplicationOperation(KXMucPrivate* muc, const std::string& applicant, bool accept, KXError& error,
                                     std::string reason);
    void mucApply(KXMucPrivate* muc, std::string nickname, std::string message, KXError& error);
    void mucQuit(KXMucPrivate* muc, KXError& error);
    static int processMucResultResponse(const std::string& response);

    // ---- roles (kxmucmanagerroles.cpp) --------------------------------------------------------------

    void mucFetchRoleStatus(KXMucPrivate* muc, KXError& error);
    int processFetchRolesStatusResponse(KXMucPrivate* muc, const std::string& response);

    enum MucRoleOperationType : int {
        MUC_ROLE_TRANSFER_OWNER = 0,
        MUC_ROLE_ADD_ADMIN = 1,
        MUC_ROLE_REMOVE_ADMIN = 2,
    };
    void mucRoleOperation(KXMucPrivate* muc, MucRoleOperationType type, const std::string& userName, KXError& error);
    int processRoleOperationResponse(KXMucPrivate* muc, const std::string& response, MucRoleOperationType type,
                                     const std::string& userName);

    // ---- shared files (kxmucmanagerfiles.cpp) -------------------------------------------------------

    static constexpr int64_t kDefaultTransferTimeoutSeconds = 300;
    // Whole seconds of each upload or download attempt (default kDefaultTransferTimeoutSeconds).
    void setTransferTimeout(int64_t seconds) { mTransferTimeout = seconds; }
    int64_t transferTimeout() const { return mTransferTimeout; }

    // A failure is posted as 402 with the mapped description; success is not posted. A path whose
    // last component holds a control byte (it goes out as the "filename:" line) gives 401.
    void mucUploadSharedFile(KXMucPrivate* muc, const std::string& filePath, std::shared_ptr<KXCallback> callback,
                             std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread,
                             std::shared_ptr<KXMucSharedFile>& sharedFile, KXError& error);
    // Into a temporary file created exclusively beside the save path ("tmp_" and the name, numbered
    // when taken), renamed over the save path on 2xx and removed after a failed attempt. A refused
    // file id or save-path name gives 205 with nothing sent or posted; a failed rename is 403.
    void mucDownloadSharedFiles(KXMucPrivate* muc, const std::string& fileId, const std::string& savePath,
                                std::shared_ptr<KXCallback> callback,
                                std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, KXError& error);
    // 0, or 401 (with an error line) for a missing or empty file; an empty path passes.
    static int checkFileValid(const std::string& filePath);
    int processMucSharedFileUploadResponse(KXMucPrivate* muc, const std::string& response,
                                           std::shared_ptr<KXMucSharedFile>& sharedFile);
    // Post to the thread; nothing at all for a null callback or thread.
    static void callbackSuccess(std::shared_ptr<KXCallback> callback,
                                std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread);
    static void callbackFail(std::shared_ptr<KXCallback> callback,
                             std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, std::shared_ptr<KXError> error);
    static void callbackProgress(std::shared_ptr<KXCallback> callback,
                                 std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, int progress);
    // The transfer's progress function of one attempt: truncated percentages, repeats dropped.
    static KXHttpRequest::ProgressFunction progressReporter(std::shared_ptr<KXCallback> callback,
                                                            std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread);

    void fetchMucSharedFiles(KXMucPrivate* muc, int pageNum, int pageSize,
                             std::vector<std::shared_ptr<KXMucSharedFile>>& files, KXError& error);
    int processFetchSharedFilesResponse(KXMucPrivate* muc, const std::string& response,
                                        std::vector<std::shared_ptr<KXMucSharedFile>>& files, bool replace);
    // A refused file id gives 205 with nothing sent.
    void mucDeleteSharedFile(KXMucPrivate* muc, const std::string& fileId, KXError& error);
    int processMucSharedFileDeleteResponse(KXMucPrivate* muc, const std::string& response, const std::string& fileId);

private:
    // One REST operation on the request loop: the same frame, attempts and final error for every
    // operation of the client.
    struct RestCall {
        std::string method = "GET";
        // From the prefix on, with its query: what a host switch keeps.
        std::string path;
        KXMap<std::string, KXAttributeValue> body;
        // The log line of each exchange before " retCode: ".
        std::string logPrefix;
        // Whole seconds of each attempt; 0: the client's request time-out.
        int64_t timeoutSeconds = 0;
        // Turns a 2xx body into the code.
        std::function<int(const std::string& response)> reader;
        // The list mapping instead of the general one.
        bool listErrors = false;
        // Asked after each exchange's log line; true ends the call at once, error untouched.
        std::function<bool()> interrupted;
        // When set, fills the body afresh for each attempt instead of body.
        std::function<void(KXMap<std::string, KXAttributeValue>& body)> makeBody;
        // Lines after "Authorization:", in order.
        std::vector<std::string> extraHeaders;
        // When set, the attempt's exchange (a file transfer) instead of the JSON request: gets the
        // URL and the header lines, fills the reply, returns the status or transport result.
        std::function<int64_t(const std::string& url, const KXVector<std::string>& headers, std::string& response)>
            transfer;
        // When set, gets the last attempt's status, or its transport result (negative: no reply).
        int64_t* lastStatus = nullptr;
    };
    // False when interrupted; otherwise the error holds the last code and description, and
    // lastDescription (when given) the description as the loop left it, before the built-in text.
    // The call takes the login's request flag as it starts: an exchange that fails once the flag
    // is set (the logout ended it) ends the call with 201, before the interrupted check.
    bool runRestCall(const RestCall& call, KXError& error, std::string* lastDescription = nullptr);

    // "/chatgroups/" or "/chatrooms/" and the encoded id; false (code in error) for a refused id.
    bool mucPath(const KXMucPrivate* muc, std::string& path, KXError& error) const;

    int invalidIdCode() const;
    int permissionCode() const;
    // The rows the two mappings share: 401, 503, -3, -5, -6. True when one applied.
    bool sharedErrorRow(long status, bool& retry, std::string& newBaseUrl, int& code);
    KXMucCreator& creator();

    const std::shared_ptr<KXConfigManager> mConfigManager;  // set once
    const bool mIsChatroom;                                   // set once
    KXMucCreator* const mCreator;                             // set once; not owned, may be null
    std::atomic<int64_t> mRequestTimeout{kDefaultRequestTimeoutSeconds};
    std::atomic<int64_t> mTransferTimeout{kDefaultTransferTimeoutSeconds};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMUCMANAGER_H
