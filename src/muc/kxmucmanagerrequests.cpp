/*
 * Sends a RestCall, repeats it at most once and turns the outcome into one KXError. A 2xx body
 * goes to the call's reader; any other status goes to one of two error mappings, which share
 * sharedErrorRow for the statuses they treat alike. The retry flag travels by reference through
 * these methods: set by the first pass, it asks for another and then tells that pass that the
 * retry is spent. Between passes checkRetry adjusts the URL and drops the old description.
 */
#include "muc/kxmucmanager.h"

#include <string>

#include "kxchatmanagerkeys.h"
#include "muc/kxmucmanagerinternal.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

using namespace mucrest;
using namespace mucinternal;

namespace {

// Both ends count, so 299 is a success and 300 is not; the negative statuses handled below are
// failures as well.
bool isSuccess(int64_t status) { return status >= 200 && status <= 299; }

}  // namespace

// ---- request loop and error mappings -------------------------------------------------------------

bool KXMucManager::runRestCall(const RestCall& call, KXError& error, std::string* lastDescription) {
    std::string url;
    // No acceptable host: an empty URL, which sends nothing and maps like any failed exchange.
    if (mConfigManager->secureRestBaseUrl(false, url) != KXError::NO_ERROR) url.clear();
    if (!url.empty()) url += call.path;
    // Taken once, so a later login's flag never reaches a request of this one.
    const KXHttpRequest::CancelFlag cancel = mConfigManager->loggedInRequestCancelFlag();

    bool retry = false;
    int attempts = 0;
    int code = KXError::NO_ERROR;
    std::string description;
    do {
        std::string response;
        std::string newBaseUrl;
        KXVector<std::string> headers;
        // Read anew on each pass, after a 401 has asked for a token with the true argument, so the
        // retry does not reuse a header built earlier.
        headers.push_back("Authorization:" + mConfigManager->restToken(false));
        for (const std::string& line : call.extraHeaders) headers.push_back(line);
        int64_t status;
        if (call.transfer) {
            status = call.transfer(url, headers, response);
        } else {
            KXMap<std::string, KXAttributeValue> body;
            if (call.makeBody) call.makeBody(body);
            // A call with makeBody has its fixed body ignored, and a timeout of zero or less falls
            // back to the manager's own.
            KXHttpRequest request(url, headers, call.makeBody ? body : call.body,
                                  call.timeoutSeconds > 0 ? call.timeoutSeconds : mRequestTimeout.load());
            request.setCancelFlag(cancel);
            status = request.performWithMethod(response, call.method);
        }
        KXLog::getInstance()->getLogStream() << call.logPrefix << " retCode: " << status;
        if (call.lastStatus != nullptr) *call.lastStatus = status;
        // Ended by the logout (which also changed the user): what the server would have said no
        // longer matters.
        if (!isSuccess(status) && cancel->load()) {
            if (lastDescription != nullptr) lastDescription->clear();
            error.setErrorCode(KXError::USER_NOT_LOGIN, "");
            return true;
        }
        if (call.interrupted && call.interrupted()) return false;
        if (isSuccess(status)) {
            code = call.reader(response);
        } else if (call.listErrors) {
            code = processMucsListRESTResponseError(static_cast<long>(status), response, retry, newBaseUrl, description);
        } else {
            code = processGeneralRESTResponseError(static_cast<long>(status), response, retry, newBaseUrl, description);
        }
        // After a successful second pass retry is still true from the first, so the attempt count
        // is what ends the loop.
        checkRetry(retry, code, url, newBaseUrl, call.path, description, attempts);
    } while (retry && attempts < 2);
    if (lastDescription != nullptr) *lastDescription = description;
    error.setErrorCode(code, description);
    return true;
}

// Counts the pass and, if another will follow, prepares it. Clearing the description keeps the
// first failure's text out of the final error and out of the text checks of the second pass.
void KXMucManager::checkRetry(bool retry, int code, std::string& url, const std::string& newBaseUrl,
                              const std::string& path, std::string& description, int& attempts) {
    if (retry) {
        // Without a new base (a -6) the retry goes to the same URL.
        if (code == KXError::SERVER_NOT_REACHABLE && !newBaseUrl.empty()) url = newBaseUrl + path;
        description.clear();
    }
    ++attempts;
}

// Returns true if it decided the status, with code and retry filled in. All causes share one
// retry: a 401 followed by a -5 ends as SERVER_NOT_REACHABLE without trying another host.
bool KXMucManager::sharedErrorRow(long status, bool& retry, std::string& newBaseUrl, int& code) {
    switch (status) {
        case 401:
            if (!retry) {
                static_cast<void>(mConfigManager->restToken(true));
                retry = true;
                // A placeholder that is never reported, as the loop runs again; it also keeps
                // checkRetry from touching the URL.
                code = KXError::NO_ERROR;
            } else {
                retry = false;
                code = KXError::USER_AUTHENTICATION_FAILED;
            }
            return true;
        case 503:
            retry = false;
            code = KXError::SERVER_BUSY;
            return true;
        case -3:
            retry = false;
            code = KXError::SERVER_NOT_REACHABLE;
            return true;
        case -5:
            if (!retry) {
                // The secure form never moves a request from an https host to a plain one.
                if (mConfigManager->secureRestBaseUrl(true, newBaseUrl) != KXError::NO_ERROR) newBaseUrl.clear();
                // With no other acceptable host there is nothing to retry against, so the call
                // ends after this pass.
                retry = !newBaseUrl.empty();
            } else {
                retry = false;
            }
            code = KXError::SERVER_NOT_REACHABLE;
            return true;
        case -6:
            // The first -6 turns retry on and a second turns it off, which gives exactly one
            // repeat.
            retry = !retry;
            code = KXError::SERVER_NOT_REACHABLE;
            return true;
        default:
            return false;
    }
}

// Maps failures of calls on a single muc. The server's text is looked at before the status, so a
// 401 that speaks of denied permission is reported as such and not retried.
int KXMucManager::processGeneralRESTResponseError(long status, const std::string& response, bool& retry,
                                                  std::string& newBaseUrl, std::string& description) {
    KXLog::getInstance()->getLogStream()
        << "processGeneralRESTResponseError:: retCode: " << status
        << " response: " << KXStringUtil::logExcerpt(response);
    std::string errorWord;
    rapidjson::Document document;
    if (parseObject(response, document)) {
        static_cast<void>(stringMember(document, ATTR_ERROR, errorWord));
        if (stringMember(document, ATTR_ERROR_DESC, description) &&
            description.find(ATTR_ERROR_PERMISSION_DENIED) != std::string::npos) {
            retry = false;
            return permissionCode();
        }
    }
    int code = KXError::SERVER_UNKNOWN_ERROR;
    if (status == 404) {
        retry = false;
        return invalidIdCode();
    }
    if (sharedErrorRow(status, retry, newBaseUrl, code)) return code;
    // From here on nothing is worth repeating. This also clears a flag left over from the first
    // pass.
    retry = false;
    if (status == 413) return KXError::FILE_TOO_LARGE;
    // A 429 gets its own code only when the text names the service limit; any other 429 ends as
    // SERVER_UNKNOWN_ERROR.
    if (status == 429 && description.find(chatkeys::ATTR_ERROR_EXCEED_SERVICE_LIMIT) != std::string::npos) {
        return KXError::EXCEED_SERVICE_LIMIT;
    }
    if (status == 400 && errorWord == "illegal_argument") return invalidIdCode();
    return KXError::SERVER_UNKNOWN_ERROR;
}

// Maps failures of the list calls, with the same permission check first. The 400, 413 and 429
// cases of the general mapping have no counterpart here and end as SERVER_UNKNOWN_ERROR.
int KXMucManager::processMucsListRESTResponseError(long status, const std::string& response, bool& retry,
                                                   std::string& newBaseUrl, std::string& description) {
    KXLog::getInstance()->getLogStream()
        << "processMucsListRESTResponseError:: retCode: " << status
        << " response: " << KXStringUtil::logExcerpt(response);
    rapidjson::Document document;
    if (parseObject(response, document) && stringMember(document, ATTR_ERROR_DESC, description) &&
        description.find(ATTR_ERROR_PERMISSION_DENIED) != std::string::npos) {
        retry = false;
        return permissionCode();
    }
    if (status == 404) {
        retry = false;
        return KXError::USER_NOT_FOUND;
    }
    int code = KXError::SERVER_UNKNOWN_ERROR;
    if (sharedErrorRow(status, retry, newBaseUrl, code)) return code;
    retry = false;
    return KXError::SERVER_UNKNOWN_ERROR;
}

}  // namespace kalvexo
