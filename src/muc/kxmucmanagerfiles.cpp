#include "muc/kxmucmanager.h"

#include <cstdio>
#include <string>
#include <utility>

#include "muc/kxmucmanagerinternal.h"
#include "muc/kxmucrestkeys.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

using namespace mucrest;
using namespace mucinternal;

namespace {

// An error body is read back from the temporary file at most this far.
constexpr size_t kMaxErrorBody = 64 * 1024;

std::string readHead(const std::string& path, size_t limit) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        text.resize(limit);
        text.resize(std::fread(&text[0], 1, limit, file));
        std::fclose(file);
    }
    return text;
}

bool hasControlByte(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// The five members of a file description, as far as they are present with their types.
struct FileKeys {
    std::string id;
    std::string name;
    std::string owner;
    uint64_t created = 0;
    uint64_t size = 0;

    explicit FileKeys(const rapidjson::Value& object) {
        static_cast<void>(stringMember(object, ATTR_SHARE_FILE_ID, id));
        static_cast<void>(stringMember(object, ATTR_SHARE_FILE_NAME, name));
        static_cast<void>(stringMember(object, ATTR_SHARE_FILE_OWNER, owner));
        created = uint64Of(object, ATTR_SHARE_FILE_CREATE);
        size = uint64Of(object, ATTR_SHARE_FILE_SIZE);
    }
    static uint64_t uint64Of(const rapidjson::Value& object, const char* name) {
        const rapidjson::Value* found = member(object, name);
        return found != nullptr && found->IsUint64() ? found->GetUint64() : 0;
    }
};

// A transfer that failed once the logout (or the teardown) had set its flag was ended by it: the
// call and its callback both get 201, as the sends the logout ends do.
bool endedByLogout(const KXHttpRequest::CancelFlag& cancel, KXError& outcome, std::string& description) {
    if (outcome.code == KXError::NO_ERROR || !cancel || !cancel->load()) return false;
    description.clear();
    outcome.setErrorCode(KXError::USER_NOT_LOGIN, description);
    return true;
}

}  // namespace

// ---- shared files -------------------------------------------------------------------------------

void KXMucManager::callbackSuccess(std::shared_ptr<KXCallback> callback,
                                   std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread) {
    if (!callback || !thread) return;
    thread->executeTask([callback] { static_cast<void>(callback->onSuccess()); });
}

void KXMucManager::callbackFail(std::shared_ptr<KXCallback> callback,
                                std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread,
                                std::shared_ptr<KXError> error) {
    if (!callback || !thread) return;
    thread->executeTask([callback, error] { static_cast<void>(callback->onFail(error)); });
}

void KXMucManager::callbackProgress(std::shared_ptr<KXCallback> callback,
                                    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, int progress) {
    if (!callback || !thread) return;
    thread->executeTask([callback, progress] { callback->onProgress(progress); });
}

KXHttpRequest::ProgressFunction KXMucManager::progressReporter(
    std::shared_ptr<KXCallback> callback, std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread) {
    auto last = std::make_shared<int>(-1);
    return [callback = std::move(callback), thread = std::move(thread), last](double total, double now) {
        if (total <= 0) return;
        int percent = static_cast<int>(100.0 * now / total);
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        if (percent == *last) return;
        *last = percent;
        callbackProgress(callback, thread, percent);
    };
}

int KXMucManager::checkFileValid(const std::string& filePath) {
    if (filePath.empty()) return KXError::NO_ERROR;
    std::string reason;
    if (!KXPathUtil::isFileExist(filePath)) {
        reason = filePath + " not exist";
    } else if (KXPathUtil::fileSize(filePath) <= 0) {
        reason = filePath + " is empty";
    } else {
        return KXError::NO_ERROR;
    }
    KXLog::getInstance()->getErrorLogStream() << "check local file failed, file is invalid: " << reason;
    return KXError::FILE_INVALID;
}

void KXMucManager::mucUploadSharedFile(KXMucPrivate* muc, const std::string& filePath,
                                       std::shared_ptr<KXCallback> callback,
                                       std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread,
                                       std::shared_ptr<KXMucSharedFile>& sharedFile, KXError& error) {
    if (checkFileValid(filePath) != KXError::NO_ERROR) {
        error.setErrorCode(KXError::FILE_INVALID, "");
        return;
    }
    const std::string name = KXPathUtil::lastPathComponent(filePath);
    // The name goes out as a header line: CR or LF would add lines of its own.
    if (hasControlByte(name)) {
        KXLog::getInstance()->getErrorLogStream() << "check local file failed, file name holds a control byte";
        error.setErrorCode(KXError::FILE_INVALID, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files" + kVersionQuery);
    call.method = "POST";
    call.extraHeaders.push_back("filename:" + name);
    call.logPrefix = "mucUploadSharedFile::";
    const int64_t timeout = mTransferTimeout.load();
    const KXHttpRequest::CancelFlag cancel = mConfigManager->transferCancelFlag();
    call.transfer = [&filePath, &callback, &thread, timeout, cancel](const std::string& url,
                                                                    const KXVector<std::string>& headers,
                                                                    std::string& response) {
        KXHttpRequest request(url, headers, filePath, timeout);
        request.setCancelFlag(cancel);
        return request.upload(response, progressReporter(callback, thread));
    };
    call.reader = [this, muc, &sharedFile](const std::string& response) {
        return processMucSharedFileUploadResponse(muc, response, sharedFile);
    };
    std::string description;
    KXError outcome;
    runRestCall(call, outcome, &description);
    if (endedByLogout(cancel, outcome, description)) {
        callbackFail(callback, thread, std::make_shared<KXError>(outcome.code, description));
    } else if (outcome.code != KXError::NO_ERROR) {
        callbackFail(callback, thread, std::make_shared<KXError>(KXError::FILE_UPLOAD_FAILED, description));
    }
    error.setErrorCode(outcome.code, description);
}

int KXMucManager::processMucSharedFileUploadResponse(KXMucPrivate* muc, const std::string& response,
                                                     std::shared_ptr<KXMucSharedFile>& sharedFile) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data != nullptr && data->IsObject()) {
        FileKeys keys(*data);
        if (!keys.id.empty() && !keys.name.empty() && keys.created > 0) {
            sharedFile = std::make_shared<KXMucSharedFile>(keys.id, keys.name, mConfigManager->loginInfo().loginUser(),
                                                           keys.created, keys.size);
            muc->addSharedFile(sharedFile);
            code = KXError::NO_ERROR;
        }
    }
    if (code != KXError::NO_ERROR) logResponse("processMucSharedFileUploadResponse", response);
    return code;
}

void KXMucManager::mucDownloadSharedFiles(KXMucPrivate* muc, const std::string& fileId, const std::string& savePath,
                                          std::shared_ptr<KXCallback> callback,
                                          std::shared_ptr<KXTaskQueue::KXTaskQueueThread> thread, KXError& error) {
    std::string fileSegment;
    const std::string name = KXPathUtil::lastPathComponent(savePath);
    if (!KXUrlUtil::pathSegment(fileId, fileSegment) || !KXPathUtil::isSafeName(name)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files/" + fileSegment + kVersionQuery);
    call.method = "GET";
    call.logPrefix = "mucDownloadSharedFiles::";
    // Beside the save path, so the rename stays on one file system; the current folder without one.
    const size_t separator = savePath.find_last_of("/\\");
    const std::string tempBase =
        (separator == std::string::npos ? std::string() : savePath.substr(0, separator + 1)) + "tmp_" + name;
    std::string tempPath;  // the attempt's own temporary file
    const int64_t timeout = mTransferTimeout.load();
    const KXHttpRequest::CancelFlag cancel = mConfigManager->transferCancelFlag();
    // The listed size is what a reply without a Content-Length is held to.
    uint64_t listedSize = 0;
    for (const auto& file : muc->sharedFiles()) {
        if (file && file->fileId() == fileId) listedSize = file->fileSize();
    }
    int64_t lastStatus = 0;
    call.lastStatus = &lastStatus;
    call.transfer = [&](const std::string& url, const KXVector<std::string>& headers, std::string& response) -> int64_t {
        tempPath = tempBase;
        if (!KXPathUtil::reserveFreeFilePath(tempPath)) {
            tempPath.clear();
            return -1;
        }
        KXHttpRequest request(url, headers, tempPath, timeout);
        request.setCancelFlag(cancel);
        request.setExpectedSize(listedSize);
        const int64_t status = request.download(progressReporter(callback, thread));
        if (status < 200 || status > 299) {
            // The refusal's body, for the error mapping; the file goes with the failed attempt.
            response = readHead(tempPath, kMaxErrorBody);
            static_cast<void>(KXPathUtil::removeFile(tempPath));
            tempPath.clear();
        }
        return status;
    };
    call.reader = [&](const std::string&) -> int {
        if (!KXPathUtil::renameFile(tempPath, savePath)) {
            KXLog::getInstance()->getErrorLogStream() << "mucDownloadSharedFiles:: rename failed";
            static_cast<void>(KXPathUtil::removeFile(tempPath));
            return KXError::FILE_DOWNLOAD_FAILED;
        }
        callbackSuccess(callback, thread);
        return KXError::NO_ERROR;
    };
    std::string description;
    KXError outcome;
    runRestCall(call, outcome, &description);
    if (endedByLogout(cancel, outcome, description)) {
        callbackFail(callback, thread, std::make_shared<KXError>(outcome.code, description));
    } else if (outcome.code != KXError::NO_ERROR) {
        // A body cut short is no answer of the service's to map: the file's failure, to both alike.
        if (lastStatus == KXHttpRequest::kBodyCutShort) {
            description.clear();
            outcome.setErrorCode(KXError::FILE_DOWNLOAD_FAILED, description);
        }
        callbackFail(callback, thread, std::make_shared<KXError>(KXError::FILE_DOWNLOAD_FAILED, description));
    }
    error.setErrorCode(outcome.code, description);
}

void KXMucManager::fetchMucSharedFiles(KXMucPrivate* muc, int pageNum, int pageSize,
                                       std::vector<std::shared_ptr<KXMucSharedFile>>& files, KXError& error) {
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files" + kVersionQuery) + pageKeys(pageNum, pageSize);
    const bool replace = pageNum <= 1;
    call.logPrefix = "fetchMucSharedFiles::";
    call.reader = [this, muc, &files, replace](const std::string& response) {
        return processFetchSharedFilesResponse(muc, response, files, replace);
    };
    runRestCall(call, error);
}

int KXMucManager::processFetchSharedFilesResponse(KXMucPrivate* muc, const std::string& response,
                                                  std::vector<std::shared_ptr<KXMucSharedFile>>& files,
                                                  bool replace) {
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data == nullptr || !data->IsArray()) {
        logResponse("processFetchSharedFilesResponse", response);
        return KXError::SERVER_UNKNOWN_ERROR;
    }
    for (const rapidjson::Value& entry : data->GetArray()) {
        if (!entry.IsObject()) continue;
        FileKeys keys(entry);
        if (keys.id.empty() || keys.name.empty() || keys.owner.empty() || keys.created == 0) continue;
        files.push_back(std::make_shared<KXMucSharedFile>(keys.id, keys.name, keys.owner, keys.created, keys.size));
    }
    if (replace) {
        muc->setSharedFiles(files);
    } else {
        muc->addSharedFiles(files);
    }
    return KXError::NO_ERROR;
}

void KXMucManager::mucDeleteSharedFile(KXMucPrivate* muc, const std::string& fileId, KXError& error) {
    std::string fileSegment;
    if (!KXUrlUtil::pathSegment(fileId, fileSegment)) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return;
    }
    RestCall call;
    if (!mucPath(muc, call.path, error)) return;
    call.path = getUrlAppendMultiResource(call.path + "/share_files/" + fileSegment + kVersionQuery);
    call.method = "DELETE";
    call.logPrefix = "mucDeleteSharedFile::";
    call.reader = [this, muc, &fileId](const std::string& response) {
        return processMucSharedFileDeleteResponse(muc, response, fileId);
    };
    runRestCall(call, error);
}

int KXMucManager::processMucSharedFileDeleteResponse(KXMucPrivate* muc, const std::string& response,
                                                     const std::string& fileId) {
    int code = KXError::SERVER_UNKNOWN_ERROR;
    rapidjson::Document document;
    const rapidjson::Value* data = parseObject(response, document) ? member(document, ATTR_DATA) : nullptr;
    if (data != nullptr && data->IsObject()) {
        std::string answered;
        bool result = false;
        static_cast<void>(stringMember(*data, ATTR_SHARE_FILE_ID, answered));
        static_cast<void>(boolMember(*data, ATTR_RESULT, result));
        if (answered == fileId && result) {
            muc->removeSharedFile(fileId);
            code = KXError::NO_ERROR;
        }
    }
    if (code != KXError::NO_ERROR) logResponse("processMucSharedFileDeleteResponse", response);
    return code;
}

}  // namespace kalvexo
