// KXDNSManager: the list's validity, its HTTP download and the cached file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxattributevalue.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"
#include "runtime/kxurlutil.h"
#include "runtime/kxwaitabort.h"

namespace kalvexo {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool isNetworkFailure(int64_t status) { return (status <= -2 && status >= -5) || status == 408; }

}  // namespace

void KXDNSManager::checkDNS() {
    KXLog::getInstance()->getDebugLogStream() << "KXSessionManager::checkDNS()";
    const Options opts = options();
    if (opts.sandbox || !opts.enableDns) {
        KXLog::getInstance()->getDebugLogStream() << "KXSessionManager::checkDNS(), dns is not enabled";
        return;
    }
    const int64_t now = KXTimeUtil::intTimestamp();
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        if (mDnsConfig.validBefore != -1 && now < mDnsConfig.validBefore) return;
    }
    std::string validTime;
    if (mConfigManager != nullptr) mConfigManager->getConfig(KEY_DNS_TIME, validTime);
    KXLog::getInstance()->getDebugLogStream() << "valid_time: " << validTime;
    if (validTime.empty() || validTime == "-1") {
        KXLog::getInstance()->getLogStream() << "no saved dns list, download it";
        getDnsListFromServer();
        return;
    }
    const int64_t validBefore = KXStringUtil::convertFromString<int64_t>(validTime);
    KXLog::getInstance()->getDebugLogStream() << "current time: " << now;
    KXLog::getInstance()->getDebugLogStream() << "validBefore: " << validBefore;
    if (now > validBefore) {
        {
            std::lock_guard<std::recursive_mutex> lock(mStateMutex);
            mDnsConfig.validBefore = validBefore;
        }
        KXLog::getInstance()->getDebugLogStream() << "KXSessionManager::checkDNS(), expired, download again";
        getDnsListFromServer();
        return;
    }
    KXLog::getInstance()->getDebugLogStream() << "KXSessionManager::checkDNS(), use local dnsconfig file";
    // "dns_time" vouches only for a list that is there: a missing, unreadable or broken cache is
    // no list at all, and an empty one must not pass as valid until the time runs out.
    const bool cached =
        KXPathUtil::isFileExist(mDnsFilePath) && getDnsListFromLocal()->code == KXError::NO_ERROR;
    if (!cached) {
        KXLog::getInstance()->getLogStream() << "cached dns list missing or unreadable, download it";
        getDnsListFromServer();
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        mDnsConfig.validBefore = validBefore;
    }
    KXLog::getInstance()->getDebugLogStream() << "checkDNS finished";
}

bool KXDNSManager::isDownloadRunningOnThisThread() {
    std::lock_guard<std::mutex> lock(mDownloadMutex);
    return mDownloading && mDownloadThread == std::this_thread::get_id();
}

KXErrorPtr KXDNSManager::getDnsListFromServer() {
    std::unique_lock<std::mutex> lock(mDownloadMutex);
    if (mDownloading) {
        if (mDownloadThread == std::this_thread::get_id()) {
            KXLog::getInstance()->getWarningLogStream()
                << "getDnsListFromServer(): already downloading on this thread, not again";
            return std::make_shared<KXError>(KXError::SERVER_GET_DNSLIST_FAILED, "");
        }
        const uint64_t generation = mDownloadGeneration;
        const bool ended = KXWaitAbort::waitUntil(mDownloadDone, lock, std::nullopt,
                                                  [&] { return mDownloadGeneration != generation; });
        // Abandoned: this thread is ending, the other download goes on.
        if (!ended) return std::make_shared<KXError>(KXError::SERVER_GET_DNSLIST_FAILED, "");
        return std::make_shared<KXError>(*mLastDownloadResult);
    }
    mDownloading = true;
    mDownloadThread = std::this_thread::get_id();
    lock.unlock();

    // Whatever way the download ends, the waiters are released with a result.
    KXErrorPtr result = std::make_shared<KXError>(KXError::SERVER_GET_DNSLIST_FAILED, "");
    struct Release {
        KXDNSManager& manager;
        KXErrorPtr& result;
        ~Release() {
            std::lock_guard<std::mutex> guard(manager.mDownloadMutex);
            manager.mDownloading = false;
            manager.mDownloadThread = std::thread::id();
            ++manager.mDownloadGeneration;
            manager.mLastDownloadResult = result;
            manager.mDownloadDone.notify_all();
        }
    } release{*this, result};
    result = downloadList();
    return std::make_shared<KXError>(*result);
}

KXErrorPtr KXDNSManager::downloadList() {
    KXLog::getInstance()->getDebugLogStream() << "getDnsListFromServer()";
    auto result = std::make_shared<KXError>(KXError::NO_ERROR, "");
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        mDnsHijacked = false;
    }
    const Options opts = options();
    const Timeouts limits = timeouts();

    std::string url = buildUrl(false);
    std::string response;
    int attemptsLeft = RETRY_TIMES;
    while (attemptsLeft > 0) {
        KXVector<std::string> headers;
        KXMap<std::string, KXAttributeValue> params;
        KXHttpRequest request(url, headers, params, limits.httpSeconds);
        if (mConfigManager != nullptr) request.setCancelFlag(mConfigManager->requestCancelFlag());
        response.clear();
        const int64_t status = request.perform(response);
        --attemptsLeft;
        KXLog::getInstance()->getDebugLogStream() << (RETRY_TIMES - attemptsLeft) << " time retry";
        if (status < 200 || status > 299) {
            KXLog::getInstance()->getErrorLogStream()
                << "getDnsListFromServer code: " << status
                << " response: " << KXStringUtil::logExcerpt(response);
            if (isNetworkFailure(status)) {
                result->setErrorCode(KXError::SERVER_NOT_REACHABLE, request.getErrorDesc());
                if (attemptsLeft > 0) url = buildUrl(true);
            } else {
                result->setErrorCode(KXError::SERVER_GET_DNSLIST_FAILED, request.getErrorDesc());
            }
            continue;
        }
        KXLog::getInstance()->getDebugLogStream() << "DNS List size: " << response.size();
        result = parseDnsServer(response, false);
        if (result->code == KXError::NO_ERROR) break;
    }

    // The TCP service is plain and unauthenticated: never under HTTPS only, never for a custom list.
    if (result->code != KXError::NO_ERROR && !isCustomDns()) {
        if (opts.httpsOnly) {
            KXLog::getInstance()->getLogStream() << "getDnsListFromServer(): https only, no tcp fallback";
        } else {
            std::string text = response;
            result = getDnsListFromTCPServer(text);
            if (result->code == KXError::NO_ERROR) {
                response = text;
                std::lock_guard<std::recursive_mutex> lock(mStateMutex);
                mDnsHijacked = true;
                KXLog::getInstance()->getDebugLogStream() << "got dns from tcp server, dns maybe hijacked";
            }
        }
    }
    if (result->code != KXError::NO_ERROR) return result;

    randomOffer();
    const bool saved = writeDnsFile(response);
    const int64_t now = KXTimeUtil::intTimestamp();
    const int64_t validBefore = now + DNSXML_DOWNLOADTIME_INTERVAL;
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        mDnsConfig.validBefore = validBefore;
    }
    KXLog::getInstance()->getDebugLogStream() << "current time: " << now;
    KXLog::getInstance()->getDebugLogStream() << "valid time: " << validBefore;
    if (!saved) {
        // The old file and its "dns_time" stay a consistent pair; the new list lives in memory.
        KXLog::getInstance()->getErrorLogStream()
            << "getDnsListFromServer: cannot write " << mDnsFilePath << ", dns_time kept";
        return result;
    }
    if (mConfigManager != nullptr) {
        mConfigManager->setConfig(KEY_DNS_TIME, KXStringUtil::convert2String(validBefore));
        static_cast<void>(mConfigManager->saveConfigs());
    }
    return result;
}

bool KXDNSManager::writeDnsFile(const std::string& text) const {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    const std::string temporary = mDnsFilePath + ".tmp";
    bool written = false;
    {
        FilePtr file(fopen(temporary.c_str(), "wb"));
        if (file) {
            written = fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                      fflush(file.get()) == 0 && fsync(fileno(file.get())) == 0;
            // fclose reports a write that only failed when the buffer went out.
            written = (fclose(file.release()) == 0) && written;
        }
    }
    if (written && rename(temporary.c_str(), mDnsFilePath.c_str()) == 0) return true;
    KXLog::getInstance()->getErrorLogStream()
        << "writeDnsFile: " << mDnsFilePath << ": " << std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
}

std::string KXDNSManager::url_encode(const std::string& text) { return KXUrlUtil::percentEncode(text); }

std::string KXDNSManager::buildUrl(bool useFallback) {
    const Options opts = options();
    std::string url;
    int size = 0;
    int index = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        if (mDnsConfig.validBefore != -1) size = static_cast<int>(mDnsConfig.resolverHosts.size());
        index = mIndexes[RESOLVER];
    }
    // getHost takes the state lock itself: it reads the options, which are never read under it.
    for (int i = useFallback ? 1 : 0; i < size; ++i) {
        const int position = (index + i) % size;
        Host host;
        getHost(RESOLVER, host, position);
        // getProtocol keeps the list's own case: "HTTP" is plain http too.
        if (opts.httpsOnly && KXStringUtil::lowercaseString(host.getProtocol()) == "http") continue;
        {
            std::lock_guard<std::recursive_mutex> lock(mStateMutex);
            mIndexes[RESOLVER] = position;
        }
        if (host.getAddress().empty()) continue;
        url = host.toUrl() + "/" + DEPLOYID + "/" + DNS_FILE;
        KXLog::getInstance()->getLogStream() << "buildUrl(): use resolver";
        break;
    }
    if (url.empty()) {
        if (!opts.dnsUrl.empty()) {
            KXLog::getInstance()->getLogStream() << "buildUrl(): use custom dns";
            return opts.dnsUrl;
        }
        // The numeric fallback is plain http: under HTTPS only the default address is kept.
        if (useFallback && !opts.httpsOnly) {
            url = DNSIp();
            KXLog::getInstance()->getLogStream() << "buildUrl(): use default ip address";
        } else {
            url = opts.httpsOnly ? DNSUrl_HTTPS() : DNSUrl();
            KXLog::getInstance()->getLogStream() << "buildUrl(): use default address";
        }
    }
    url += std::string("?") + VERSION + "=" + url_encode(sdkVersion()) + "&" + APPKEY + "=" +
           url_encode(appKey()) + "&" + DNS_VERSION + "=" + url_encode(listFileVersion());
    KXLog::getInstance()->getLogStream() << "buildUrl(): " << url;
    return url;
}

}  // namespace kalvexo
