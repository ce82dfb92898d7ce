/*
 * Runs HTTP exchanges on a KXCurl handle: REST calls and uploads collect the reply in a bounded
 * ReplyBuffer, while downloads stream the body straight into a file. libcurl calls back into the
 * functions here during the transfer and hands them plain pointers to locals of the running
 * method, so those locals must outlive it. A KXCurl::Exception is turned into a result code and an
 * error text inside the method, while a completed exchange gives its HTTP status. A process-wide
 * hook, asked before a handle is made, can answer in place of the network.
 */
#include "runtime/kxhttprequest.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "runtime/kxcollector.h"
#include "runtime/kxcurl.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtimetag.h"
#include "runtime/kxwaitabort.h"

namespace kalvexo {

namespace {

const char* const formFile = "file";
const char* const kRestrictAccessLine = "restrict-access:true";
const char* const kAcceptOctetStreamLine = "Accept:application/octet-stream";
const char* const kWebProtocols = "http,https";
const char* const kSecureProtocols = "https";

using JsonBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, rapidjson::CrtAllocator>;
using JsonWriter = rapidjson::Writer<JsonBuffer>;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The download's target. Closed explicitly on success so that a failing close fails the download.
class OutputFile {
public:
    // Mode "wb" creates the file, or empties an existing one, as soon as the object is made.
    explicit OutputFile(const std::string& path) : mFile(std::fopen(path.c_str(), "wb")) {
        // Unbuffered: a failing write shows at once, inside the transfer, not at close.
        if (mFile) std::setvbuf(mFile.get(), nullptr, _IONBF, 0);
    }
    explicit operator bool() const { return static_cast<bool>(mFile); }
    FILE* get() const { return mFile.get(); }
    // release() gives up ownership before fclose, so the deleter cannot close the stream a second
    // time. A second call finds no file and returns true.
    [[nodiscard]] bool close() { return mFile ? std::fclose(mFile.release()) == 0 : true; }
    // Drops what was written so far (the body of a redirect).
    [[nodiscard]] bool empty() {
        // Truncating does not move the write position. Without the seek, the next body would start
        // at the old offset and leave a gap of zero bytes before it.
        return ftruncate(fileno(mFile.get()), 0) == 0 && fseeko(mFile.get(), 0, SEEK_SET) == 0;
    }

private:
    std::unique_ptr<FILE, FileCloser> mFile;
};

// A text exchange's reply as it arrives, up to its bound.
struct ReplyBuffer {
    std::string text;
    size_t limit;
    bool overLimit = false;

    explicit ReplyBuffer(size_t bound) : limit(bound) {}
    // Run before each attempt, so that the partial text of a failed one does not end up in front
    // of the next reply.
    void clear() {
        text.clear();
        overLimit = false;
    }
};

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    auto& reply = *static_cast<ReplyBuffer*>(target);
    const size_t bytes = size * count;
    // The text never grows past limit, so the subtraction cannot wrap. With a limit of 100 and 90
    // bytes held, a chunk of 10 still fits and a chunk of 11 is refused.
    if (bytes > reply.limit - reply.text.size()) {
        // Nothing more of it is read nor kept: libcurl ends the transfer with a write error.
        reply.overLimit = true;
        // Swapping with a temporary gives the memory back; clear() may keep the capacity.
        std::string().swap(reply.text);
        return 0;
    }
    try {
        reply.text.append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // libcurl then fails the transfer with a write error
    }
    return bytes;
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    const size_t bytes = size * count;
    // A short write is reported as 0 bytes, which differs from what libcurl offered and makes it
    // fail the transfer.
    return std::fwrite(data, 1, bytes, static_cast<FILE*>(file)) == bytes ? bytes : 0;
}

// Where a completed exchange redirects to; empty when it is the final answer.
std::string followedRedirect(const KXCurl& curl) {
    const long status = curl.responseCode();
    // A 3xx answer for which redirectUrl() is empty has nowhere to go and counts as the final
    // answer.
    return status >= 300 && status < 400 ? curl.redirectUrl() : std::string();
}

// Lets libcurl move back in the upload stream when it has to send the body again, for instance
// after an authentication round.
int seekFile(void* file, curl_off_t offset, int origin) {
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                     : CURL_SEEKFUNC_FAIL;
}

// What libcurl's progress report reaches: the caller's function and the owner's cancel flag.
// The transfer also ends when its thread, or the process, is ending (KXWaitAbort).
struct ProgressTarget {
    const KXHttpRequest::ProgressFunction& progress;
    const KXHttpRequest::CancelFlag& cancel;
    bool cancelled() const { return (cancel && cancel->load()) || KXWaitAbort::abandoned(); }
};

// libcurl calls this repeatedly during a transfer, also while no data moves, so this is where a
// cancel request takes hold in the middle of an exchange.
int reportProgress(void* target, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                   curl_off_t uploaded) {
    const auto& to = *static_cast<const ProgressTarget*>(target);
    // Non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
    if (to.cancelled()) return 1;
    return KXHttpRequest::updateProgress(to.progress, static_cast<double>(downloadTotal),
                                         static_cast<double>(downloaded), static_cast<double>(uploadTotal),
                                         static_cast<double>(uploaded));
}

// Changes ASCII letters only, so the comparison of header names does not depend on the process
// locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Header lines whose values let the holder act as the user; they go to the first origin only.
bool isCredentialLine(const std::string& line) {
    static const char* const names[] = {"authorization", "share-secret"};
    const size_t colon = line.find(':');
    // A line without a colon is not recognised as a credential and is sent to every hop.
    if (colon == std::string::npos) return false;
    // Drops blanks before the colon, so "Authorization : x" has its colon at 14 but a name length
    // of 13 and still matches.
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    for (const char* name : names) {
        const std::string expected(name);
        if (end != expected.size()) continue;
        bool same = true;
        for (size_t i = 0; i < end && same; ++i) same = lowerAscii(line[i]) == expected[i];
        if (same) return true;
    }
    return false;
}

// Builds a new list on each call, which lets every redirect hop get its own selection from the
// same lines.
KXCurl::HeaderList buildHeaderList(const std::vector<std::string>& lines, bool withCredentials) {
    KXCurl::HeaderList list;
    for (const auto& line : lines) {
        if (withCredentials || !isCredentialLine(line)) list.append(line);
    }
    return list;
}

void logRestFailure(const KXCurl::Exception& failure) {
    KXLog::getInstance()->getErrorLogStream() << "Http error code: " << static_cast<int>(failure.code());
    KXLog::getInstance()->getErrorLogStream()
        << "Http error function: " << failure.function() << " error: " << failure.what();
}

void logTransferFailure(const KXCurl::Exception& failure) {
    KXLog::getInstance()->getErrorLogStream()
        << "Http function: " << failure.function() << " error: " << failure.what();
}

// Logs a failure with log, keeps its text in errorDesc and gives the operation's result for it.
int64_t failed(const KXCurl::Exception& failure, void (*log)(const KXCurl::Exception&),
               std::string& errorDesc) {
    log(failure);
    errorDesc = failure.what();
    return KXHttpRequest::resultForCurlCode(failure.code());
}

// The limits of every exchange. No signals: libcurl's time-out alarm is not safe in a process with
// threads.
void setLimits(KXCurl& curl, int64_t connectTimeout, int64_t timeout) {
    curl.setOption(CURLOPT_CONNECTTIMEOUT, connectTimeout);
    curl.setOption(CURLOPT_TIMEOUT, timeout);
    curl.setOption(CURLOPT_NOSIGNAL, 1L);
}

// The result of a text exchange that threw: a reply past its bound has a result of its own.
int64_t textExchangeFailed(const KXCurl::Exception& failure, const ReplyBuffer& reply,
                           void (*log)(const KXCurl::Exception&), std::string& errorDesc) {
    // The refused chunk reaches libcurl as an ordinary write error, which would map to -2. The
    // flag is tested first so that the caller can tell an oversized reply from other failures.
    if (!reply.overLimit) return failed(failure, log, errorDesc);
    errorDesc = "reply longer than " + std::to_string(reply.limit) + " bytes";
    KXLog::getInstance()->getErrorLogStream() << "Http error: " << errorDesc << ", cut off";
    return KXHttpRequest::kReplyTooLong;
}

// The REST and upload exchanges: the response body collected into buffer, one URL of http or https.
void setTextExchange(KXCurl& curl, const std::string& url, ReplyBuffer& buffer) {
    curl.setOption(CURLOPT_WRITEFUNCTION, &appendToString);
    // libcurl keeps only the address, so the buffer must stay in place until the transfer has
    // ended.
    curl.setOption(CURLOPT_WRITEDATA, static_cast<void*>(&buffer));
    curl.setOption(CURLOPT_URL, url);
    curl.setOption(CURLOPT_PROTOCOLS_STR, kWebProtocols);
}

// The caller keeps target alive until the transfer ends: libcurl holds only its address.
void setProgress(KXCurl& curl, const ProgressTarget& target) {
    curl.setOption(CURLOPT_NOPROGRESS, 0L);
    curl.setOption(CURLOPT_XFERINFOFUNCTION, &reportProgress);
    curl.setOption(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&target)));
}

std::mutex gTransferHookMutex;
KXHttpRequest::TransferHook gTransferHook;  // guarded by gTransferHookMutex

// The hook's answer for this exchange, when a hook is set and answers it.
std::optional<int64_t> hookedResult(const std::string& url, const std::string& method) {
    KXHttpRequest::TransferHook hook;
    {
        std::lock_guard<std::mutex> lock(gTransferHookMutex);
        // Copied under the lock and called after it is released, so a hook may itself call
        // setTransferHook without a deadlock, and a slow hook does not hold up other threads.
        hook = gTransferHook;
    }
    if (!hook) return std::nullopt;
    return hook(url, method);
}

}  // namespace

void KXHttpRequest::setTransferHook(TransferHook hook) {
    std::lock_guard<std::mutex> lock(gTransferHookMutex);
    gTransferHook = std::move(hook);
}

KXHttpRequest::KXHttpRequest(const std::string& url, const KXVector<std::string>& headers,
                             const KXMap<std::string, KXAttributeValue>& params, int64_t timeout)
    : mUrl(url), mHeaders(headers), mParams(params), mTimeout(timeout) {}

KXHttpRequest::KXHttpRequest(const std::string& url, const KXVector<std::string>& headers,
                             const std::string& filePath, int64_t timeout)
    : mUrl(url), mFilePath(filePath), mHeaders(headers), mTimeout(timeout) {}

KXHttpRequest::KXHttpRequest(const std::string& url, const KXVector<std::string>& headers,
                             const std::string& filePath, const std::string& displayName, int64_t timeout)
    : mUrl(url), mFilePath(filePath), mDisplayName(displayName), mHeaders(headers), mTimeout(timeout) {}

KXHttpRequest::~KXHttpRequest() = default;

void KXHttpRequest::setRetryTimes(int32_t times) {
    // Zero or less is ignored and the earlier value stays: with no attempts the request would
    // never be sent.
    if (times > 0) mRetryTimes = times;
}

void KXHttpRequest::setBodyJsonStr(const std::string& json) { mBodyJsonStr = json; }

void KXHttpRequest::setConnectTimeout(int64_t seconds) { mConnectTimeout = seconds; }

void KXHttpRequest::setMaxReplyBytes(size_t bytes) {
    // Zero is ignored, since a limit of 0 would refuse the first byte of any reply.
    if (bytes > 0) mMaxReplyBytes = bytes;
}

int64_t KXHttpRequest::perform(std::string& response) { return performWithMethod(response, ""); }

std::string KXHttpRequest::requestBody() {
    std::string body;
    // The parameters are read under their own lock, so the body is one consistent snapshot even if
    // another thread changes them.
    synchronize(mParams, [&] {
        if (mParams.empty()) return;
        JsonBuffer buffer;
        JsonWriter writer(buffer);
        writer.StartObject();
        for (const auto& entry : mParams) {
            writer.Key(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size()));
            // A value that cannot write itself still needs a value after its key.
            if (!entry.second.write(&writer)) writer.Null();
        }
        writer.EndObject();
        body.assign(buffer.GetString(), buffer.GetSize());
    });
    // Parameters win over the prepared JSON text, which is used only when there are none. A
    // non-empty map yields at least a pair of braces, so an empty body here means that no
    // parameters were set.
    return body.empty() ? mBodyJsonStr : body;
}

int64_t KXHttpRequest::performWithMethod(std::string& response, const std::string& method) {
    if (mUrl.empty()) return -1;
    const std::string body = requestBody();
    // The hook is told the verb that libcurl would pick by itself: POST when there is a body, GET
    // otherwise, unless the caller named one. Its answer is returned as it is and leaves response
    // untouched.
    if (const auto hooked = hookedResult(mUrl, !method.empty() ? method : (body.empty() ? "GET" : "POST"))) {
        return *hooked;
    }
    int64_t result = -2;
    ReplyBuffer buffer(mMaxReplyBytes);
    try {
        KXCurl curl;
        setTextExchange(curl, mUrl, buffer);
        setLimits(curl, mConnectTimeout, mTimeout);
        // Nobody listens for progress here, yet the callback is installed because the cancel check
        // runs inside it.
        const ProgressFunction none(noProgress);
        const ProgressTarget target{none, mCancelFlag};
        setProgress(curl, target);
        // Replaces only the verb on the request line; whether a body is sent still depends on the
        // options below.
        if (!method.empty()) curl.setOption(CURLOPT_CUSTOMREQUEST, method);

        KXCurl::HeaderList headerList;
        synchronize(mHeaders, [&] { headerList = buildHeaderList(mHeaders.get(), true); });
        if (!headerList.empty()) curl.setOption(CURLOPT_HTTPHEADER, headerList.get());

        if (!body.empty()) {
            // The size has to be set before the body: libcurl copies at the moment COPYPOSTFIELDS
            // is set and would otherwise measure the text up to its first zero byte.
            curl.setOption(CURLOPT_POSTFIELDSIZE, body.size());
            curl.setOption(CURLOPT_COPYPOSTFIELDS, body);
        }

        // mRetryTimes counts all attempts, the first included. An exchange that completes ends the
        // loop whatever its HTTP status; only a thrown failure leads to another attempt, without a
        // pause in between.
        for (int32_t attempt = 0; attempt < mRetryTimes; ++attempt) {
            // Tested before each attempt, so a cancel that comes after a time-out gives -2 instead
            // of the -4 of the failed attempt.
            if (target.cancelled()) {
                result = -2;
                break;
            }
            buffer.clear();
            try {
                curl.perform();
                result = curl.responseCode();
                // Assigned only after a completed exchange; on failure the caller's string keeps
                // its old content.
                response = std::move(buffer.text);
                break;
            } catch (const KXCurl::Exception& failure) {
                result = textExchangeFailed(failure, buffer, &logRestFailure, mErrorDesc);
                // The same server would send the same reply again.
                if (result == kReplyTooLong) break;
            }
        }
    } catch (const KXCurl::Exception& failure) {
        // The handle could not be set up: no attempt was made.
        result = failed(failure, &logRestFailure, mErrorDesc);
    }
    return result;
}

int64_t KXHttpRequest::upload(std::string& response, const ProgressFunction& progress) {
    if (mUrl.empty() || mFilePath.empty()) return -1;
    KXTimeTag tag;
    tag.start();
    int64_t result = -2;

    // Only a regular file that opens is streamed; anything else is refused before a byte is sent.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(mFilePath.c_str(), "rb"));
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    // Asked after the file checks, so a missing or unsuitable file gives -1 even when a hook is
    // set.
    if (const auto hooked = hookedResult(mUrl, "POST")) return *hooked;

    ReplyBuffer buffer(mMaxReplyBytes);
    try {
        KXCurl curl;
        setTextExchange(curl, mUrl, buffer);
        setLimits(curl, mConnectTimeout, mTimeout);
        const ProgressTarget target{progress, mCancelFlag};
        if (target.cancelled()) return -2;
        setProgress(curl, target);

        // Declared after the handle and therefore released before it; the stream it reads from was
        // opened outside the try block and outlives both.
        KXCurl::Mime form(curl);
        // The size announced for the part comes from fstat on the open file, so it describes the
        // same file that is streamed, even if the path is replaced meanwhile.
        form.addStreamPart(formFile, static_cast<curl_off_t>(info.st_size), &read_callback, &seekFile,
                           file.get());
        curl.setOption(CURLOPT_MIMEPOST, form.get());

        KXCurl::HeaderList headerList;
        synchronize(mHeaders, [&] {
            mHeaders.push_back(kRestrictAccessLine);
            headerList = buildHeaderList(mHeaders.get(), true);
        });
        curl.setOption(CURLOPT_HTTPHEADER, headerList.get());

        curl.perform();
        result = curl.responseCode();
        response = std::move(buffer.text);
        tag.stop();
        // Reached for every completed exchange, error statuses included; a transfer that threw is
        // not recorded.
        KXCollector::collectUploadFileTime(tag, KXPathUtil::fileSize(mFilePath), mFilePath);
    } catch (const KXCurl::Exception& failure) {
        result = textExchangeFailed(failure, buffer, &logTransferFailure, mErrorDesc);
    }
    return result;
}

int64_t KXHttpRequest::download(const ProgressFunction& progress) {
    KXTimeTag tag;
    tag.start();
    if (mUrl.empty() || mFilePath.empty()) return -1;
    int64_t result = -2;
    OutputFile file(mFilePath);
    if (!file) return -1;
    // By now the target has been created or emptied, so an answer from the hook leaves an empty
    // file behind.
    if (const auto hooked = hookedResult(mUrl, "GET")) return *hooked;

    std::vector<std::string> lines;
    synchronize(mHeaders, [&] {
        mHeaders.push_back(kAcceptOctetStreamLine);
        // Copied under the lock, so that all hops choose from the same lines although the
        // transfers run without it.
        lines = mHeaders.get();
    });

    try {
        KXCurl curl;
        setLimits(curl, mConnectTimeout, mTimeout);
        const ProgressTarget target{progress, mCancelFlag};
        if (target.cancelled()) return -2;
        setProgress(curl, target);
        curl.setOption(CURLOPT_WRITEFUNCTION, &writeToFile);
        curl.setOption(CURLOPT_WRITEDATA, static_cast<void*>(file.get()));

        // Redirects are followed here rather than by libcurl, which would send every header line
        // to every hop. The time-out covers all hops together.
        using SteadyClock = std::chrono::steady_clock;
        const SteadyClock::time_point started = SteadyClock::now();
        std::string hopUrl = mUrl;
        std::string protocols = kWebProtocols;
        KXCurl::HeaderList headerList = buildHeaderList(lines, true);
        for (int hop = 0;; ++hop) {
            // The first hop runs under the limit already set by setLimits. The upper bound keeps
            // the multiplication by 1000 below from overflowing.
            if (hop > 0 && mTimeout > 0 && mTimeout < INT64_MAX / 1000) {
                const int64_t elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started)
                        .count();
                // With a time-out of 30 seconds and 12500 ms used by earlier hops, the next one
                // gets 17500 ms. Zero must not reach libcurl, where it means no limit, hence the
                // throw.
                const int64_t left = mTimeout * 1000 - elapsed;
                if (left <= 0) throw KXCurl::Exception(CURLE_OPERATION_TIMEDOUT, "perform");
                curl.setOption(CURLOPT_TIMEOUT_MS, left);
            }
            curl.setOption(CURLOPT_URL, hopUrl);
            curl.setOption(CURLOPT_PROTOCOLS_STR, protocols);
            curl.setOption(CURLOPT_HTTPHEADER, headerList.get());
            curl.perform();
            const std::string next = followedRedirect(curl);
            if (next.empty()) {
                result = curl.responseCode();
                const curl_off_t announced = curl.announcedLength();
                // A negative announced length means the server gave none; the size expected by the
                // caller is then the yardstick. With 1000 bytes wanted and 600 received, a 2xx
                // answer counts as cut short. Other statuses skip the test, since their body is
                // not the document.
                const uint64_t wanted = announced >= 0 ? static_cast<uint64_t>(announced) : mExpectedSize;
                if (result >= 200 && result <= 299 && static_cast<uint64_t>(curl.receivedLength()) < wanted) {
                    throw KXCurl::Exception(CURLE_PARTIAL_FILE, "perform");
                }
                break;
            }
            // Only the final answer's body is the document.
            if (!file.empty()) throw KXCurl::Exception(CURLE_WRITE_ERROR, "ftruncate");
            // Tested after the exchange, so up to kMaxRedirects redirects are followed and one
            // more exchange than that can take place. With a bound of 2, a redirect in the third
            // answer fails.
            if (hop == kMaxRedirects) throw KXCurl::Exception(CURLE_TOO_MANY_REDIRECTS, "perform");
            const RedirectRule rule = redirectRule(mUrl, hopUrl, next);
            headerList = buildHeaderList(lines, rule.sendCredentials);
            protocols = rule.protocols;
            hopUrl = next;
        }
        if (!file.close()) throw KXCurl::Exception(CURLE_WRITE_ERROR, "fclose");
        tag.stop();
        KXCollector::collectDownloadFileTime(tag, KXPathUtil::fileSize(mFilePath), mUrl);
    } catch (const KXCurl::Exception& failure) {
        (void)file.close();
        result = failed(failure, &logTransferFailure, mErrorDesc);
        // The general mapping would give -2 here; a result of its own lets the caller recognise an
        // incomplete body, whether libcurl or the length test above noticed it.
        if (failure.code() == CURLE_PARTIAL_FILE) result = kBodyCutShort;
    }
    return result;
}

int KXHttpRequest::updateProgress(const ProgressFunction& progress, double downloadTotal, double downloaded,
                                  double uploadTotal, double uploaded) {
    // An empty function would throw through libcurl's C frames.
    if (!progress) return 0;
    // Both totals are 0 until a size is known, so the caller's function is not called without a
    // total.
    if (downloadTotal == 0 && uploadTotal == 0) return 0;
    // Download figures take precedence as soon as they have a total; upload figures are passed on
    // only while the download total is 0.
    if (downloadTotal > 0) {
        progress(downloadTotal, downloaded);
    } else {
        progress(uploadTotal, uploaded);
    }
    return 0;
}

size_t KXHttpRequest::read_callback(char* buffer, size_t size, size_t count, void* file) {
    auto* input = static_cast<FILE*>(file);
    const size_t bytes = std::fread(buffer, 1, size * count, input);
    // A plain 0 tells libcurl that the data has ended, so a read error needs the abort code. An
    // error after some bytes shows on the following call.
    if (bytes == 0 && std::ferror(input)) return CURL_READFUNC_ABORT;
    return bytes;
}

// The results here are all negative, so they cannot be confused with an HTTP status. An abort by
// the progress callback has no case of its own and falls to -2.
int64_t KXHttpRequest::resultForCurlCode(CURLcode code) {
    switch (static_cast<int>(code)) {
        case CURLE_COULDNT_CONNECT:
            return -3;
        case CURLE_OPERATION_TIMEDOUT:
            return -4;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_SSL_CONNECT_ERROR:
        case 51:  // the former peer-verification code, kept for older libraries
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_LOGIN_DENIED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSH:
            return -5;
        case CURLE_AGAIN:
            return -6;
        default:
            return -2;
    }
}

KXHttpRequest::RedirectRule KXHttpRequest::redirectRule(const std::string& firstUrl,
                                                        const std::string& fromUrl,
                                                        const std::string& toUrl) {
    const auto first = KXCurl::origin(firstUrl);
    const auto from = KXCurl::origin(fromUrl);
    const auto to = KXCurl::origin(toUrl);
    RedirectRule rule;
    // Once a hop used https, the next must as well: a redirect from there to http is refused by
    // libcurl as an unsupported protocol and ends as -5. An address whose origin cannot be read
    // gets the strict setting too.
    rule.protocols = (from && from->scheme == "http") ? kWebProtocols : kSecureProtocols;
    // Compared with the first address, not the previous hop. In a chain from A to B and back to A,
    // credential lines are left out for B and sent again to A. If either origin cannot be read
    // they are withheld.
    rule.sendCredentials = first && to && *first == *to;
    return rule;
}

}  // namespace kalvexo
