#ifndef KALVEXO_KXHTTPREQUEST_H
#define KALVEXO_KXHTTPREQUEST_H

#include <curl/curl.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/kxattributevalue.h"
#include "kxstl.h"

namespace kalvexo {

// The engine's one HTTP client: a REST exchange with a JSON body, a multipart upload of a local
// file or a download into one. Every operation is synchronous and returns the final HTTP status
// of a completed exchange, or a transport failure:
//   -1 nothing sent (empty URL, empty or unusable file path)
//   -2 any other failure, also when no attempt could be made
//   -3 no connection      -4 time-out      -5 resolve, access, protocol or TLS refused
//   -6 the library asked to try again
//   -7 a REST or upload reply longer than the reply bound: the transfer is cut off there and
//      nothing of the reply is kept (a caller reads it as a reply it cannot use)
// Built, used and dropped by one caller on the caller's own thread; it has no lock of its own.
// headers and params are locked containers and are read (and headers extended) under their own
// mutexes. Each operation creates and releases its own libcurl handle.
class KXHttpRequest {
public:
    // total and transferred so far, in bytes as libcurl counts them. Called on the transfer's
    // thread from inside the transfer; it must not throw.
    using ProgressFunction = std::function<void(double total, double now)>;

    // REST call: the body is the JSON object of params.
    KXHttpRequest(const std::string& url, const KXVector<std::string>& headers,
                  const KXMap<std::string, KXAttributeValue>& params, int64_t timeout);
    // Upload or download of a local file.
    KXHttpRequest(const std::string& url, const KXVector<std::string>& headers, const std::string& filePath,
                  int64_t timeout);
    // Upload of an attachment's main file; the display name is kept but never sent.
    KXHttpRequest(const std::string& url, const KXVector<std::string>& headers, const std::string& filePath,
                  const std::string& displayName, int64_t timeout);
    virtual ~KXHttpRequest();

    KXHttpRequest(const KXHttpRequest&) = delete;
    KXHttpRequest& operator=(const KXHttpRequest&) = delete;

    // Attempts of performWithMethod; counts below 1 are ignored.
    void setRetryTimes(int32_t times);
    // Body used when there are no params.
    void setBodyJsonStr(const std::string& json);
    // Connect phase limit in seconds (default kDefaultConnectTimeout).
    void setConnectTimeout(int64_t seconds);
    // The longest reply body performWithMethod and upload keep (default kDefaultMaxReplyBytes); a
    // longer one ends the exchange with -7 as soon as it passes the bound. Downloads stream to
    // their file and have no such bound. 0 is ignored.
    void setMaxReplyBytes(size_t bytes);

    // Shared by an owner's requests: once true, every exchange of a request holding it ends at
    // its next progress report (about once a second, or on any transfer) with -2, and none
    // starts. Null (the default): never cancelled. An exchange also ends so, with -2, once its
    // thread or the process is ending (KXWaitAbort::abandoned()).
    using CancelFlag = std::shared_ptr<const std::atomic<bool>>;
    void setCancelFlag(CancelFlag flag) { mCancelFlag = std::move(flag); }
    // Whether the flag is set, so a caller tells a cancelled exchange from a failed one.
    bool cancelled() const { return mCancelFlag && mCancelFlag->load(); }

    // Sends the request with `method` as the request line's method ("GET", "PUT", ...) and any
    // body still attached; an empty method lets libcurl choose (POST with a body, else GET).
    // Redirects are returned, not followed. On a completed exchange `response` gets the body.
    [[nodiscard]] int64_t performWithMethod(std::string& response, const std::string& method);
    [[nodiscard]] int64_t perform(std::string& response);

    // POSTs the file as a multipart form with the single part "file" (no file name, no type) and
    // appends "restrict-access:true" to the header lines. Redirects are returned, not followed.
    [[nodiscard]] int64_t upload(std::string& response,
                                 const ProgressFunction& progress = ProgressFunction(noProgress));
    // Writes the body of the final response into the file, emptied first, and appends
    // "Accept:application/octet-stream" to the header lines. Follows redirects, but never from
    // https to http nor outside http and https, and sends "Authorization:" and "share-secret:"
    // lines only to the URL's own scheme, host and port. A failed write to the file fails the
    // download (-2); what arrived stays in the file. A final answer that brings fewer bytes than
    // it announced (its Content-Length), or than the expected size when it announces none, fails
    // with kBodyCutShort.
    [[nodiscard]] int64_t download(const ProgressFunction& progress);
    // The body size the caller knows of (a shared file's listed size); 0, the default: unknown.
    void setExpectedSize(uint64_t bytes) { mExpectedSize = bytes; }

    // Text of the last transport failure; never cleared.
    std::string& getErrorDesc() { return mErrorDesc; }

    // libcurl's progress report: (download total, now) when the download total is known, else
    // (upload total, now) unless both totals are 0. Always 0: the cancel flag aborts elsewhere.
    static int updateProgress(const ProgressFunction& progress, double downloadTotal, double downloaded,
                              double uploadTotal, double uploaded);
    // Streams the upload: reads up to size * count bytes of the open FILE into buffer and returns
    // the bytes read, 0 at the end, CURL_READFUNC_ABORT on a read error.
    static size_t read_callback(char* buffer, size_t size, size_t count, void* file);
    // The one mapping from a libcurl code to -2 .. -6.
    [[nodiscard]] static int64_t resultForCurlCode(CURLcode code);

    // How a download may follow one redirect from `fromUrl` to `toUrl` when it began at
    // `firstUrl`: the protocols the next hop may use, and whether the credential lines go along.
    struct RedirectRule {
        std::string protocols;
        bool sendCredentials;
    };
    static RedirectRule redirectRule(const std::string& firstUrl, const std::string& fromUrl,
                                     const std::string& toUrl);

    // Test seam for transport results that loopback cannot produce (-6, say). While a hook is set,
    // every exchange (performWithMethod, upload, download) first asks it with its URL and method
    // ("GET", "PUT", ...); a value it returns is the exchange's result and nothing is sent, no
    // value lets the exchange go out. Empty by default; an empty function removes it. The hook is
    // called on the exchange's thread, outside any lock, and must not throw.
    using TransferHook = std::function<std::optional<int64_t>(const std::string& url, const std::string& method)>;
    static void setTransferHook(TransferHook hook);

    static constexpr int64_t kDefaultConnectTimeout = 60;
    // Far above any reply the engine expects (a page of group members or shared files is some KiB).
    static constexpr size_t kDefaultMaxReplyBytes = 8 * 1024 * 1024;
    static constexpr int64_t kReplyTooLong = -7;
    // A download's body that ended before all of it came.
    static constexpr int64_t kBodyCutShort = -8;
    // Hops a download follows before it gives up with -2.
    static constexpr int kMaxRedirects = 30;

private:
    static void noProgress(double, double) {}

    // The JSON object of params, else bodyJsonStr, else empty.
    std::string requestBody();

    // Set once at construction (the header lines also grow by one line per upload or download).
    std::string mUrl;
    std::string mFilePath;
    std::string mErrorDesc;
    std::string mDisplayName;
    KXVector<std::string> mHeaders;
    KXMap<std::string, KXAttributeValue> mParams;
    std::string mBodyJsonStr;
    int64_t mTimeout;
    int64_t mConnectTimeout = kDefaultConnectTimeout;
    size_t mMaxReplyBytes = kDefaultMaxReplyBytes;
    CancelFlag mCancelFlag;  // set before the request runs
    uint64_t mExpectedSize = 0;  // set before the request runs
    int32_t mRetryTimes = 1;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXHTTPREQUEST_H
