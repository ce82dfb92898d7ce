// KXSessionManager: TLS certificate check, the step-by-step service check and account creation.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <rapidjson/document.h>

#include "kxchatmanagerkeys.h"
#include "config/kxchatconfigs.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "session/kxsessionmanager.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<X509, X509Deleter> parsePem(const std::string& pem) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return std::unique_ptr<X509, X509Deleter>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The chain verifies to a trusted root and the leaf names the host (DNS name or IP address).
bool verifyCertificate(const protocol::CertInfo& info, const std::string& host, const std::string& caFile) {
    if (info.chain.empty() || host.empty()) return false;
    auto leaf = parsePem(info.chain.front());
    if (!leaf) return false;
    std::unique_ptr<STACK_OF(X509), StackDeleter> intermediates(sk_X509_new_null());
    if (!intermediates) return false;
    for (std::size_t i = 1; i < info.chain.size(); ++i) {
        auto certificate = parsePem(info.chain[i]);
        if (!certificate || !sk_X509_push(intermediates.get(), certificate.get())) return false;
        (void)certificate.release();
    }
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    if (!store) return false;
    const int loaded = caFile.empty() ? X509_STORE_set_default_paths(store.get())
                                      : X509_STORE_load_locations(store.get(), caFile.c_str(), nullptr);
    if (loaded != 1) return false;
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
        return false;
    }
    if (X509_verify_cert(context.get()) != 1) return false;
    if (X509_check_ip_asc(leaf.get(), host.c_str(), 0) == 1) return true;
    return X509_check_host(leaf.get(), host.data(), host.size(), 0, nullptr) == 1;
}

}  // namespace

bool KXSessionManager::onTLSConnect(const protocol::CertInfo& info) {
    std::string caFile;
    {
        std::lock_guard<std::mutex> guard(mSettingsMutex);
        caFile = mTrustedCaFile;
    }
    // The name the link was made to is the one setServer gave the connection.
    const bool trusted = verifyCertificate(info, info.host, caFile);
    if (!trusted) errorLog() << "onTLSConnect: certificate rejected for host " << info.host;
    return trusted;
}

std::shared_ptr<KXError> KXSessionManager::check(const std::string& userName, const std::string& password,
                                                 int step) {
    auto result = std::make_shared<KXError>(KXError::NO_ERROR);
    if (step < 0 || step > 3) {
        result->setErrorCode(KXError::GENERAL_ERROR);
        return result;
    }
    if (step == 0) {
        if (!isAppKeyValid(mConfigManager->appKey())) {
            result->setErrorCode(KXError::INVALID_APP_KEY);
        } else if (!isUserNameValid(userName) || !KXStringUtil::regexUsername(userName)) {
            result->setErrorCode(KXError::INVALID_USER_NAME);
        } else if (!isPasswordValid(password)) {
            result->setErrorCode(KXError::INVALID_PASSWORD);
        }
        return result;
    }
    if (step == 1) {
        result = dnsManager()->getDnsListFromServer();
        if (result->code != KXError::NO_ERROR) {
            debugLog() << "KXServiceChecker, Get DNS list from http server failed.";
        } else {
            debugLog() << "KXServiceChecker, Get DNS list from http server success.";
        }
        return result;
    }
    if (step == 2) {
        const int code = mConfigManager->fetchToken(userName, password);
        if (code != KXError::NO_ERROR) {
            debugLog() << "KXServiceChecker, Fetch token from server failed.";
        } else {
            debugLog() << "KXServiceChecker, Fetch token from server success.";
        }
        std::string key;
        int type = 0;
        const int keyCode = mConfigManager->fetchEncryptionInfo(key, type);
        if (keyCode != KXError::NO_ERROR) {
            debugLog() << "KXServiceChecker, fetch encryption info from server failed status: " << keyCode;
        } else {
            debugLog() << "KXServiceChecker, fetch encryption info from server success.";
            setTrustedKey(key, type);
            mChatClient->setEncryptPublicKey(key);
            mChatClient->setEncryptType(static_cast<protocol::EncryptType>(type));
        }
        result->setErrorCode(code);
        return result;
    }

    // Step 3 logs in for real; it never replaces a session that is under way.
    if (loginState() != 0) {
        result->setErrorCode(KXError::USER_ALREADY_LOGIN);
        return result;
    }
    const uint64_t generation = mLogoutGeneration.load();
    setLoginUser(userName);
    {
        auto& info = mConfigManager->loginInfo();
        info.setLoginUser(userName);
        info.setLoginPassword(password);
    }
    KXDNSManager::Host host;
    (void)dnsManager()->getCurrentHost(KXDNSManager::IM, host, true);
    std::string key;
    int type = 0;
    if (!trustedKey(key, type)) {
        errorLog() << "KXServiceChecker, password login refused: no trusted encryption key";
        debugLog() << "KXServiceChecker, login cancelled";
        abandonLogin();
        result->setErrorCode(KXSemaphoreTracker::CANCELLED);
        return result;
    }
    mChatClient->setEncryptPublicKey(key);
    mChatClient->setEncryptType(static_cast<protocol::EncryptType>(type));
    mChatClient->setPassword(userJid(userName), password);
    mChatClient->setServer(host.getAddress(), host.getPort());
    setLoginState(1);
    auto pending = prepareLoginWait(userName);
    if (mLogoutGeneration.load() != generation) {
        abandonLogin();
        result->setErrorCode(KXSemaphoreTracker::CANCELLED);
        return result;
    }
    doConnect(false);
    const auto outcome = pending.wait(mLoginWaitMs.load());
    // A check that did not log in keeps no credentials, as a failed login keeps none.
    if (outcome == KXSemaphoreTracker::TIMEOUT) {
        debugLog() << "KXServiceChecker, login timeout";
        abandonLogin();
    } else if (outcome == KXSemaphoreTracker::NOTIFIED) {
        debugLog() << "KXServiceChecker, login success";
        setLoginState(2);
    } else {
        debugLog() << "KXServiceChecker, login cancelled";
        abandonLogin();
    }
    result->setErrorCode(static_cast<int>(outcome));
    return result;
}

std::shared_ptr<KXError> KXSessionManager::createAccount(const std::string& userName,
                                                         const std::string& password) {
    debugLog() << "KXSessionManager::createAccount()";
    auto result = std::make_shared<KXError>(KXError::NO_ERROR);
    const std::string name = KXStringUtil::trimWhiteSpace(KXStringUtil::lowercaseString(userName));
    if (!KXStringUtil::regexUsername(name)) {
        result->setErrorCode(KXError::INVALID_USER_NAME);
        return result;
    }
    std::string url = mConfigManager->restBaseUrl(true, false) + "/users";
    KXVector<std::string> headers;
    KXMap<std::string, KXAttributeValue> body;
    body.insert(std::make_pair(std::string("username"), KXAttributeValue(name)));
    body.insert(std::make_pair(std::string("password"), KXAttributeValue(password)));

    std::string response;
    int64_t status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        KXHttpRequest request(url, headers, body, 40);
        request.setCancelFlag(mConfigManager->requestCancelFlag());
        response.clear();
        status = request.perform(response);
        if (status >= 200 && status <= 299) {
            debugLog() << "http response: " << KXStringUtil::logExcerpt(response);
            return result;
        }
        if (status < 0) {
            result->setErrorCode(KXError::SERVER_NOT_REACHABLE, request.getErrorDesc());
            if (attempt == 0 && status == -5) {
                url = mConfigManager->restBaseUrl(true, true) + "/users";
                continue;
            }
            if (attempt == 0 && status == -6) continue;
            return result;
        }
        break;
    }

    errorLog() << "KXSessionManager::createAccount()"
               << " code: " << status << " http response: " << KXStringUtil::logExcerpt(response);
    rapidjson::Document json;
    const bool isObject = !KXJsonReader::parse(response, json).IsError() && json.IsObject();
    const auto member = [&](const char* name) -> std::string {
        if (!isObject) return std::string();
        auto it = json.FindMember(name);
        return it != json.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString())
                                                              : std::string();
    };
    if (status == 429 && member(chatkeys::ATTR_ERROR_DESC) == chatkeys::ATTR_ERROR_EXCEED_SERVICE_LIMIT) {
        result->setErrorCode(KXError::EXCEED_SERVICE_LIMIT);
    } else if (member("error") == "illegal_argument") {
        result->setErrorCode(KXError::USER_ILLEGAL_ARGUMENT);
    } else if (member("error") == "duplicate_unique_property_exists") {
        result->setErrorCode(KXError::USER_ALREADY_EXIST);
    } else {
        result->setErrorCode(KXError::USER_REG_FAILED);
    }
    return result;
}

}  // namespace kalvexo
