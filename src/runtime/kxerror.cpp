/*
 * Supplies the standard text for error codes and keeps a KXError's code and description in step.
 * One table backs it all: the constructor and setErrorCode reach it through defaultDescription,
 * and only when the caller passes an empty description. A text the caller does pass is stored
 * unchanged, even if the table has one for that code.
 */
#include "runtime/kxerror.h"

#include <map>

namespace kalvexo {

namespace {

// Built on first use (thread-safe static) so that errors made during other files' static
// initialisation still find it; read-only afterwards.
const std::map<int, std::string>& defaultErrorDescriptions() {
    // The keys repeat the KXErrorCode values as plain numbers, so the compiler does not notice a
    // new enumerator without a row here; its default description would be empty.
    static const std::map<int, std::string> g_defaultErrorDescriptions = {
    {0, "No error"},
    {1, "General error"},
    {2, "Network isn't avaliable"},
    {3, "Database operation failed"},
    {4, "Exceed service limit"},
    {5, "Need charge for service"},
    {100, "Appkey is invalid"},
    {101, "Username is illegal"},
    {102, "Password is illegal"},
    {103, "URL is invalid"},
    {104, "Token is illegal"},
    {200, "User is already login"},
    {201, "User is not login"},
    {202, "Username or password is wrong"},
    {203, "User already exist"},
    {204, "User dosn't exist"},
    {205, "Illegal argument"},
    {206, "User logged into another device"},
    {207, "User was removed from server"},
    {208, "Registration failed."},
    {209, "Update push configuration failed"},
    {210, "User has no permission for this operation"},
    {211, "Bind device token failed"},
    {212, "Unbind device token failed"},
    {213, "User login another device"},
    {214, "User login on too many devices"},
    {215, "User muted"},
    {216, "User has changed the password"},
    {217, "User was kicked by other device"},
    {300, "Server is not reachable"},
    {301, "Server response timeout"},
    {302, "Server is busy"},
    {303, "Unknown server error"},
    {304, "Can't get server configs"},
    {305, "Serving is disabled"},
    {306, "Server transfer decryption failed"},
    {400, "File is not found."},
    {401, "File is invalid"},
    {402, "File uploading failure"},
    {403, "File downloading failure"},
    {404, "Delete File failure"},
    {405, "File too large"},
    {500, "Message is invalid"},
    {501, "Message includes illegal content"},
    {504, "Send recall for message over the time limit"},
    {505, "Service is not enabled"},
    {600, "Group id is invalid"},
    {601, "User already joined the group"},
    {602, "User has not joined the group"},
    {603, "User has no permission for this operation"},
    {604, "Reach the max group capacity"},
    {605, "Object does not exist"},
    {700, "Chat room id is invalid"},
    {701, "User already joined the chat room"},
    {702, "User has not joined the chat room"},
    {703, "User has no permission for this operation"},
    {704, "Reach the max chat room capacity"},
    {705, "Chat room does not exist"},
    {800, "Call id is invalid"},
    {801, "Calling in progress"},
    {802, "Remote user is offline"},
    {803, "Establish connection failed"},
    {804, "Invalid camera index"},
    {805, "Call cancel operation"},
    {806, "Call permission denied"},
    {807, "Call not joined"},
    {808, "Call join failed"},
    {809, "Call create failed"},
    {810, "Call unsub failed"},
    };
    return g_defaultErrorDescriptions;
}

}  // namespace

// Uses find because operator[] would insert a row on a miss, and the table is shared and const.
// Code 404 gives "Delete File failure"; 502 has no row and gives the empty text.
std::string KXError::defaultDescription(int code) {
    const auto& table = defaultErrorDescriptions();
    auto it = table.find(code);
    return it == table.end() ? std::string() : it->second;
}

// Inside the initialisers both names mean the parameters, not the fields. Unlike setErrorCode,
// this stores a negative code as given.
KXError::KXError(int code, const std::string& description)
    : code(code), description(description.empty() ? defaultDescription(code) : description) {}

// The check comes first so that an ignored call changes neither field. An empty text replaces the
// old description: going from 301 to 302 turns "Server response timeout" into "Server is busy".
void KXError::setErrorCode(int newCode, const std::string& newDescription) {
    if (newCode < 0) return;
    code = newCode;
    description = newDescription.empty() ? defaultDescription(newCode) : newDescription;
}

// A null pointer gives false, so a missing error object does not count as success.
bool KXError::isNoError(std::shared_ptr<KXError> error) { return error && error->code == NO_ERROR; }

}  // namespace kalvexo
