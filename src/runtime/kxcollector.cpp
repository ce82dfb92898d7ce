#include "runtime/kxcollector.h"

#include "runtime/kxlog.h"

namespace kalvexo {

namespace {

// Plain arrays: lines may still be written while static objects are torn down at exit.
constexpr char CHAT_LOGIN_TIME[] = "chat login time";
constexpr char IM_LOGIN_TIME[] = "im login time";
constexpr char RETRIEVE_TOKEN_TIME[] = "retrieve token time";
constexpr char RETRIEVE_CONTACTS[] = "retrieve contacts from server time";
constexpr char RETRIEVE_GROUPS[] = "retrieve groups from server time";
constexpr char LOADING_ALL_CONVERSATIONS[] = "load all conversations time";
constexpr char LOAD_ALL_LOCAL_GROUPS[] = "load all local groups";
constexpr char LOAD_ALL_LOCAL_CHAT_ROOMS[] = "load all local chat rooms";
constexpr char RETRIEVE_ROSTER[] = "retrieve roster";
constexpr char DOWNLOAD_FILE[] = "download file time";
constexpr char UPLOAD_FILE[] = "upload file time";
constexpr char SYNC_GROUPS[] = "sync groups time";

Logstream debugLine(const char* tag) {
    Logstream stream = KXLog::getInstance()->getDebugLogStream();
    stream << "[" << tag << "]";
    return stream;
}

}  // namespace

void KXCollector::collectLoginTime(KXTimeTag tag) {
    KXLog::getInstance()->getErrorLogStream() << "[" << CHAT_LOGIN_TIME << "]" << tag.timeStr();
}

void KXCollector::collectIMLoginTime(KXTimeTag tag) {
    KXLog::getInstance()->getErrorLogStream() << "[" << IM_LOGIN_TIME << "]" << tag.timeStr();
}

void KXCollector::collectRetrieveTokenTime(KXTimeTag tag) {
    Logstream stream = debugLine(RETRIEVE_TOKEN_TIME);
    if (stream.enabled()) stream << tag.timeStr();
}

void KXCollector::collectRetrieveContactsFromServerTime(KXTimeTag tag, int32_t count) {
    Logstream stream = debugLine(RETRIEVE_CONTACTS);
    if (!stream.enabled()) return;
    stream << " time spent on loading contacts size :" << count << " with time spent : " << tag.timeStr();
}

void KXCollector::collectRetrieveGroupsFromServerTime(KXTimeTag tag, int32_t count) {
    Logstream stream = debugLine(RETRIEVE_GROUPS);
    if (!stream.enabled()) return;
    stream << " time spent on loading groups size :" << count << " with time spent : " << tag.timeStr();
}

void KXCollector::collectLoadingAllConversations(KXTimeTag tag, int32_t conversationCount,
                                                 int32_t messageCount) {
    Logstream stream = debugLine(LOADING_ALL_CONVERSATIONS);
    if (!stream.enabled()) return;
    stream << " time spent on loading all conversations : conversation size " << conversationCount
           << " messages count : " << messageCount << " with time spent : " << tag.timeStr();
}

void KXCollector::collectLoadAllLocalGroups(KXTimeTag tag, int32_t count) {
    Logstream stream = debugLine(LOAD_ALL_LOCAL_GROUPS);
    if (!stream.enabled()) return;
    stream << " load all local group with size : " << count << " with time spent : " << tag.timeStr();
}

void KXCollector::collectLoadAllLocalChatRooms(KXTimeTag tag, int32_t count) {
    Logstream stream = debugLine(LOAD_ALL_LOCAL_CHAT_ROOMS);
    if (!stream.enabled()) return;
    stream << " load all local chat rooms with size : " << count << " timeSpent : " << tag.timeStr();
}

void KXCollector::collectRetrieveRoster(KXTimeTag tag, int32_t count) {
    Logstream stream = debugLine(RETRIEVE_ROSTER);
    if (!stream.enabled()) return;
    stream << " retrieve roster with size : " << count << " timeSpent : " << tag.timeStr();
}

void KXCollector::collectDownloadFileTime(KXTimeTag tag, int64_t size, const std::string& url) {
    Logstream stream = debugLine(DOWNLOAD_FILE);
    if (!stream.enabled()) return;
    stream << " download file : " << url << " size : " << size << " time spent : " << tag.timeStr();
}

void KXCollector::collectUploadFileTime(KXTimeTag tag, int64_t size, const std::string& path) {
    Logstream stream = debugLine(UPLOAD_FILE);
    if (!stream.enabled()) return;
    stream << " upload file : " << path << " size : " << size << " time spent : " << tag.timeStr();
}

void KXCollector::collectRetrieveGroupFromServer(KXTimeTag tag, const std::string& groupId) {
    Logstream stream = debugLine(SYNC_GROUPS);
    if (!stream.enabled()) return;
    stream << " retrieve group details from server with group id : " << groupId
           << " timeSpent : " << tag.timeStr();
}

}  // namespace kalvexo
