#ifndef KALVEXO_KXCHATMANAGERKEYS_H
#define KALVEXO_KXCHATMANAGERKEYS_H

// The chat manager's named texts, in one place for every unit that uses them: keys of REST bodies
// and replies and of stored message JSON, the debug command words carried as a command message's
// action, and the server-list keys of the delay-connect command. In their own namespace, as a few
// names (ATTR_URL) mean another key in the stored message JSON.

namespace kalvexo {
namespace chatkeys {

// Common.
constexpr char CONFIG_FILE[] = "config.json";
constexpr char VIRLO_VERSION[] = "3.2.0";
constexpr char DEFAULT_RESOURCE[] = "mobile";
constexpr char KEY_DNS_TIME[] = "dns_time";
constexpr char DEFAULT_CHAT_DOMAIN[] = "kalvexo.com";
constexpr char DEFAULT_GROUP_DOMAIN[] = "conference.kalvexo.com";
constexpr char DEFAULT_STUN_SERVER[] = "stun.kalvexo.com:3478";

// Debug command words: a prefix, then the word.
constexpr char COMMAND_KX_PREFIX[] = "kx_";
constexpr char COMMAND_KALVEXO_PREFIX[] = "kalvexo::";
constexpr char COMMAND_RETRIEVE_DNS[] = "kx_retrieve_dns";
constexpr char COMMAND_UPLOAD_DNS[] = "kx_upload_dns";
constexpr char COMMAND_CHANGE_APPKEY[] = "kx_change_appkey";
constexpr char COMMAND_CHANGE_SERVERS[] = "kx_change_servers";
constexpr char COMMAND_START_DEBUG[] = "kx_start_debug";
constexpr char COMMAND_STOP_DEBUG[] = "kx_stop_debug";
constexpr char COMMAND_UPLOAD_LOG[] = "kx_upload_log";
constexpr char COMMAND_PRINT_USER[] = "kx_print_user";
constexpr char COMMAND_DELAY_CONNECT[] = "kx_delay_connect";

// Delay-connect keys.
constexpr char KEY_DELAY_SECONDS[] = "delay_seconds";
constexpr char KEY_IDLE_SECONDS[] = "idle_seconds";
constexpr char KEY_SERVING_TYPE[] = "serving_type";

// Keys.
constexpr char ATTR_ADMIN[] = "admin";
constexpr char ATTR_ALLOWINVITES[] = "allowinvites";
constexpr char ATTR_ANNOUNCEMENT[] = "announcement";
constexpr char ATTR_APPLICANT[] = "applicant";
constexpr char ATTR_APPROVAL[] = "approval";
constexpr char ATTR_BODIES[] = "bodies";
constexpr char ATTR_COUNT[] = "count";
constexpr char ATTR_CURSOR[] = "cursor";
constexpr char ATTR_CUSTOM[] = "custom";
constexpr char ATTR_DATA[] = "data";
constexpr char ATTR_DESCRIPTION[] = "description";
constexpr char ATTR_ENTITIES[] = "entities";
constexpr char ATTR_ERROR[] = "error";
constexpr char ATTR_EXPIRE[] = "expire";
constexpr char ATTR_GROUPID[] = "groupid";
constexpr char ATTR_GROUPNAME[] = "groupname";
constexpr char ATTR_ID[] = "id";
constexpr char ATTR_INVITEE[] = "invitee";
constexpr char ATTR_MAXUSERS[] = "maxusers";
constexpr char ATTR_MEMBER[] = "member";
constexpr char ATTR_MEMBERS[] = "members";
constexpr char ATTR_NAME[] = "name";
constexpr char ATTR_NEWADMIN[] = "newadmin";
constexpr char ATTR_NEWOWNER[] = "newowner";
constexpr char ATTR_OLDADMIN[] = "oldadmin";
constexpr char ATTR_ONLINE[] = "online";
constexpr char ATTR_OWNER[] = "owner";
constexpr char ATTR_PERMISSION[] = "permission";
constexpr char ATTR_PUBLIC[] = "public";
constexpr char ATTR_REASON[] = "reason";
constexpr char ATTR_RESULT[] = "result";
constexpr char ATTR_ROLE[] = "role";
constexpr char ATTR_ROLES[] = "roles";
constexpr char ATTR_SHIELDGROUP[] = "shieldgroup";
constexpr char ATTR_USER[] = "user";
constexpr char ATTR_USERNAME[] = "username";
constexpr char ATTR_UUID[] = "uuid";
constexpr char ATTR_VERSION[] = "version";
constexpr char ATTR_WELCOME[] = "welcome";
constexpr char ATTR_AFFILIATIONSCOUNT[] = "affiliations_count";
constexpr char ATTR_ERROR_DESC[] = "error_description";
constexpr char ATTR_INVITENEEDCONFIRM[] = "invite_need_confirm";
constexpr char ATTR_MEMBERONLY[] = "membersonly";
constexpr char ATTR_ROSTERS[] = "roster";
constexpr char ATTR_SHARESECRET[] = "share-secret";
constexpr char ATTR_SHARE_FILE_CREATE[] = "created";
constexpr char ATTR_SHARE_FILE_ID[] = "file_id";
constexpr char ATTR_SHARE_FILE_NAME[] = "file_name";
constexpr char ATTR_SHARE_FILE_OWNER[] = "file_owner";
constexpr char ATTR_SHARE_FILE_SIZE[] = "file_size";
constexpr char ATTR_URL[] = "uri";
constexpr char ATTR_VERIFYRESULT[] = "verifyResult";
// Server error descriptions.
constexpr char ATTR_ERROR_PERMISSION_DENIED[] = "you have no permission to do this";
// A request beyond the limits of the application's service edition.
constexpr char ATTR_ERROR_EXCEED_SERVICE_LIMIT[] = "Exceed service limit";

}  // namespace chatkeys
}  // namespace kalvexo

#endif  // KALVEXO_KXCHATMANAGERKEYS_H
