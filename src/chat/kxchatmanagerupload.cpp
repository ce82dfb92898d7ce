// Attachment upload before a send: each body's thumbnail, then its file, posted to the REST
// host's "/chatfiles"; the reply's remote path and secret go into the body. Runs on a
// "SlowMessageQueue" worker and holds no lock of the chat manager.

#include <rapidjson/document.h>

#include <cmath>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"

namespace kalvexo {

namespace {

Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }

constexpr const char* kChatFiles = "/chatfiles";
constexpr int64_t kSmallFileBytes = 7;

}  // namespace

bool KXChatManager::parseUploadReply(const std::string& response, std::string& remotePath, std::string& secret) {
    rapidjson::Document doc;
    if (KXJsonReader::parse(response, doc).IsError() || !doc.IsObject()) return false;
    const auto uri = doc.FindMember("uri");
    const auto entities = doc.FindMember("entities");
    if (uri == doc.MemberEnd() || !uri->value.IsString()) return false;
    if (entities == doc.MemberEnd() || !entities->value.IsArray() || entities->value.Empty()) return false;
    const rapidjson::Value& first = entities->value[0];
    if (!first.IsObject()) return false;
    const auto uuid = first.FindMember("uuid");
    const auto share = first.FindMember("share-secret");
    if (uuid == first.MemberEnd() || !uuid->value.IsString()) return false;
    if (share == first.MemberEnd() || !share->value.IsString()) return false;
    remotePath = std::string(uri->value.GetString(), uri->value.GetStringLength()) + "/" +
                 std::string(uuid->value.GetString(), uuid->value.GetStringLength());
    secret.assign(share->value.GetString(), share->value.GetStringLength());
    return true;
}

bool KXChatManager::uploadFileCheck(const std::string& path, std::string& errorText, bool smallFileTest) {
    if (path.empty()) return true;
    if (!KXPathUtil::isFileExist(path)) {
        errorText = path + " not exist";
        return false;
    }
    const int64_t size = KXPathUtil::fileSize(path);
    if (size <= 0) {
        errorText = path + " is empty";
        return false;
    }
    if (smallFileTest && size < kSmallFileBytes) {
        errorText = path + " is too small";
        return false;
    }
    return true;
}

KXChatManager::UploadResult KXChatManager::uploadFile(const std::shared_ptr<KXMessage>& message,
                                                      UploadTarget& target, bool thumbnail,
                                                      const std::string& displayName, std::string& remotePath,
                                                      std::string& secret, std::string& errorDesc) {
    bool retried = false;
    const int64_t timeout = mTransferTimeoutSeconds.load();
    const KXHttpRequest::CancelFlag cancel = mConfigManager->transferCancelFlag();
    while (true) {
        std::string response;
        int64_t code = 0;
        {
            KXVector<std::string> headers(target.headers);
            if (thumbnail) {
                KXHttpRequest request(target.url, headers, target.filePath(thumbnail), timeout);
                request.setCancelFlag(cancel);
                code = request.upload(response);
                if (code <= -2) errorDesc = request.getErrorDesc();
            } else {
                int lastPercent = -1;
                KXChatManager* self = this;
                auto progress = [self, message, &lastPercent](double total, double now) {
                    if (total <= 0) return;
                    const int percent = static_cast<int>(100.0 * now / total);
                    if (percent == lastPercent) return;
                    lastPercent = percent;
                    message->setProgress(static_cast<float>(percent));
                    self->callbackProgress(message->callback(), message, percent);
                };
                KXHttpRequest request(target.url, headers, target.filePath(thumbnail), displayName, timeout);
                request.setCancelFlag(cancel);
                code = request.upload(response, progress);
                if (code <= -2) errorDesc = request.getErrorDesc();
            }
        }
        if (code >= 200 && code <= 299) {
            return parseUploadReply(response, remotePath, secret) ? UploadResult::kUploaded
                                                                  : UploadResult::kFailed;
        }
        errorLog() << (thumbnail ? "uploadAttachments thumbnail failed: " : "uploadAttachments failed: ") << code;
        // The logout ended it: the logout settles the send.
        if (cancel->load()) return UploadResult::kCancelled;
        switch (code) {
            case 401: {
                if (retried) return UploadResult::kFailed;
                const std::string old = "Authorization:" + mConfigManager->restToken(false);
                for (auto it = target.headers.begin(); it != target.headers.end(); ++it) {
                    if (*it == old) {
                        target.headers.erase(it);
                        break;
                    }
                }
                target.headers.push_back("Authorization:" + mConfigManager->restToken(true));
                retried = true;
                continue;
            }
            case 413:
                return UploadResult::kTooLarge;
            case -5: {
                if (retried) return UploadResult::kFailed;
                // Only an https host follows an https one; none acceptable ends the loop.
                std::string next;
                if (mConfigManager->secureRestBaseUrl(true, next) != KXError::NO_ERROR || next.empty()) {
                    return UploadResult::kFailed;
                }
                target.url = next + kChatFiles;
                retried = true;
                continue;
            }
            case -6:
                if (retried) return UploadResult::kFailed;
                retried = true;
                continue;
            default:
                return UploadResult::kFailed;
        }
    }
}

bool KXChatManager::uploadAttachments(const std::shared_ptr<KXMessage>& message, bool silent, bool& stop,
                                     bool* loggedOut) {
    bool result = true;
    const auto failWith = [&](int code, const std::string& description) {
        message->setStatus(KXMessage::FAIL);
        callbackError(message->callback(), message, std::make_shared<KXError>(code, description), false);
    };
    for (const auto& body : message->bodies()) {
        UploadTarget target;
        if (!attachmentLocalPathFromBody(body, target.localPath, target.thumbnailPath)) continue;

        std::string base;
        if (mConfigManager->secureRestBaseUrl(false, base) != KXError::NO_ERROR) base.clear();
        target.url = base.empty() ? std::string() : base + kChatFiles;
        target.headers.push_back("Authorization:" + mConfigManager->restToken(false));
        KXImageMessageBody::Size size(0, 0);
        if (attachmentThumbnailSizeFromBody(body, size)) {
            target.headers.push_back("thumbnail-width:" + std::to_string(static_cast<int64_t>(std::trunc(size.width))));
            target.headers.push_back("thumbnail-height:" +
                                     std::to_string(static_cast<int64_t>(std::trunc(size.height))));
        }

        const bool smallTest = body->type() == KXMessageBody::VOICE || body->type() == KXMessageBody::VIDEO;
        std::string errorText;
        if (!uploadFileCheck(target.thumbnailPath, errorText, false) ||
            !uploadFileCheck(target.localPath, errorText, smallTest)) {
            stop = true;
            errorLog() << "uploadAttachments failed, file is invalid: " << errorText;
            failWith(KXError::FILE_INVALID, errorText);
            return false;
        }

        // Ends the call when the loop failed on the last pass or the file was too large.
        const auto endOfLoop = [&](UploadResult outcome, const std::string& errorDesc) {
            if (outcome == UploadResult::kCancelled) {
                stop = true;
                if (loggedOut) *loggedOut = true;
                return true;
            }
            if (outcome == UploadResult::kTooLarge) {
                stop = true;
                failWith(KXError::FILE_TOO_LARGE, "");
                return true;
            }
            if (outcome == UploadResult::kUploaded || silent) return false;
            failWith(KXError::FILE_UPLOAD_FAILED, errorDesc);
            return true;
        };

        if (!target.thumbnailPath.empty()) {
            result = false;
            std::string remote, secret, errorDesc;
            const UploadResult outcome = uploadFile(message, target, true, "", remote, secret, errorDesc);
            if (outcome == UploadResult::kUploaded) {
                if (body->type() == KXMessageBody::VIDEO) {
                    auto video = body->cast<KXVideoMessageBody>();
                    video->setThumbnailRemotePath(remote);
                    video->setThumbnailSecretKey(secret);
                } else if (body->type() == KXMessageBody::IMAGE) {
                    auto image = body->cast<KXImageMessageBody>();
                    image->setThumbnailRemotePath(remote);
                    image->setThumbnailSecretKey(secret);
                }
                result = true;
            }
            if (endOfLoop(outcome, errorDesc)) return false;
        }
        if (result && !target.localPath.empty()) {
            result = false;
            auto file = body->cast<KXFileMessageBody>();
            std::string remote, secret, errorDesc;
            const UploadResult outcome =
                uploadFile(message, target, false, file->displayName(), remote, secret, errorDesc);
            if (outcome == UploadResult::kUploaded) {
                file->setSecretKey(secret);
                file->setRemotePath(remote);
                result = true;
            }
            if (endOfLoop(outcome, errorDesc)) return false;
        }
    }
    return result;
}

}  // namespace kalvexo
