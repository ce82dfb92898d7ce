#ifndef KALVEXO_KXMUCRESTKEYS_H
#define KALVEXO_KXMUCRESTKEYS_H

// JSON keys and texts of the group and chat-room REST interface. The service-limit text is the
// chat keys' ATTR_ERROR_EXCEED_SERVICE_LIMIT (one constant for the engine).

namespace kalvexo {
namespace mucrest {

inline constexpr const char* ATTR_ENTITIES = "entities";
inline constexpr const char* ATTR_UUID = "uuid";
inline constexpr const char* ATTR_BODIES = "bodies";
inline constexpr const char* ATTR_DATA = "data";
inline constexpr const char* ATTR_VERSION = "version";
inline constexpr const char* ATTR_OWNER = "owner";
inline constexpr const char* ATTR_ADMIN = "admin";
inline constexpr const char* ATTR_ALLOWINVITES = "allowinvites";
inline constexpr const char* ATTR_APPROVAL = "approval";
inline constexpr const char* ATTR_PUBLIC = "public";
inline constexpr const char* ATTR_GROUPID = "groupid";
inline constexpr const char* ATTR_DESCRIPTION = "description";
inline constexpr const char* ATTR_MAXUSERS = "maxusers";
inline constexpr const char* ATTR_GROUPNAME = "groupname";
inline constexpr const char* ATTR_CURSOR = "cursor";
inline constexpr const char* ATTR_COUNT = "count";
inline constexpr const char* ATTR_SHIELDGROUP = "shieldgroup";
inline constexpr const char* ATTR_MEMBER = "member";
inline constexpr const char* ATTR_ROLES = "roles";
inline constexpr const char* ATTR_PERMISSION = "permission";
inline constexpr const char* ATTR_NEWOWNER = "newowner";
inline constexpr const char* ATTR_RESULT = "result";
inline constexpr const char* ATTR_USER = "user";
inline constexpr const char* ATTR_EXPIRE = "expire";
inline constexpr const char* ATTR_OLDADMIN = "oldadmin";
inline constexpr const char* ATTR_NEWADMIN = "newadmin";
inline constexpr const char* ATTR_ID = "id";
inline constexpr const char* ATTR_NAME = "name";
inline constexpr const char* ATTR_CUSTOM = "custom";
inline constexpr const char* ATTR_MEMBERS = "members";
inline constexpr const char* ATTR_INVITEE = "invitee";
inline constexpr const char* ATTR_APPLICANT = "applicant";
inline constexpr const char* ATTR_REASON = "reason";
inline constexpr const char* ATTR_ANNOUNCEMENT = "announcement";
inline constexpr const char* ATTR_ROLE = "role";
inline constexpr const char* ATTR_USERNAME = "username";
inline constexpr const char* ATTR_ONLINE = "online";
inline constexpr const char* ATTR_WELCOME = "welcome";
inline constexpr const char* ATTR_ERROR = "error";
inline constexpr const char* ATTR_URL = "uri";
inline constexpr const char* ATTR_SHARESECRET = "share-secret";
inline constexpr const char* ATTR_ROSTERS = "roster";
inline constexpr const char* ATTR_MEMBERONLY = "membersonly";
inline constexpr const char* ATTR_AFFILIATIONSCOUNT = "affiliations_count";
inline constexpr const char* ATTR_INVITENEEDCONFIRM = "invite_need_confirm";
inline constexpr const char* ATTR_VERIFYRESULT = "verifyResult";
inline constexpr const char* ATTR_SHARE_FILE_ID = "file_id";
inline constexpr const char* ATTR_SHARE_FILE_NAME = "file_name";
inline constexpr const char* ATTR_SHARE_FILE_OWNER = "file_owner";
inline constexpr const char* ATTR_SHARE_FILE_CREATE = "created";
inline constexpr const char* ATTR_SHARE_FILE_SIZE = "file_size";
inline constexpr const char* ATTR_ERROR_DESC = "error_description";
inline constexpr const char* ATTR_ERROR_PERMISSION_DENIED = "you have no permission to do this";

}  // namespace mucrest
}  // namespace kalvexo

#endif  // KALVEXO_KXMUCRESTKEYS_H
