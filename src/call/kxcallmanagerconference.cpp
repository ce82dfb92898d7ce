// Conferences: the conference listener, tickets asked of the service over the chat stream,
// invitations, and the media service's REST operations.
#include <rapidjson/document.h>

#include "call/kxcallmanager.h"
#include "config/kxconfigmanager.h"
#include "protocol/conferencebody.h"
#include "protocol/jid.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
using Lock = std::lock_guard<std::recursive_mutex>;
using Body = protocol::ConferenceBody;

// The code of one media request's attempt; retry tells whether one more attempt may follow.
int mediaCode(int64_t result, const std::string& answer, bool& retry) {
    retry = false;
    if (result >= 200 && result <= 299) {
        rapidjson::Document document;
        // Without an integer "error" the answer is as unexpected as one that is not JSON.
        if (KXJsonReader::parse(answer, document).IsError() || !document.IsObject()) return 1;
        const auto member = document.FindMember("error");
        if (member == document.MemberEnd() || !member->value.IsInt64()) return 1;
        const int64_t number = member->value.GetInt64();
        errorLog() << "requestMediaFromServer failed: " << number;
        switch (number) {
            case 0: return 0;
            case -709: return 505;
            case -708: return 305;
            case -707: return 5;
            case -706: return 505;
            case -200: return 102;
            default: return 1;
        }
    }
    switch (result) {
        case -3:
        case 504: return 300;
        case 404: return 204;
        case 401: return 202;
        case -5:
        case -6: retry = true; return 300;
        default: return 1;
    }
}
}  // namespace

// ---- the conference listener

void KXCallManager::setCallConferenceListener(KXCallConferenceListener* listener) {
    Lock lock(mConferenceListenerMutex);
    mConferenceListener = listener;
}

void KXCallManager::removeCallConferenceListener() {
    Lock lock(mConferenceListenerMutex);
    mConferenceListener = nullptr;
}

void KXCallManager::onRecvInvite(KXCallIntermediatePtr record) {
    if (!record || record->mConferenceId.empty()) return;
    const std::string conferenceId = record->mConferenceId;
    const std::string password = record->mPassword;
    const std::string ext = record->mExt;
    // Held during the call; recursive, so the listener may replace or remove itself.
    Lock lock(mConferenceListenerMutex);
    if (mConferenceListener) mConferenceListener->onReceiveInvite(conferenceId, password, ext);
}

// ---- tickets

std::string KXCallManager::confCreatorGetTicketFromServer(std::string& conferenceId, std::string& password,
                                                          KXError& error) {
    return getConfTicketFromServer(conferenceId, password, true, error);
}

std::string KXCallManager::confMemberGetTicketFromServer(const std::string& conferenceId,
                                                         const std::string& password, KXError& error) {
    std::string id = conferenceId;
    std::string secret = password;
    return getConfTicketFromServer(id, secret, false, error);
}

std::string KXCallManager::getConfTicketFromServer(std::string& conferenceId, std::string& password, bool isCreate,
                                                   KXError& error) {
    error.setErrorCode(0, "");
    std::string ticket;
    // A creator may leave the id empty: the service then names the conference.
    if (!isCreate && conferenceId.empty()) {
        error.setErrorCode(800, "");
        return ticket;
    }
    const std::string tsxId = KXUtil::getCallUUID();
    KXCallIntermediate request("", conferenceId, KXCallIntermediate::OP_TICKET);
    request.mTsxId = tsxId;
    request.mPassword = password;
    request.mIsCreate = isCreate;
    auto* body = new Body(Body::MEDIA_REQUEST);
    body->setConferenceId(conferenceId);
    body->setRouteFlag(1);
    body->setContent(request.getContent());
    protocol::Conference conference(protocol::JID("", "", mConfigManager->chatDomain(), ""), body);
    if (!isConnected()) {
        error.setErrorCode(300, "");
        return ticket;
    }
    // Registered before the send: a reply handled before the wait begins still finds it.
    KXSemaphoreTracker::KXPendingWait pending = mTracker->prepare(tsxId);
    transmit(conference);
    int code = 0;
    const KXSemaphoreTracker::Result result = pending.wait(code, timeouts().ticketWaitMs);
    KXCallIntermediatePtr reply = getNotifyResult(tsxId);
    if (result == KXSemaphoreTracker::CANCELLED) {
        plainLog() << "KXCallManager::getTicketFromServer Request Ticket cancel";
        error.setErrorCode(805, "");
    } else if (result == KXSemaphoreTracker::NOTIFIED && code == 0 && reply && reply->mResult == 0 &&
               !reply->mTicket.empty()) {
        conferenceId = reply->mConferenceId;
        password = reply->mPassword;
        ticket = reply->mTicket;
    } else {
        plainLog() << "KXCallManager::getTicketFromServer  Request Ticket error";
        error.setErrorCode(803, "");
    }
    removeNotifyResult(tsxId);
    return ticket;
}

// ---- invitations

void KXCallManager::inviteUserToJoinConference(const std::string& conferenceId, const std::string& userName,
                                               const std::string& password, const std::string& ext,
                                               KXError& error) {
    error.setErrorCode(0, "");
    if (conferenceId.empty()) {
        error.setErrorCode(800, "");
        return;
    }
    if (userName.empty()) {
        error.setErrorCode(101, "");
        return;
    }
    KXCallIntermediate invite("", conferenceId, KXCallIntermediate::OP_INVITE);
    invite.mPassword = password;
    invite.mExt = ext;
    auto* body = new Body(Body::MEDIA_REQUEST);
    body->setSessionId(conferenceId);
    body->setRouteFlag(0);
    body->setContent(invite.getContent());
    // The user name as given: the invitee's address is the application's to choose.
    const protocol::JID to(userName, mConfigManager->appKey(), mConfigManager->chatDomain(), "");
    if (!sendConference(to, body)) error.setErrorCode(300, "");
}

// ---- media requests

std::string KXCallManager::mediaRestPath(KXMediaRestOp op) {
    switch (static_cast<int32_t>(op)) {
        case 0: return "/kalvexo/rtc/req/ticket";
        case 1: return "/kalvexo/rtc/chanage/roles";
        case 2: return "/kalvexo/rtc/kick/member";
        case 3: return "/kalvexo/rtc/disband/conference";
        case 4: return "/kalvexo/rtc/select/confr";
        case 5: return "/kalvexo/rtc/confr/attrs/update";
        case 6: return "/kalvexo/rtc/role/degrade";
        default: return std::string();
    }
}

std::string KXCallManager::requestMediaFromServer(KXMediaRestOp op, const std::string& json, KXError& error) {
    error.setErrorCode(0, "");
    const std::string path = mediaRestPath(op);
    // An unknown operation has no service to go to: the application's text is not sent anywhere.
    if (path.empty()) {
        error.setErrorCode(1, "");
        return std::string();
    }
    // The body carries the application's conference credentials: an https host whenever the list
    // holds one, and a move never goes from https to plain http.
    std::string base;
    if (!mConfigManager || mConfigManager->secureRestBaseUrl(false, base, false) != 0 || base.empty()) {
        error.setErrorCode(300, "");
        return std::string();
    }
    std::string url = base + path;
    const int64_t seconds = timeouts().mediaRequestSeconds;
    KXVector<std::string> headers;
    headers.push_back("Content-Type:application/json");
    int code = 1;
    std::string answer;
    // Taken once, so a later login's flag never reaches a request of this one.
    const KXHttpRequest::CancelFlag cancel = mConfigManager->loginRequestCancelFlag();
    for (int attempt = 0; attempt < 2; ++attempt) {
        answer.clear();
        KXHttpRequest request(url, headers, KXMap<std::string, KXAttributeValue>(), seconds);
        request.setCancelFlag(cancel);
        request.setBodyJsonStr(json);
        const int64_t result = request.performWithMethod(answer, "POST");
        if ((result < 200 || result > 299) && cancel->load()) {
            code = KXError::USER_NOT_LOGIN;
            break;
        }
        bool retry = false;
        code = mediaCode(result, answer, retry);
        if (!retry || attempt > 0) break;
        if (result == -5) {
            std::string next;
            if (mConfigManager->secureRestBaseUrl(true, next, false) != 0 || next.empty()) break;
            url = next + path;
        }
    }
    error.setErrorCode(code, "");
    return code == 0 ? answer : std::string();
}

}  // namespace kalvexo
