#include "runtime/kxcurl.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kalvexo {

namespace {

CURLcode initialiseOnce() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_SSL); });
    return result;
}

// The library is set up when the module loads, before any thread can start a request; the
// constructor's call covers code that runs earlier still.
const CURLcode gLoadTimeInit = initialiseOnce();

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

}  // namespace

KXCurl::Exception::Exception(CURLcode code, std::string function)
    : std::runtime_error(curl_easy_strerror(code)), mCode(code), mFunction(std::move(function)) {}

KXCurl::HeaderList::~HeaderList() { curl_slist_free_all(mList); }

KXCurl::HeaderList::HeaderList(HeaderList&& other) noexcept : mList(std::exchange(other.mList, nullptr)) {}

KXCurl::HeaderList& KXCurl::HeaderList::operator=(HeaderList&& other) noexcept {
    if (this != &other) {
        curl_slist_free_all(mList);
        mList = std::exchange(other.mList, nullptr);
    }
    return *this;
}

void KXCurl::HeaderList::append(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list alone.
    curl_slist* grown = curl_slist_append(mList, line.c_str());
    if (!grown) throw Exception(CURLE_OUT_OF_MEMORY, "curl_slist_append");
    mList = grown;
}

KXCurl::Mime::Mime(const KXCurl& easy) : mMime(curl_mime_init(easy.get())) {
    if (!mMime) throw Exception(CURLE_OUT_OF_MEMORY, "curl_mime_init");
}

// curl_mime_free detaches the form from the easy handle first, so either may go first.
KXCurl::Mime::~Mime() { curl_mime_free(mMime); }

void KXCurl::Mime::addStreamPart(const std::string& name, curl_off_t size, curl_read_callback read,
                                 curl_seek_callback seek, void* arg) {
    curl_mimepart* part = curl_mime_addpart(mMime);
    if (!part) throw Exception(CURLE_OUT_OF_MEMORY, "curl_mime_addpart");
    check(curl_mime_name(part, name.c_str()), "curl_mime_name");
    check(curl_mime_data_cb(part, size, read, seek, nullptr, arg), "curl_mime_data_cb");
}

std::optional<KXCurl::Origin> KXCurl::origin(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = urlPart(handle.get(), CURLUPART_SCHEME, 0);
    auto host = urlPart(handle.get(), CURLUPART_HOST, 0);
    auto port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    Origin result{*scheme, *host, *port};
    for (char& c : result.host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

void KXCurl::globalInit() { check(initialiseOnce(), "curl_global_init"); }

KXCurl::KXCurl() {
    globalInit();
    mHandle = curl_easy_init();
    if (!mHandle) throw Exception(CURLE_FAILED_INIT, "curl_easy_init");
}

KXCurl::~KXCurl() {
    if (mHandle) curl_easy_cleanup(mHandle);
}

KXCurl::KXCurl(KXCurl&& other) noexcept : mHandle(std::exchange(other.mHandle, nullptr)) {}

KXCurl& KXCurl::operator=(KXCurl&& other) noexcept {
    if (this != &other) {
        if (mHandle) curl_easy_cleanup(mHandle);
        mHandle = std::exchange(other.mHandle, nullptr);
    }
    return *this;
}

void KXCurl::perform() { check(curl_easy_perform(mHandle), "perform"); }

long KXCurl::responseCode() const {
    long status = 0;
    check(curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status), "get_info");
    return status;
}

curl_off_t KXCurl::announcedLength() const {
    curl_off_t length = -1;
    check(curl_easy_getinfo(mHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length), "get_info");
    return length;
}

curl_off_t KXCurl::receivedLength() const {
    curl_off_t length = 0;
    check(curl_easy_getinfo(mHandle, CURLINFO_SIZE_DOWNLOAD_T, &length), "get_info");
    return length;
}

std::string KXCurl::redirectUrl() const {
    char* target = nullptr;
    check(curl_easy_getinfo(mHandle, CURLINFO_REDIRECT_URL, &target), "get_info");
    return target ? std::string(target) : std::string();
}

void KXCurl::check(CURLcode code, const char* function) {
    if (code != CURLE_OK) throw Exception(code, function);
}

}  // namespace kalvexo
