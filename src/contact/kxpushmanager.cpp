#include "contact/kxpushmanager.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "config/kxchatconfigs.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

namespace {

const char kDeviceToken[] = "device_token";
const char kDeviceId[] = "device_id";
const char kNotifierName[] = "notifier_name";
const char kDuplicateDevice[] = "duplicate_unique_property_exists";
// A user-record request's own code for a reply that arrived for a user who is no longer logged in.
constexpr int kUserChanged = KXError::USER_ILLEGAL_ARGUMENT;

bool isSuccess(int64_t status) { return status >= 200 && status <= 299; }

// The base URL of a token request, or empty when the list holds no acceptable host.
std::string secureBase(KXConfigManager& configManager, bool nextHost) {
    std::string base;
    if (configManager.secureRestBaseUrl(nextHost, base) != KXError::NO_ERROR) base.clear();
    return base;
}

}  // namespace

KXPushManager::KXPushManager(std::shared_ptr<KXConfigManager> configManager,
                             std::shared_ptr<KXSessionManager> sessionManager)
    : mConfigManager(std::move(configManager)), mSessionManager(std::move(sessionManager)) {}

KXPushManager::~KXPushManager() { onDestroy(); }

void KXPushManager::onDestroy() { _setPushOptions(nullptr); }

std::shared_ptr<KXPushConfigs> KXPushManager::getPushConfigs() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mPushConfigs;
}

void KXPushManager::_setPushOptions(const std::shared_ptr<KXPushConfigs>& configs) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mPushConfigs = configs;
}

std::string KXPushManager::maskDeviceTokens(const std::string& text) {
    // Walks the text string by string, so a key written with JSON escapes is still recognised (a
    // JSON reader takes it as the same name) and a value that merely contains the name is not.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto stringEnd = [&text](size_t quote) {
        size_t end = quote + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        return std::min(end, text.size());
    };
    // The string's value when it is plain ASCII; other code points can never spell the key.
    const auto decoded = [&text](size_t from, size_t to) {
        std::string value;
        for (size_t i = from; i < to; ++i) {
            if (text[i] != '\\' || i + 1 >= to) {
                value += text[i];
                continue;
            }
            const char escape = text[++i];
            if (escape == 'u' && i + 4 < to) {
                const unsigned long code = std::strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16);
                value += code > 0 && code < 0x80 ? static_cast<char>(code) : '\x7f';
                i += 4;
            } else {
                value += escape == '"' || escape == '\\' || escape == '/' ? escape : '\x7f';
            }
        }
        return value;
    };
    std::string out;
    size_t pos = 0;
    size_t at = 0;
    while ((at = text.find('"', at)) != std::string::npos) {
        const size_t keyEnd = stringEnd(at);
        if (keyEnd >= text.size()) break;
        size_t next = keyEnd + 1;
        if (decoded(at + 1, keyEnd) != kDeviceToken) {
            at = next;
            continue;
        }
        while (next < text.size() && isSpace(text[next])) ++next;
        if (next >= text.size() || text[next] != ':') {
            at = next;
            continue;
        }
        ++next;
        while (next < text.size() && isSpace(text[next])) ++next;
        if (next >= text.size() || text[next] != '"') {
            at = next;
            continue;
        }
        const size_t valueEnd = stringEnd(next);
        out.append(text, pos, next - pos);
        out += "\"***\"";
        pos = at = valueEnd < text.size() ? valueEnd + 1 : text.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

bool KXPushManager::isDuplicateDeviceReply(const std::string& reply) {
    rapidjson::Document document;
    if (KXJsonReader::parse(reply, document).IsError() || !document.IsObject()) return false;
    const auto it = document.FindMember("error");
    return it != document.MemberEnd() && it->value.IsString() &&
           std::string(it->value.GetString()) == kDuplicateDevice;
}

int KXPushManager::requestLoop(const std::string& method, const Parameters& body, std::string& response) {
    const std::string user = mConfigManager->userName();
    std::string segment;
    if (!KXUrlUtil::pathSegment(user, segment)) {
        KXLog::getInstance()->getErrorLogStream() << "KXPushManager: refused user name, nothing sent";
        return KXError::INVALID_USER_NAME;
    }
    const std::string path = "/users/" + segment;
    std::string base = secureBase(*mConfigManager, false);
    std::string url = base.empty() ? std::string() : base + path;
    const KXMap<std::string, KXAttributeValue> params(body);

    // Taken once, so a later login's flag never reaches a request of this one.
    const KXHttpRequest::CancelFlag cancel = mConfigManager->loggedInRequestCancelFlag();
    int code = KXError::UPDATE_PUSH_CONFIG_FAILED;
    for (int attempt = 0; attempt < 2; ++attempt) {
        KXVector<std::string> headers;
        headers.push_back("Accept:application/json");
        headers.push_back("Authorization:" + mConfigManager->restToken(false));
        headers.push_back("Content-Type:application/json");
        KXHttpRequest request(url, headers, params, mRequestTimeout.load());
        request.setCancelFlag(cancel);
        response.clear();
        const int64_t status = request.performWithMethod(response, method);
        // Before the user check: the logout that ended it also cleared the user.
        if (!isSuccess(status) && cancel->load()) return KXError::USER_NOT_LOGIN;
        if (mConfigManager->userName() != user) {
            KXLog::getInstance()->getErrorLogStream() << "KXPushManager: user changed: " << user;
            return kUserChanged;
        }
        const bool last = attempt == 1;
        if (isSuccess(status)) return KXError::NO_ERROR;
        if (status == -3 || status == 504) return KXError::SERVER_NOT_REACHABLE;
        if (status == 404) return KXError::USER_NOT_FOUND;
        if (status == 401) {
            if (last) return KXError::USER_AUTHENTICATION_FAILED;
            static_cast<void>(mConfigManager->restToken(true));
            continue;
        }
        code = KXError::UPDATE_PUSH_CONFIG_FAILED;
        if ((status == -5 || status == -6) && !last) {
            if (status == -5) {
                // The secure form never moves a request from an https host to a plain one.
                base = secureBase(*mConfigManager, true);
                if (base.empty()) return code;
                url = base + path;
            }
            continue;
        }
        return code;
    }
    return code;
}

std::shared_ptr<KXPushConfigs> KXPushManager::getUserConfigsFromServer(KXError& error) {
    error.setErrorCode(KXError::NO_ERROR, "");
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return nullptr;
    }
    std::string response;
    const int code = requestLoop("GET", Parameters(), response);
    error.setErrorCode(code, "");
    if (code == kUserChanged) return nullptr;
    std::shared_ptr<KXPushConfigs> configs;
    if (code == KXError::NO_ERROR) {
        auto debug = KXLog::getInstance()->getDebugLogStream();
        debug << "get user configs:   " << maskDeviceTokens(response);
        configs = KXPushConfigs::pushConfigsFromString(response);
        if (!configs) error.setErrorCode(KXError::UPDATE_PUSH_CONFIG_FAILED, "");
    }
    _setPushOptions(configs);
    return configs;
}

std::shared_ptr<KXPushConfigs> KXPushManager::_updateUserConfigsWithParams(const Parameters& params, KXError& error) {
    error.setErrorCode(KXError::NO_ERROR, "");
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return nullptr;
    }
    if (params.empty()) return nullptr;
    Parameters body = params;
    const auto chatConfigs = mConfigManager->getChatConfigs();
    // emplace keeps a "device_id" the caller gave.
    body.emplace(kDeviceId, KXAttributeValue(chatConfigs ? chatConfigs->deviceUuid() : std::string()));
    std::string response;
    const int code = requestLoop("PUT", body, response);
    error.setErrorCode(code, "");
    if (code != KXError::NO_ERROR) return nullptr;
    KXLog::getInstance()->getLogStream() << "update user configs:   "
                                         << KXStringUtil::logExcerpt(maskDeviceTokens(response));
    auto configs = KXPushConfigs::pushConfigsFromString(response);
    if (!configs) error.setErrorCode(KXError::UPDATE_PUSH_CONFIG_FAILED, "");
    return configs;
}

void KXPushManager::updateAndCache(const Parameters& params, KXError& error) {
    auto configs = _updateUserConfigsWithParams(params, error);
    // A reply for the previous user must not land in the next one's cache.
    if (error.code == kUserChanged) return;
    _setPushOptions(configs);
}

void KXPushManager::updateUserConfigsWithoutIgnoredGroupIds(const std::shared_ptr<KXPushConfigs>& configs,
                                                            KXError& error) {
    error.setErrorCode(KXError::NO_ERROR, "");
    if (!configs) return;
    updateAndCache(configs->toParametersWithoutIgnoredGroupIds(), error);
}

void KXPushManager::ignoreGroupPush(const std::string& groupId, bool ignore, KXError& error) {
    Parameters params;
    params[PushIgnorePrefix + groupId] = KXAttributeValue(ignore);
    updateAndCache(params, error);
}

void KXPushManager::ignoreGroupsPush(const std::vector<std::string>& groupIds, bool ignore, KXError& error) {
    error.setErrorCode(KXError::NO_ERROR, "");
    if (groupIds.empty()) return;
    Parameters params;
    for (const std::string& id : groupIds) params[PushIgnorePrefix + id] = KXAttributeValue(ignore);
    updateAndCache(params, error);
}

void KXPushManager::updatePushNickName(const std::string& name, KXError& error) {
    Parameters params;
    params[PushNickname] = KXAttributeValue(name);
    updateAndCache(params, error);
}

void KXPushManager::updatePushDisplayStyle(KXPushConfigs::KXPushDisplayStyle style, KXError& error) {
    Parameters params;
    params[PushDisplayStyle] = KXAttributeValue(static_cast<int>(style));
    updateAndCache(params, error);
}

void KXPushManager::updatePushNoDisturbing(KXPushConfigs::KXPushDisplayStyle style,
                                           KXPushConfigs::KXPushNoDisturbStatus status, int startHour, int endHour,
                                           KXError& error) {
    Parameters params;
    params[PushDisplayStyle] = KXAttributeValue(static_cast<int>(style));
    params[PushNoDisturbing] = KXAttributeValue(status != KXPushConfigs::NoDisturbOff ? 1 : 0);
    if (KXPushConfigs::sendsHours(status, startHour, endHour)) {
        params[PushNoDisturbingStartH] = KXAttributeValue(startHour);
        params[PushNoDisturbingEndH] = KXAttributeValue(endHour);
    }
    updateAndCache(params, error);
}

void KXPushManager::bindUserDeviceToken(const std::string& deviceToken, const std::string& notifierName,
                                        KXError& error) {
    Parameters params;
    params[kDeviceToken] = KXAttributeValue(deviceToken);
    params[kNotifierName] = KXAttributeValue(notifierName);
    KXError own;
    static_cast<void>(_updateUserConfigsWithParams(params, own));
    error.setErrorCode(own.code, "");
}

void KXPushManager::updateDeviceInformation(const std::string& model, const std::string& token, KXError& error) {
    error.setErrorCode(KXError::NO_ERROR, "");
    Parameters params;
    if (!model.empty()) params["model"] = KXAttributeValue(model);
    if (!token.empty()) params["token"] = KXAttributeValue(token);
    if (params.empty()) return;
    const std::string base = secureBase(*mConfigManager, false);
    KXVector<std::string> headers;
    headers.push_back("Accept:application/json");
    KXHttpRequest request(base.empty() ? std::string() : base + "/devices", headers,
                          KXMap<std::string, KXAttributeValue>(params), mRequestTimeout.load());
    const KXHttpRequest::CancelFlag cancel = mConfigManager->loginRequestCancelFlag();
    request.setCancelFlag(cancel);
    std::string response;
    const int64_t status = request.perform(response);
    if (isSuccess(status) || isDuplicateDeviceReply(response)) return;
    if (cancel->load()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return;
    }
    error.setErrorCode(status == -3 || status == 504 ? KXError::SERVER_NOT_REACHABLE
                                                     : KXError::UPDATE_PUSH_CONFIG_FAILED,
                       "");
}

}  // namespace kalvexo
