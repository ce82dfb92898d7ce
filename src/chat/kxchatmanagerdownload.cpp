// Attachment and thumbnail downloads into the conversation's download folder, and the local paths
// a received message's bodies are given. Runs on the two download queues; no lock of the chat
// manager is held during a transfer.

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "chat/kxchatmanager.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "runtime/kxcurl.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }

bool isFileType(int type) {
    return type == KXMessageBody::IMAGE || type == KXMessageBody::VIDEO || type == KXMessageBody::VOICE ||
           type == KXMessageBody::FILE;
}

std::shared_ptr<KXError> noError() { return std::make_shared<KXError>(KXError::NO_ERROR, ""); }

bool hasThumbnail(int type) { return type == KXMessageBody::IMAGE || type == KXMessageBody::VIDEO; }

// The display name's extension, dot included: empty without a dot or when it holds a separator.
std::string extensionOf(const std::string& displayName) {
    const size_t dot = displayName.rfind('.');
    if (dot == std::string::npos) return std::string();
    std::string extension = displayName.substr(dot);
    if (extension.find('/') != std::string::npos || extension.find('\\') != std::string::npos) return std::string();
    return extension;
}

// Everything before the path that follows "scheme://host[:port]", or nullopt when the remote path
// has no such prefix.
std::optional<size_t> pathStart(const std::string& remotePath) {
    const size_t scheme = remotePath.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const size_t slash = remotePath.find('/', scheme + 3);
    if (slash == std::string::npos) return std::nullopt;
    return slash;
}

}  // namespace

void KXChatManager::downloadMessageThumbnail(const std::shared_ptr<KXMessage>& message) {
    static_cast<void>(startDownload(message, true));
}

void KXChatManager::downloadMessageAttachments(const std::shared_ptr<KXMessage>& message) {
    static_cast<void>(startDownload(message, false));
}

bool KXChatManager::startDownload(const std::shared_ptr<KXMessage>& message, bool thumbnail) {
    auto configs = chatConfigs();
    if (!message || !configs || !configs->getTransferAttachments()) return false;
    auto& queue = thumbnail ? mDownloadThumbnailQueue : mDownloadAttachmentsQueue;
    // The flag of the login that asked: its logout ends the download also before it started.
    const KXHttpRequest::CancelFlag login = mConfigManager->transferCancelFlag();
    if (!queue->addTask([this, message, thumbnail, login] { downloadAttachments(message, thumbnail, true, login); })) {
        failUnqueuedDownload(message, thumbnail, true);
    }
    return true;
}

void KXChatManager::failUnqueuedDownload(const std::shared_ptr<KXMessage>& message, bool thumbnail,
                                         bool notify) {
    for (const auto& body : message->bodies()) {
        {
            std::lock_guard<std::mutex> lock(mAttachmentMutex);
            updateMessageBodyDownloadStatus(body, KXFileMessageBody::FAILED, thumbnail);
        }
        // No code says more: neither the link, the server nor the store failed.
        if (notify) {
            callbackError(message->callback(), message, std::make_shared<KXError>(KXError::GENERAL_ERROR), true);
        }
    }
}

bool KXChatManager::isAutoDownloadMessage(const std::shared_ptr<KXMessage>& message) {
    if (!message) return false;
    for (const auto& body : message->bodies()) {
        const int type = body->type();
        if (type == KXMessageBody::VIDEO || type == KXMessageBody::IMAGE || type == KXMessageBody::VOICE) {
            auto configs = chatConfigs();
            return configs && configs->getAutoDownloadThumbnail();
        }
    }
    return false;
}

void KXChatManager::updateMessageLocalPath(const std::shared_ptr<KXMessage>& message) {
    // The folder is made (a stat and a mkdir each) only for a message with an attachment.
    bool located = false;
    std::string folder;
    for (const auto& body : message->bodies()) {
        if (!isFileType(body->type())) continue;
        if (!located) {
            auto paths = mConfigManager->getPathUtil();
            folder = paths ? paths->userAttachmentsPathForConversation(mConfigManager->userName(),
                                                                       message->conversationId())
                           : std::string();
            located = true;
        }
        auto file = body->cast<KXFileMessageBody>();
        const std::string name = KXPathUtil::lastPathComponent(file->remotePath());
        const std::string fileName = name + extensionOf(file->displayName());
        const bool safe = !folder.empty() && KXPathUtil::isSafeName(name) && KXPathUtil::isSafeName(fileName);
        if (!safe) errorLog() << "updateMessageLocalPath: refused attachment name for " << message->msgId();
        file->setLocalPath(safe ? folder + "/" + fileName : std::string());
        if (!hasThumbnail(body->type())) continue;

        const std::string thumbnailRemote = body->type() == KXMessageBody::IMAGE
                                                ? body->cast<KXImageMessageBody>()->thumbnailRemotePath()
                                                : body->cast<KXVideoMessageBody>()->thumbnailRemotePath();
        std::string thumbnailName = KXPathUtil::lastPathComponent(thumbnailRemote);
        const bool thumbnailSafe = !folder.empty() && KXPathUtil::isSafeName(thumbnailName);
        if (thumbnailName == name) thumbnailName = "thumb_" + name;
        const std::string thumbnailPath = thumbnailSafe ? folder + "/" + thumbnailName : std::string();
        if (body->type() == KXMessageBody::IMAGE) {
            body->cast<KXImageMessageBody>()->setThumbnailLocalPath(thumbnailPath);
        } else {
            body->cast<KXVideoMessageBody>()->setThumbnailLocalPath(thumbnailPath);
        }
    }
}

std::tuple<std::string, std::string, std::string> KXChatManager::attachmentDownloadParamFromBody(
    const std::shared_ptr<KXMessageBody>& body, bool thumbnail) {
    std::string remote, secret, local;
    const int type = body ? body->type() : KXMessageBody::TEXT;
    if (type == KXMessageBody::IMAGE && thumbnail) {
        auto image = body->cast<KXImageMessageBody>();
        remote = image->thumbnailRemotePath();
        secret = image->thumbnailSecretKey();
        local = image->thumbnailLocalPath();
    } else if (type == KXMessageBody::VIDEO && thumbnail) {
        auto video = body->cast<KXVideoMessageBody>();
        remote = video->thumbnailRemotePath();
        secret = video->thumbnailSecretKey();
        local = video->thumbnailLocalPath();
    } else if (isFileType(type) && !(type == KXMessageBody::FILE && thumbnail)) {
        auto file = body->cast<KXFileMessageBody>();
        remote = file->remotePath();
        secret = file->secretKey();
        local = file->localPath();
    } else {
        return {};
    }
    std::string url = remote;
    auto configs = chatConfigs();
    const std::optional<size_t> start = pathStart(remote);
    if (configs && configs->getTransferAttachments() && start) {
        // The scheme stays as the REST base gives it: no move from https to http here.
        std::string base;
        if (mConfigManager->secureRestBaseUrl(false, base, false) == KXError::NO_ERROR && !base.empty()) {
            url = base + remote.substr(*start);
        }
    }
    return {url, secret, local};
}

void KXChatManager::updateMessageBodyDownloadStatus(const std::shared_ptr<KXMessageBody>& body,
                                                    KXFileMessageBody::KXDownloadStatus status, bool thumbnail) {
    switch (body->type()) {
        case KXMessageBody::IMAGE:
            if (thumbnail) {
                body->cast<KXImageMessageBody>()->setThumbnailDownloadStatus(status);
            } else {
                body->cast<KXFileMessageBody>()->setDownloadStatus(status);
            }
            break;
        case KXMessageBody::VIDEO:
            if (thumbnail) {
                body->cast<KXVideoMessageBody>()->setThumbnailDownloadStatus(status);
            } else {
                body->cast<KXFileMessageBody>()->setDownloadStatus(status);
            }
            break;
        case KXMessageBody::VOICE:
        case KXMessageBody::FILE:
            body->cast<KXFileMessageBody>()->setDownloadStatus(status);
            break;
        default:
            break;
    }
}

void KXChatManager::updateMessageBodyDownloadPath(const std::shared_ptr<KXMessageBody>& body,
                                                  const std::string& path, bool thumbnail) {
    switch (body->type()) {
        case KXMessageBody::IMAGE:
            if (thumbnail) {
                body->cast<KXImageMessageBody>()->setThumbnailLocalPath(path);
            } else {
                body->cast<KXFileMessageBody>()->setLocalPath(path);
            }
            break;
        case KXMessageBody::VIDEO:
            if (thumbnail) {
                body->cast<KXVideoMessageBody>()->setThumbnailLocalPath(path);
            } else {
                body->cast<KXFileMessageBody>()->setLocalPath(path);
            }
            break;
        case KXMessageBody::VOICE:
        case KXMessageBody::FILE:
            body->cast<KXFileMessageBody>()->setLocalPath(path);
            break;
        default:
            break;
    }
}

void KXChatManager::downloadAttachments(const std::shared_ptr<KXMessage>& message, bool thumbnail, bool notify) {
    downloadAttachments(message, thumbnail, notify, mConfigManager->transferCancelFlag());
}

void KXChatManager::downloadAttachments(const std::shared_ptr<KXMessage>& message, bool thumbnail, bool notify,
                                        const KXHttpRequest::CancelFlag& login) {
    errorLog() << "downloadAttachments: " << message->msgId() << " isThumbnail: " << (thumbnail ? 1 : 0);
    const std::string user = mConfigManager->loginInfo().loginUser();
    auto paths = mConfigManager->getPathUtil();
    // Files are only ever created directly in this folder.
    const std::string folder =
        paths ? paths->userAttachmentsPathForConversation(user, message->conversationId()) : std::string();
    const int64_t timeout = mTransferTimeoutSeconds.load();

    for (const auto& body : message->bodies()) {
        // Two workers may download one message: its bodies change and are read under one lock.
        std::unique_lock<std::mutex> bodyLock(mAttachmentMutex);
        const auto fail = [&](int code, const std::string& description) {
            {
                std::unique_lock<std::mutex> failLock(mAttachmentMutex, std::defer_lock);
                if (!bodyLock.owns_lock()) failLock.lock();
                updateMessageBodyDownloadStatus(body, KXFileMessageBody::FAILED, thumbnail);
            }
            if (notify) {
                callbackError(message->callback(), message, std::make_shared<KXError>(code, description), true);
            }
        };
        // A download the logout ended, or one that comes after it, still ends with a report; so
        // does one of an earlier login of the same user.
        if (!isLoginUser(user) || login->load()) {
            bodyLock.unlock();
            fail(KXError::USER_NOT_LOGIN, "");
            continue;
        }
        updateMessageBodyDownloadStatus(body, KXFileMessageBody::DOWNLOADING, thumbnail);
        if (!message->callback() && notify) callbackMessageAttachmentsStatusChanged(message, noError());

        std::string url, secret, localPath;
        std::tie(url, secret, localPath) = attachmentDownloadParamFromBody(body, thumbnail);
        const std::string name = KXPathUtil::lastPathComponent(localPath);
        const bool placeOk = !folder.empty() && !localPath.empty() && KXPathUtil::filePath(localPath) == folder &&
                             KXPathUtil::isSafeName(name) && KXPathUtil::isSafeName("tmp_" + name);
        if (url.empty() || !placeOk) {
            if (!placeOk && !localPath.empty()) errorLog() << "downloadAttachments: refused local path";
            fail(KXError::FILE_DOWNLOAD_FAILED, "");
            continue;
        }

        bodyLock.unlock();
        std::string tempPath = folder + "/tmp_" + name;
        if (!KXPathUtil::reserveFreeFilePath(tempPath)) {
            fail(KXError::FILE_DOWNLOAD_FAILED, "");
            continue;
        }
        // What a failed transfer wrote is no file of the message's: gone before the failure is
        // reported, it neither fills the disk nor pushes a retry's temporary name to a numbered one.
        const auto failTransfer = [&](int code, const std::string& description) {
            static_cast<void>(KXPathUtil::removeFileInside(folder, tempPath));
            fail(code, description);
        };
        static_cast<void>(downloadBodyFile(message, body, user, login, folder, url, secret, localPath, tempPath,
                                           thumbnail, notify, timeout, failTransfer));
    }
    if (isLoginUser(user) && !login->load() && mDatabase) {
        std::lock_guard<std::mutex> lock(mAttachmentMutex);
        // The files are in place and reported; a row left with the old paths is logged, and the
        // next download of the message writes it again.
        if (!mDatabase->updateMessage(message)) {
            errorLog() << "downloadAttachments: the store refused the paths of " << message->msgId();
        }
    }
}

bool KXChatManager::downloadsFromRestHost(const std::string& url) {
    // The bearer token goes to the REST host only.
    std::string base;
    if (mConfigManager->secureRestBaseUrl(false, base, false) != KXError::NO_ERROR) base.clear();
    const auto urlOrigin = KXCurl::origin(url);
    const auto baseOrigin = base.empty() ? std::nullopt : KXCurl::origin(base);
    return urlOrigin && baseOrigin && *urlOrigin == *baseOrigin;
}

bool KXChatManager::downloadBodyFile(const std::shared_ptr<KXMessage>& message,
                                     const std::shared_ptr<KXMessageBody>& body, const std::string& user,
                                     const KXHttpRequest::CancelFlag& login, const std::string& folder,
                                     const std::string& url, const std::string& secret,
                                     const std::string& localPath, const std::string& tempPath, bool thumbnail,
                                     bool notify, int64_t timeout, const DownloadFailure& fail) {
    const bool toRestHost = downloadsFromRestHost(url);

    bool renewed = false;
    while (true) {
        KXVector<std::string> headers;
        if (toRestHost) headers.push_back("Authorization:" + mConfigManager->restToken(false));
        if (thumbnail && body->type() == KXMessageBody::IMAGE) headers.push_back("thumbnail:true");
        headers.push_back("share-secret:" + secret);
        KXHttpRequest request(url, headers, tempPath, timeout);
        request.setCancelFlag(login);
        int lastPercent = -1;
        KXChatManager* self = this;
        auto progress = [self, message, notify, &lastPercent](double total, double now) {
            if (!notify || total <= 0) return;
            const int percent = static_cast<int>(100.0 * now / total);
            if (percent == lastPercent) return;
            lastPercent = percent;
            message->setProgress(static_cast<float>(percent));
            self->callbackProgress(message->callback(), message, percent);
        };
        const int64_t result = request.download(progress);
        const bool arrived = result >= 200 && result <= 299;
        if (!isLoginUser(user) || login->load() || (!arrived && request.cancelled())) {
            // The logout ended it (or came while it ran): one report, with the code of the
            // sends the logout ends.
            fail(KXError::USER_NOT_LOGIN, "");
            return false;
        }
        if (arrived) {
            return storeDownloadedFile(message, body, folder, localPath, tempPath, thumbnail, notify, fail);
        }
        errorLog() << "downloadAttachments failed, error = " << result;
        if (result == 401 && !renewed) {
            static_cast<void>(mConfigManager->restToken(true));
            renewed = true;
            continue;
        }
        fail(result == 404 ? KXError::FILE_NOT_FOUND : KXError::FILE_DOWNLOAD_FAILED, request.getErrorDesc());
        return false;
    }
}

bool KXChatManager::storeDownloadedFile(const std::shared_ptr<KXMessage>& message,
                                        const std::shared_ptr<KXMessageBody>& body, const std::string& folder,
                                        const std::string& localPath, const std::string& tempPath, bool thumbnail,
                                        bool notify, const DownloadFailure& fail) {
    // Four workers may pick one free name: it is reserved before the rename.
    std::string finalPath = localPath;
    const bool reserved = KXPathUtil::reserveFreeFilePath(finalPath);
    if (!reserved || !KXPathUtil::renameFile(tempPath, finalPath)) {
        errorLog() << "downloadAttachments failed to store the file of " << message->msgId();
        if (reserved) static_cast<void>(KXPathUtil::removeFileInside(folder, finalPath));
        fail(KXError::FILE_DOWNLOAD_FAILED, "");
        return false;
    }
    {
        std::lock_guard<std::mutex> doneLock(mAttachmentMutex);
        // The path first: the status takes the file's length from it.
        // Also without notify: the stored message must name the file it got.
        updateMessageBodyDownloadPath(body, finalPath, thumbnail);
        updateMessageBodyDownloadStatus(body, KXFileMessageBody::DOWNLOADED, thumbnail);
    }
    if (notify) {
        callbackSuccess(message->callback(), message, true);
        if (finalPath != localPath) callbackMessageAttachmentsStatusChanged(message, noError());
    }
    return true;
}

}  // namespace kalvexo
