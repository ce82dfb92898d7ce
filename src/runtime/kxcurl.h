#ifndef KALVEXO_KXCURL_H
#define KALVEXO_KXCURL_H

#include <curl/curl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kalvexo {

// Move-only owner of one libcurl easy handle, with owners for the header list and the mime form
// that a transfer borrows. Every failing libcurl call throws KXCurl::Exception carrying the code and
// the failing call's name ("perform", "get_info", "setopt", ...), so a caller catches in one place.
// Owned by the one caller that runs the transfer, on that caller's thread; holds no lock.
class KXCurl {
public:
    // what() is libcurl's own text for the code (curl_easy_strerror).
    class Exception : public std::runtime_error {
    public:
        Exception(CURLcode code, std::string function);
        CURLcode code() const noexcept { return mCode; }
        const std::string& function() const noexcept { return mFunction; }

    private:
        CURLcode mCode;
        std::string mFunction;
    };

    // Owner of a curl_slist of header lines. It must outlive every transfer that uses it.
    class HeaderList {
    public:
        HeaderList() = default;
        ~HeaderList();
        HeaderList(HeaderList&& other) noexcept;
        HeaderList& operator=(HeaderList&& other) noexcept;
        HeaderList(const HeaderList&) = delete;
        HeaderList& operator=(const HeaderList&) = delete;

        // Appends the line unchanged; throws when the list cannot grow.
        void append(const std::string& line);
        bool empty() const { return mList == nullptr; }
        curl_slist* get() const { return mList; }

    private:
        curl_slist* mList = nullptr;
    };

    // Owner of a multipart form built for one easy handle. It must outlive every transfer that
    // uses it.
    class Mime {
    public:
        explicit Mime(const KXCurl& easy);
        ~Mime();
        Mime(const Mime&) = delete;
        Mime& operator=(const Mime&) = delete;

        // Adds a part named `name` whose `size` bytes libcurl pulls through `read` (and rewinds
        // through `seek`) with `arg`; the part carries no file name and no content type.
        void addStreamPart(const std::string& name, curl_off_t size, curl_read_callback read,
                           curl_seek_callback seek, void* arg);
        curl_mime* get() const { return mMime; }

    private:
        curl_mime* mMime = nullptr;
    };

    // Scheme, host and port of an absolute URL, the port filled in from the scheme when the URL
    // names none. Host names compare case-insensitively: libcurl lower-cases them.
    struct Origin {
        std::string scheme;
        std::string host;
        std::string port;
        bool operator==(const Origin& other) const {
            return scheme == other.scheme && host == other.host && port == other.port;
        }
    };
    // Empty when libcurl cannot parse the URL.
    static std::optional<Origin> origin(const std::string& url);

    // Runs curl_global_init once per process; throws its failure on every call.
    static void globalInit();

    KXCurl();
    ~KXCurl();
    KXCurl(KXCurl&& other) noexcept;
    KXCurl& operator=(KXCurl&& other) noexcept;
    KXCurl(const KXCurl&) = delete;
    KXCurl& operator=(const KXCurl&) = delete;

    // Integers go as long (or curl_off_t for the *_LARGE options), std::string as its C text,
    // pointers and callbacks unchanged. libcurl copies strings, except CURLOPT_POSTFIELDS.
    template <typename T>
    void setOption(CURLoption option, T value) {
        CURLcode code;
        if constexpr (std::is_same_v<T, std::string>) {
            code = curl_easy_setopt(mHandle, option, value.c_str());
        } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
                code = curl_easy_setopt(mHandle, option, static_cast<curl_off_t>(value));
            } else {
                code = curl_easy_setopt(mHandle, option, static_cast<long>(value));
            }
        } else {
            static_assert(std::is_pointer_v<T> || std::is_null_pointer_v<T>,
                          "libcurl options take integers, texts, pointers or callbacks");
            code = curl_easy_setopt(mHandle, option, value);
        }
        check(code, "setopt");
    }

    void perform();
    // Status of the last response; 0 when none was received.
    long responseCode() const;
    // The body length the last response announced (its Content-Length), -1 when it gave none; and
    // the body bytes that arrived.
    curl_off_t announcedLength() const;
    curl_off_t receivedLength() const;
    // Where the last response redirects to, resolved against its URL; empty when it does not.
    std::string redirectUrl() const;

    CURL* get() const { return mHandle; }

private:
    static void check(CURLcode code, const char* function);

    CURL* mHandle = nullptr;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCURL_H
