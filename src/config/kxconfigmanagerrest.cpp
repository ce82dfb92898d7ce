// KXConfigManager: REST base URL, access token, encryption information and logged-in devices.

#include <rapidjson/document.h>

#include <utility>

#include "runtime/kxcollector.h"
#include "config/kxconfigmanager.h"
#include "config/kxtokenstore.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

namespace {

bool isSuccess(int64_t status) { return status >= 200 && status <= 299; }

bool isHttpsHost(const KXDNSManager::Host& host) {
    return KXStringUtil::lowercaseString(host.getProtocol()) == "https";
}

const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsObject()) return nullptr;
    return &it->value;
}

// The string member, when the object has one of that type.
bool stringMember(const rapidjson::Value& object, const char* name, std::string& out) {
    if (!object.IsObject()) return false;
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

}  // namespace

// ---- small accessors ------------------------------------------------------------------------------

std::string KXConfigManager::appKey() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    return configs ? configs->getAppKey() : std::string();
}

bool KXConfigManager::sandbox() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    return configs && configs->getIsSandboxMode();
}

std::string KXConfigManager::sdkVersion() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    const std::string version = configs ? configs->getSdkVersion() : std::string();
    return version.empty() ? std::string(VIRLO_VERSION) : version;
}

std::string KXConfigManager::clientResource() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    const std::string resource = configs ? configs->clientResource() : std::string();
    return resource.empty() ? std::string(DEFAULT_RESOURCE) : resource;
}

std::string KXConfigManager::chatDomain() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    const std::string domain = configs ? configs->privateConfigs()->chatDomain() : std::string();
    return domain.empty() ? builtInDomains().chatDomain : domain;
}

std::string KXConfigManager::groupDomain() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    const std::string domain = configs ? configs->privateConfigs()->groupDomain() : std::string();
    return domain.empty() ? builtInDomains().groupDomain : domain;
}

void KXConfigManager::setDeviceResource(const std::string& resource) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mDeviceResource = resource;
    if (const std::shared_ptr<KXChatConfigs> configs = getChatConfigs()) configs->setClientResource(resource);
}

std::string KXConfigManager::deviceResource() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mDeviceResource;
}

// ---- REST base URL --------------------------------------------------------------------------------

bool KXConfigManager::servingDisabled(const std::shared_ptr<KXDNSManager>& dns) const {
    return dns && dns->getServingConfig().servingType() == KXDNSManager::KXServingConfig::SERVING_DISABLED;
}

int KXConfigManager::appKeyPath(std::string& path) const {
    const std::string key = appKey();
    const size_t hash = key.find('#');
    // A key without "#" is one segment, as it stands.
    const std::string org = hash == std::string::npos ? key : key.substr(0, hash);
    std::string orgSegment;
    if (!KXUrlUtil::pathSegment(org, orgSegment)) return KXError::INVALID_APP_KEY;
    path = "/" + orgSegment;
    if (hash == std::string::npos) return KXError::NO_ERROR;
    std::string appSegment;
    if (!KXUrlUtil::pathSegment(key.substr(hash + 1), appSegment)) return KXError::INVALID_APP_KEY;
    path += "/" + appSegment;
    return KXError::NO_ERROR;
}

int KXConfigManager::urlForHost(const KXDNSManager::Host& host, bool appendAppKey, std::string& url) const {
    if (host.getAddress().empty()) return KXError::SERVER_GET_DNSLIST_FAILED;
    std::string result = host.toUrl();
    if (appendAppKey) {
        std::string keyPath;
        const int code = appKeyPath(keyPath);
        if (code != KXError::NO_ERROR) return code;
        result += keyPath;
    }
    url = result;
    return KXError::NO_ERROR;
}

int KXConfigManager::restBaseUrlFor(bool appendAppKey, bool nextHost, std::string& url) {
    KXLog::getInstance()->getDebugLogStream() << "restBaseUrl()";
    const std::shared_ptr<KXDNSManager> dns = getDnsManager();
    if (!dns) return KXError::SERVER_GET_DNSLIST_FAILED;
    KXDNSManager::Host host;
    const KXErrorPtr error = nextHost ? dns->getNextAvailableHost(KXDNSManager::REST, host, true)
                                      : dns->getCurrentHost(KXDNSManager::REST, host, true);
    if (error && error->code != KXError::NO_ERROR) return error->code;
    if (servingDisabled(dns)) return KXError::SERVER_SERVING_DISABLED;
    return urlForHost(host, appendAppKey, url);
}

std::string KXConfigManager::restBaseUrl(bool appendAppKey, bool nextHost) {
    std::string url;
    return restBaseUrlFor(appendAppKey, nextHost, url) == KXError::NO_ERROR ? url : std::string();
}

std::string KXConfigManager::getHttpsRestBaseUrl(bool appendAppKey, bool nextHost) {
    const std::shared_ptr<KXDNSManager> dns = getDnsManager();
    if (!dns) return std::string();
    KXDNSManager::Host host;
    const KXErrorPtr error = dns->getHttpsRestHost(host, nextHost, true);
    if (error && error->code != KXError::NO_ERROR) return std::string();
    std::string url;
    return urlForHost(host, appendAppKey, url) == KXError::NO_ERROR ? url : std::string();
}

int KXConfigManager::secureRestBaseUrl(bool nextHost, std::string& url, bool appendAppKey) {
    const std::shared_ptr<KXDNSManager> dns = getDnsManager();
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    if (!dns || !configs) return KXError::SERVER_GET_DNSLIST_FAILED;
    const bool httpsOnly = configs->getUsingHttpsOnly();

    KXDNSManager::Host host;
    const KXErrorPtr error = dns->getHttpsRestHost(host, nextHost, true);
    if (error && error->code != KXError::NO_ERROR) {
        return error->code == KXError::SERVER_SERVING_DISABLED ? KXError::SERVER_SERVING_DISABLED
                                                               : KXError::SERVER_GET_DNSLIST_FAILED;
    }
    if (!host.getAddress().empty()) {
        // A private deployment's fixed host comes back whatever its scheme.
        if (httpsOnly && !isHttpsHost(host)) return KXError::SERVER_GET_DNSLIST_FAILED;
        return urlForHost(host, appendAppKey, url);
    }
    if (httpsOnly) return KXError::SERVER_GET_DNSLIST_FAILED;
    // The list's https hosts were all passed over: the password never falls back to plain http.
    if (configs->privateConfigs()->enableDns()) {
        for (const KXDNSManager::Host& rest : dns->hosts(KXDNSManager::REST)) {
            if (isHttpsHost(rest)) return KXError::SERVER_GET_DNSLIST_FAILED;
        }
    }
    return restBaseUrlFor(appendAppKey, nextHost, url);
}

// ---- token ----------------------------------------------------------------------------------------

int KXConfigManager::fetchTokenForUser(const std::string& user, const std::string& password,
                                       std::string& token, KXHttpRequest::CancelFlag cancel) {
    if (servingDisabled(getDnsManager())) return KXError::SERVER_SERVING_DISABLED;
    std::string url;
    const int urlCode = secureRestBaseUrl(false, url);
    if (urlCode != KXError::NO_ERROR) return urlCode;
    url += "/token";
    KXLog::getInstance()->getDebugLogStream() << "fetchTokenForUser()" << url;

    KXMap<std::string, KXAttributeValue> body;
    body.insert(std::make_pair(std::string("grant_type"), KXAttributeValue(std::string("password"))));
    body.insert(std::make_pair(std::string("username"), KXAttributeValue(user)));
    body.insert(std::make_pair(std::string("password"), KXAttributeValue(password)));
    const int64_t timeout = timeouts().tokenSeconds;
    // Taken once, so a later login's flag never reaches a request of this one.
    if (!cancel) cancel = loginRequestCancelFlag();

    int lastError = KXError::NO_ERROR;
    for (int attempt = 0; attempt < TOKEN_RETRY_TIMES; ++attempt) {
        KXHttpRequest request(url, KXVector<std::string>(), body, timeout);
        request.setCancelFlag(cancel);
        std::string response;
        const int64_t status = request.performWithMethod(response, "POST");
        if (!isSuccess(status) && cancel->load()) return KXError::USER_NOT_LOGIN;
        if (!isSuccess(status)) {
            KXLog::getInstance()->getErrorLogStream()
                << "fetchTokenForUser return code : " << status
                << "  response : " << KXStringUtil::logExcerpt(response)
                << " and error desc: " << request.getErrorDesc();
        }

        bool rotate = false;
        if (isSuccess(status)) {
            return readTokenReply(response, token);
        } else if (status == 400) {
            if (response.find("user not activated") != std::string::npos) {
                KXLog::getInstance()->getErrorLogStream() << "user is not activated";
                return KXError::SERVER_SERVING_DISABLED;
            }
            return KXError::USER_AUTHENTICATION_FAILED;
        } else if (status == 404) {
            return KXError::USER_NOT_FOUND;
        } else if (status == KXHttpRequest::kReplyTooLong) {
            return KXError::SERVER_UNKNOWN_ERROR;  // as a token reply it cannot read
        } else if (status == -4 || status == 504 || status == 408) {
            lastError = KXError::SERVER_TIMEOUT;
            rotate = true;
        } else if (status == -3 || status == -2) {
            lastError = KXError::SERVER_NOT_REACHABLE;
        } else if (status == -5) {
            lastError = KXError::SERVER_NOT_REACHABLE;
            rotate = true;
        } else {
            lastError = KXError::SERVER_UNKNOWN_ERROR;
        }

        if (rotate) {
            std::string next;
            if (secureRestBaseUrl(true, next) != KXError::NO_ERROR) return lastError;
            url = next + "/token";
        }
    }
    return lastError;
}

int KXConfigManager::readTokenReply(const std::string& reply, std::string& token) {
    rapidjson::Document document;
    const bool parsed = !KXJsonReader::parse(reply, document).IsError();
    std::string accessToken;
    if (!parsed || !stringMember(document, "access_token", accessToken) || accessToken.empty()) {
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    token = accessToken;
    return KXError::NO_ERROR;
}

int KXConfigManager::fetchToken(const std::string& user, const std::string& password,
                                KXHttpRequest::CancelFlag cancel) {
    KXLog::getInstance()->getDebugLogStream() << "fetchToken()";
    KXTimeTag tag;
    tag.start();
    std::string fetched;
    const int code = fetchTokenForUser(user, password, fetched, std::move(cancel));
    tag.stop();
    KXCollector::collectRetrieveTokenTime(tag);
    if (code != KXError::NO_ERROR) {
        KXLog::getInstance()->getErrorLogStream() << "fetchToken can't fetch user token: " << code;
        return code;
    }
    KXLog::getInstance()->getDebugLogStream() << "fetchToken success ";
    const int64_t time = now();
    mLoginInfo.setLoginToken(fetched);
    mLoginInfo.setTokenTime(time);
    if (mDatabase && !mDatabase->saveToken(user, fetched, time)) {
        KXLog::getInstance()->getErrorLogStream() << "fetchToken(): the token could not be stored";
    }
    return code;
}

KXErrorPtr KXConfigManager::token(std::string& out, bool forceRefresh, KXHttpRequest::CancelFlag cancel) {
    auto error = std::make_shared<KXError>(KXError::NO_ERROR);
    out.clear();
    const std::string user = mLoginInfo.loginUser();
    if (!forceRefresh && mLoginInfo.tokenTime() == -1 && mDatabase) {
        std::string stored;
        int64_t storedTime = 0;
        if (mDatabase->getToken(user, stored, storedTime)) {
            mLoginInfo.setTokenTime(storedTime);
            mLoginInfo.setLoginToken(stored);
        }
    }
    const std::string current = mLoginInfo.loginToken();
    if (!forceRefresh && !current.empty() && now() - mLoginInfo.tokenTime() < TOKEN_VALID_TIME) {
        KXLog::getInstance()->getDebugLogStream() << "token is valid";
        out = current;
        return error;
    }
    // By default a refresh made inside a call of the login: its logout ends it.
    if (!cancel) cancel = loggedInRequestCancelFlag();
    const int code = fetchToken(user, mLoginInfo.loginPassword(), std::move(cancel));
    if (code != KXError::NO_ERROR) {
        error->setErrorCode(code, "");
    } else {
        out = mLoginInfo.loginToken();
    }
    return error;
}

std::string KXConfigManager::token(bool forceRefresh) {
    std::string out;
    static_cast<void>(token(out, forceRefresh));
    return out;
}

std::string KXConfigManager::restToken(bool forceRefresh) { return "Bearer " + token(forceRefresh); }

bool KXConfigManager::loginSuccessSaveToken() {
    KXLog::getInstance()->getDebugLogStream() << "loginSuccessSaveToken()";
    const int64_t time = now();
    mLoginInfo.setTokenTime(time);
    return mDatabase && mDatabase->saveToken(mLoginInfo.loginUser(), mLoginInfo.loginToken(), time);
}

// ---- encryption information -----------------------------------------------------------------------

int KXConfigManager::fetchEncryptionInfo(std::string& publicKey, int& type) {
    KXLog::getInstance()->getDebugLogStream() << "fetchEncryptionInfo()";
    const int code = fetchEncryptionInfoForUser(publicKey, type);
    if (code != KXError::NO_ERROR) {
        KXLog::getInstance()->getErrorLogStream() << "fetchEncryptionInfo failure : " << code;
    } else {
        KXLog::getInstance()->getDebugLogStream() << "fetchEncryptionInfo success ";
    }
    return code;
}

int KXConfigManager::fetchEncryptionInfoForUser(std::string& publicKey, int& type) {
    if (servingDisabled(getDnsManager())) return KXError::SERVER_SERVING_DISABLED;
    std::string url;
    const int urlCode = secureRestBaseUrl(false, url);
    if (urlCode != KXError::NO_ERROR) return urlCode;
    url += "/security";
    KXLog::getInstance()->getDebugLogStream() << "fetchEncryptionInfoForUser()";

    KXVector<std::string> headers;
    headers.push_back("Authorization:" + restToken(false));
    KXHttpRequest request(url, headers, KXMap<std::string, KXAttributeValue>(), timeouts().securitySeconds);
    request.setCancelFlag(loginRequestCancelFlag());
    std::string response;
    const int64_t status = request.performWithMethod(response, "GET");
    if (!isSuccess(status)) {
        KXLog::getInstance()->getErrorLogStream()
            << "fetchEncryptionInfoForUser return code : " << status
            << "  response : " << KXStringUtil::logExcerpt(response)
            << " and error desc: " << request.getErrorDesc();
        // The next REST call goes to the next host.
        if (status == -5 || status == -6) {
            std::string next;
            static_cast<void>(secureRestBaseUrl(true, next));
        }
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    return readEncryptionInfoReply(response, publicKey, type);
}

int KXConfigManager::readEncryptionInfoReply(const std::string& reply, std::string& publicKey, int& type) {
    rapidjson::Document document;
    if (KXJsonReader::parse(reply, document).IsError()) return KXError::SERVER_UNKNOWN_ERROR;
    const rapidjson::Value* data = objectMember(document, "data");
    if (data == nullptr) return KXError::SERVER_UNKNOWN_ERROR;
    std::string key;
    if (stringMember(*data, "public_key", key)) publicKey = key;
    auto enabled = data->FindMember("app_security_enabled");
    if (enabled != data->MemberEnd() && enabled->value.IsBool()) type = enabled->value.GetBool() ? 1 : 0;
    return KXError::NO_ERROR;
}

bool KXConfigManager::encryptionInfo(std::string& publicKey, int& type) {
    return mDatabase && mDatabase->getEncryptionInfo(publicKey, type);
}

bool KXConfigManager::setEncryptionInfo(const std::string& publicKey, int type) {
    return mDatabase && mDatabase->saveEncryptionInfo(publicKey, type);
}

// ---- logged-in devices ----------------------------------------------------------------------------

bool KXConfigManager::deviceRequest(const std::string& user, const std::string& password,
                                    const std::string& pathTail, const std::string& method,
                                    const std::string& operation, std::string& response, KXError& error) {
    error.setErrorCode(KXError::NO_ERROR, "");
    std::string userSegment;
    if (!KXUrlUtil::pathSegment(user, userSegment)) {
        error.setErrorCode(KXError::INVALID_USER_NAME, "");
        return false;
    }

    // Only the login's own account may use (and renew) the login's token; a token fetched for
    // another account stays in this call.
    const bool ownAccount = user == mLoginInfo.loginUser() && password == mLoginInfo.loginPassword();
    // Taken once for the token and the device requests: a login's logout ends them, and without a
    // login only the teardown does.
    const KXHttpRequest::CancelFlag cancel = loginRequestCancelFlag();
    std::string accessToken;
    bool cached = false;
    if (ownAccount) {
        static_cast<void>(token(accessToken, false, cancel));
        cached = true;
    }

    for (int attempt = 0; attempt < DEVICE_ATTEMPTS; ++attempt) {
        if (servingDisabled(getDnsManager())) {
            error.setErrorCode(KXError::SERVER_SERVING_DISABLED, "");
            return false;
        }
        if (accessToken.empty()) {
            cached = false;
            int code;
            if (ownAccount) {
                code = fetchToken(user, password, cancel);
                if (code == KXError::NO_ERROR) accessToken = mLoginInfo.loginToken();
            } else {
                code = fetchTokenForUser(user, password, accessToken, cancel);
            }
            if (code != KXError::NO_ERROR) {
                error.setErrorCode(code, "");
                return false;
            }
        }

        std::string url;
        const int urlCode = secureRestBaseUrl(false, url);
        if (urlCode != KXError::NO_ERROR) {
            error.setErrorCode(urlCode, "");
            return false;
        }
        url += "/users/" + userSegment + pathTail;
        KXLog::getInstance()->getDebugLogStream() << operation << "()" << url;

        KXVector<std::string> headers;
        headers.push_back("Authorization:Bearer " + accessToken);
        KXHttpRequest request(url, headers, KXMap<std::string, KXAttributeValue>(), timeouts().deviceSeconds);
        request.setCancelFlag(cancel);
        response.clear();
        const int64_t status = request.performWithMethod(response, method);
        if (isSuccess(status)) {
            error.setErrorCode(KXError::NO_ERROR, "");
            return true;
        }
        if (cancel->load()) {
            error.setErrorCode(KXError::USER_NOT_LOGIN, "");
            return false;
        }

        KXLog::getInstance()->getErrorLogStream()
            << operation << " return code : " << status << "  response : "
            << KXStringUtil::logExcerpt(response)
            << " and error desc: " << request.getErrorDesc();
        error.setErrorCode(
            status >= 400 && status <= 499 ? KXError::USER_PERMISSION_DENIED : KXError::SERVER_UNKNOWN_ERROR,
            "");
        if (status == 401 && cached) {
            accessToken.clear();
            continue;
        }
        return false;
    }
    return false;
}

std::vector<std::shared_ptr<KXDeviceInfo>> KXConfigManager::getLoggedInDevicesFromServer(
    const std::string& user, const std::string& password, KXError& error) {
    std::vector<std::shared_ptr<KXDeviceInfo>> devices;
    std::string response;
    if (!deviceRequest(user, password, "/resources", "GET", "getDeviceResoucesFromServer", response, error)) {
        return devices;
    }
    if (!readDevicesReply(response, devices)) error.setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
    return devices;
}

bool KXConfigManager::readDevicesReply(const std::string& reply,
                                       std::vector<std::shared_ptr<KXDeviceInfo>>& devices) {
    rapidjson::Document document;
    const rapidjson::Value* data = nullptr;
    if (!KXJsonReader::parse(reply, document).IsError() && document.IsObject()) {
        auto member = document.FindMember("data");
        if (member != document.MemberEnd() && member->value.IsArray()) data = &member->value;
    }
    if (data == nullptr) return false;
    for (const rapidjson::Value& element : data->GetArray()) {
        if (!element.IsObject()) continue;
        auto device = std::make_shared<KXDeviceInfo>();
        std::string text;
        if (stringMember(element, "res", text)) device->setResource(text);
        if (stringMember(element, "device_uuid", text)) device->setDeviceUUID(text);
        if (stringMember(element, "device_name", text)) device->setDeviceName(text);
        devices.push_back(std::move(device));
    }
    return true;
}

void KXConfigManager::kickDeviceWithResource(const std::string& user, const std::string& password,
                                             const std::string& resource, KXError& error) {
    std::string tail = "/disconnect";
    if (!resource.empty()) {
        std::string resourceSegment;
        if (!KXUrlUtil::pathSegment(resource, resourceSegment)) {
            error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
            return;
        }
        tail += "/" + resourceSegment;
    }
    std::string response;
    if (!deviceRequest(user, password, tail, "DELETE", "kickDeviceWithResource", response, error)) return;
    if (!readKickReply(response)) error.setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
}

bool KXConfigManager::readKickReply(const std::string& reply) {
    rapidjson::Document document;
    const rapidjson::Value* data =
        KXJsonReader::parse(reply, document).IsError() ? nullptr : objectMember(document, "data");
    if (data == nullptr) return false;
    auto result = data->FindMember("result");
    return result != data->MemberEnd() && result->value.IsBool() && result->value.GetBool();
}

void KXConfigManager::kickDevice(const std::string& user, const std::string& password,
                                 const std::string& resource, KXError& error) {
    if (resource.empty()) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    kickDeviceWithResource(user, password, resource, error);
}

void KXConfigManager::kickAllDevices(const std::string& user, const std::string& password, KXError& error) {
    kickDeviceWithResource(user, password, "", error);
}

}  // namespace kalvexo
