#ifndef KALVEXO_KXERROR_H
#define KALVEXO_KXERROR_H

#include <memory>
#include <string>

#include "kxbaseobject.h"

namespace kalvexo {

// The result of every engine operation that can fail: a code (0 is success) and a description,
// which defaults to the code's text in the fixed table. Carries no lock: one thread writes it and
// hands it over whole.
class KXError : private KXBaseObject {
public:
    enum KXErrorCode {
        NO_ERROR = 0,

        GENERAL_ERROR = 1,
        NETWORK_ERROR = 2,
        DATABASE_ERROR = 3,
        EXCEED_SERVICE_LIMIT = 4,
        NEED_CHARGE_FOR_SERVICE = 5,

        INVALID_APP_KEY = 100,
        INVALID_USER_NAME = 101,
        INVALID_PASSWORD = 102,
        INVALID_URL = 103,
        INVALID_TOKEN = 104,

        USER_ALREADY_LOGIN = 200,
        USER_NOT_LOGIN = 201,
        USER_AUTHENTICATION_FAILED = 202,
        USER_ALREADY_EXIST = 203,
        USER_NOT_FOUND = 204,
        USER_ILLEGAL_ARGUMENT = 205,
        USER_LOGIN_ANOTHER_DEVICE = 206,
        USER_REMOVED = 207,
        USER_REG_FAILED = 208,
        UPDATE_PUSH_CONFIG_FAILED = 209,
        USER_PERMISSION_DENIED = 210,
        USER_BINDDEVICETOKEN_FAILED = 211,
        USER_UNBIND_DEVICETOKEN_FAILED = 212,
        USER_ALREADY_LOGIN_ANOTHER_DEVICE = 213,
        USER_LOGIN_TOO_MANY_DEVICES = 214,
        USER_MUTED = 215,
        USER_KICKED_BY_CHANGE_PASSWORD = 216,
        USER_KICKED_BY_OTHER_DEVICE = 217,

        SERVER_NOT_REACHABLE = 300,
        SERVER_TIMEOUT = 301,
        SERVER_BUSY = 302,
        SERVER_UNKNOWN_ERROR = 303,
        SERVER_GET_DNSLIST_FAILED = 304,
        SERVER_SERVING_DISABLED = 305,
        SERVER_DECRYPTION_FAILED = 306,

        FILE_NOT_FOUND = 400,
        FILE_INVALID = 401,
        FILE_UPLOAD_FAILED = 402,
        FILE_DOWNLOAD_FAILED = 403,
        FILE_DELETE_FAILED = 404,
        FILE_TOO_LARGE = 405,

        MESSAGE_INVALID = 500,
        MESSAGE_INCLUDE_ILLEGAL_CONTENT = 501,
        MESSAGE_RECALL_TIME_LIMIT = 504,
        SERVICE_NOT_ENABLED = 505,

        GROUP_INVALID_ID = 600,
        GROUP_ALREADY_JOINED = 601,
        GROUP_NOT_JOINED = 602,
        GROUP_PERMISSION_DENIED = 603,
        GROUP_MEMBERS_FULL = 604,
        GROUP_NOT_EXIST = 605,

        CHATROOM_INVALID_ID = 700,
        CHATROOM_ALREADY_JOINED = 701,
        CHATROOM_NOT_JOINED = 702,
        CHATROOM_PERMISSION_DENIED = 703,
        CHATROOM_MEMBERS_FULL = 704,
        CHATROOM_NOT_EXIST = 705,

        CALL_INVALID_ID = 800,
        CALL_BUSY = 801,
        CALL_REMOTE_OFFLINE = 802,
        CALL_CONNECTION_ERROR = 803,
        CALL_INVALID_CAMERA_INDEX = 804,
        CALL_CANCEL = 805,
        CALL_PERMISSION_DENIED = 806,
        CALL_NOT_JOINED = 807,
        CALL_JOIN_FAILED = 808,
        CALL_CREATE_FAILED = 809,
        CALL_UNSUB_FAILED = 810,
    };

    // An empty description takes the table's text for the code (empty for a code outside it).
    explicit KXError(int code = NO_ERROR, const std::string& description = "");
    KXError(const KXError&) = default;
    KXError& operator=(const KXError&) = default;
    ~KXError() override = default;

    // A negative code is ignored entirely.
    void setErrorCode(int code, const std::string& description = "");

    static bool isNoError(std::shared_ptr<KXError> error);

    // The table's text for a code, or the empty text when the table has none.
    static std::string defaultDescription(int code);

    int code;
    std::string description;
};

using KXErrorPtr = std::shared_ptr<KXError>;

}  // namespace kalvexo

#endif  // KALVEXO_KXERROR_H
