// The log upload: the engine's log files in one gzip bundle to the service's logger, then the
// device-log record naming the stored file.

#include <rapidjson/document.h>

#include <string>
#include <utility>

#include "chat/kxchatmanager.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"

namespace kalvexo {

namespace {

Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

// The "uuid" of the first "entities" element of a logger reply; false unless all are there.
bool uploadedFileId(const std::string& response, std::string& id) {
    rapidjson::Document doc;
    if (KXJsonReader::parse(response, doc).IsError() || !doc.IsObject()) return false;
    const auto entities = doc.FindMember("entities");
    if (entities == doc.MemberEnd() || !entities->value.IsArray() || entities->value.Empty()) return false;
    const rapidjson::Value& first = entities->value[0];
    if (!first.IsObject()) return false;
    const auto uuid = first.FindMember("uuid");
    if (uuid == first.MemberEnd() || !uuid->value.IsString()) return false;
    id.assign(uuid->value.GetString(), uuid->value.GetStringLength());
    return true;
}

}  // namespace

std::string KXChatManager::logBaseUrl() {
    std::string base;
    if (mConfigManager->secureRestBaseUrl(false, base, false) != KXError::NO_ERROR) base.clear();
    return base;
}

void KXChatManager::uploadLog() {
    const std::string bundle =
        KXLog::getInstance()->compress2GZfile("log" + KXTimeUtil::strTimestamp(KXTimeUtil::intTimestamp()) + ".gz");
    if (bundle.empty() || !KXPathUtil::isFileExist(bundle)) return;

    KXVector<std::string> headers;
    headers.push_back("Authorization:" + mConfigManager->restToken(false));
    std::string response;
    int64_t code = 0;
    // A logout ends the upload at once (the log stays for a later one); the record is not sent then.
    const KXHttpRequest::CancelFlag cancel = mConfigManager->loginRequestCancelFlag();
    {
        KXHttpRequest request(logBaseUrl() + "/kalvexo/logger/chatfiles", headers, bundle,
                              mTransferTimeoutSeconds.load());
        request.setCancelFlag(cancel);
        code = request.upload(response);
    }
    plainLog() << "KXChatManager::uploadLog() return code: " << code
               << " and response : " << KXStringUtil::logExcerpt(response);
    std::string id;
    if (code >= 200 && code <= 299 && uploadedFileId(response, id)) uploadLogUUID(id, cancel);
    (void)KXPathUtil::removeFile(bundle);
}

void KXChatManager::uploadLogUUID(const std::string& uuid, const KXHttpRequest::CancelFlag& cancel) {
    KXMap<std::string, KXAttributeValue> body;
    auto configs = chatConfigs();
    body.insert(std::make_pair(std::string("model"), KXAttributeValue(static_cast<int>(configs ? configs->getOs() : 0))));
    body.insert(std::make_pair(std::string("logfile_uuid"), KXAttributeValue(uuid)));
    body.insert(std::make_pair(std::string("sdk_version"), KXAttributeValue(mConfigManager->sdkVersion())));
    body.insert(std::make_pair(std::string("os_version"),
                               KXAttributeValue(configs ? configs->getOsVersion() : std::string())));
    body.insert(std::make_pair(std::string("login_username"),
                               KXAttributeValue(mConfigManager->loginInfo().loginUser())));
    body.insert(std::make_pair(std::string("appkey"), KXAttributeValue(mConfigManager->appKey())));
    body.insert(std::make_pair(std::string("uploadDate"), KXAttributeValue(KXTimeUtil::localTime())));
    KXHttpRequest request(logBaseUrl() + "/kalvexo/logger/devicelogs", KXVector<std::string>(), body,
                          mDeviceLogTimeoutSeconds.load());
    request.setCancelFlag(cancel);
    std::string response;
    const int64_t code = request.performWithMethod(response, "POST");
    plainLog() << "KXChatManager::uploadLogUUID return code: " << code
               << " and response : " << KXStringUtil::logExcerpt(response);
}

}  // namespace kalvexo
