#ifndef KALVEXO_KXDNSMANAGER_H
#define KALVEXO_KXDNSMANAGER_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/kxerror.h"
#include "kxstl.h"

namespace kalvexo {

class KXConfigManager;

// The server-list manager: holds the parsed server list, judges its age, loads the cached copy
// "server.json" from the work path or downloads a fresh one (HTTP, then the plain TCP service), and
// hands out the current or next host of each kind.
//
// Owned by the configuration manager through a shared pointer; keeps a plain, non-owning pointer
// back to it, which must outlive this object. Any thread calls it: the login and device calls on
// the JavaScript thread, reconnection on the connection thread, REST callers on their workers.
//
// Locks:
// - g_mutex (class-wide) guards every read and write of a "server.json"; taken alone, for the
//   file access only.
// - mDownloadMutex guards the record of the running download (mDownloading, mDownloadThread,
//   mDownloadGeneration, mLastDownloadResult). One download runs at a time; a second caller waits on
//   mDownloadDone for its result. It is never held across the network.
// - mStateMutex guards the held list (mDnsConfig with validBefore), the indexes, the push flag, the
//   location keys, the hijack flag, the private REST host cache, the built-in servers and the
//   time-outs. A parse fills a fresh record, and the lists, indexes, serving and heartbeat settings
//   are swapped in together under it only when the parse succeeded. Held for copies and commits
//   only: never across the network or a file access.
// Lock order: mStateMutex, then a host list's own mutex, then the serving or heartbeat record's.
// mDownloadMutex and g_mutex are taken alone. Calls back into the configuration manager (options,
// settings, saving) are made with none of these held; since most operations make such calls (the
// constructor reads the work path), the configuration manager must not hold a lock of its own that
// those calls take while it calls in.
class KXDNSManager {
public:
    // Kind of a host, and the index of its list.
    enum KXHostType : int32_t {
        RESOLVER = 0,      // HTTP server-list service
        TCP_RESOLVER = 1,  // server list over TCP
        IM = 2,            // chat (Virlo) server
        REST = 3,
    };
    static constexpr int kHostTypeCount = 4;

    // One server of the list: a plain value, copied and moved member by member.
    struct Host {
        std::string domain;
        std::string ip;
        int32_t port = -1;  // -1: no port given
        std::string protocol;

        Host() = default;
        Host(std::string domain, std::string ip, int32_t port, std::string protocol)
            : domain(std::move(domain)), ip(std::move(ip)), port(port), protocol(std::move(protocol)) {}

        // ip when it is set, else domain.
        const std::string& getAddress() const { return ip.empty() ? domain : ip; }
        int32_t getPort() const { return port; }
        // The stored scheme when it names http or https in any case, else "http".
        std::string getProtocol() const;
        // scheme "://" address [":" port]
        std::string toUrl() const;
    };

    // Serving mode carried by the list. Its own lock guards the three values, which are stored
    // together and read one by one.
    class KXServingConfig {
    public:
        enum : int32_t { SERVING_NORMAL = 0, SERVING_SHORT_CONNECTION = 1, SERVING_DISABLED = 2 };

        int32_t servingType() const;
        int32_t idleSeconds() const;
        int32_t delaySeconds() const;
        // Normal service, 180 s idle and delay.
        void reset();
        void set(int32_t servingType, int32_t delaySeconds, int32_t idleSeconds);

    private:
        mutable std::recursive_mutex mMutex;
        int32_t mServingType = SERVING_NORMAL;  // guarded by mMutex
        int32_t mIdleSeconds = 180;             // guarded by mMutex
        int32_t mDelaySeconds = 180;            // guarded by mMutex
    };

    // Heartbeat settings carried by the list (milliseconds, stored as the list gives them). Nothing
    // else in the engine reads them: the client's keep-alive period stays fixed.
    class KXHeartbeatConfig {
    public:
        struct Values {
            bool valid = false;  // the last list gave both heartbeat objects
            int32_t mobileDefaultInterval = 180000;
            int32_t mobileMinInterval = 30000;
            int32_t mobileMaxInterval = 270000;
            int32_t wifiDefaultInterval = 120000;
            int32_t wifiMinInterval = 30000;
            int32_t wifiMaxInterval = 270000;
        };

        Values values() const;
        void reset();
        void set(const Values& values);

    private:
        mutable std::recursive_mutex mMutex;
        Values mValues;  // guarded by mMutex
    };

    // The parsed list. The manager's copy is guarded by its mStateMutex.
    struct DNSConfig {
        std::string deployName;
        std::string fileVersion = "1";
        KXVector<Host> resolverHosts;
        KXVector<Host> tcpResolverHosts;
        KXVector<Host> imHosts;
        KXVector<Host> restHosts;
        // Until when the held list counts as valid (ms since the epoch); -1: no list held.
        // reset() leaves it alone: it belongs to the manager.
        int64_t validBefore = -1;

        void reset();
        // The list of a kind; REQUIRES: type is one of the four kinds.
        KXVector<Host>& hosts(KXHostType type);
        const KXVector<Host>& hosts(KXHostType type) const;
    };

    // Built-in addresses of the deployment. The defaults live here and nowhere else; tests and
    // deployments replace them with setBuiltInServers.
    struct BuiltInServers {
        // host[:port] of the default server-list URLs (DNSUrl, DNSUrl_HTTPS); its host part is also
        // the domain of the built-in TCP resolver entries.
        std::string serverListAddress = "dns.kalvexo.com";
        // Numeric host[:port] of the plain-http URL tried after a network failure (DNSIp).
        std::string fallbackAddress = "203.0.113.10";
        // Numeric addresses appended to every list as TCP resolvers (no custom server-list URL).
        std::vector<std::string> tcpResolverAddresses = {"203.0.113.11", "203.0.113.12"};
        // Where the TCP fetch goes when the held list names no TCP resolver.
        std::string tcpFallbackAddress = "203.0.113.11";
        // Port of every TCP resolver that the engine adds itself (built-ins, copies of the
        // resolvers, the fallback).
        int32_t tcpPort = 2020;
    };

    struct Timeouts {
        int64_t httpSeconds = 32;             // one server-list HTTP request, in all
        int32_t tcpConnectSeconds = 40;       // the TCP connect
        int64_t tcpReceiveMicros = 20000000;  // the TCP reply
    };

    static constexpr int RETRY_TIMES = 2;
    static constexpr int TCP_RETRY_TIMES = 3;
    static constexpr int64_t DNSXML_DOWNLOADTIME_INTERVAL = 259200000;  // 72 hours
    static constexpr const char* KEY_DNS_TIME = "dns_time";
    static constexpr const char* DNS_FILE = "server.json";
    static constexpr const char* DEPLOYID = "kalvexo";
    static constexpr const char* VERSION = "sdk_version";
    static constexpr const char* APPKEY = "app_key";
    static constexpr const char* DNS_VERSION = "file_version";
    // The longest TCP reply accepted: a server list with many hosts outgrows the connection's
    // default cap.
    static constexpr size_t kTcpMaxReplyBytes = 1024 * 1024;

    // Reads nothing yet: the list is loaded or downloaded on first use.
    explicit KXDNSManager(KXConfigManager* configManager);
    virtual ~KXDNSManager();
    KXDNSManager(const KXDNSManager&) = delete;
    KXDNSManager& operator=(const KXDNSManager&) = delete;

    void setBuiltInServers(const BuiltInServers& servers);
    BuiltInServers builtInServers() const;
    void setTimeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;
    // "http://" / "https://" + the default server-list address + "/kalvexo/server.json".
    std::string DNSUrl() const;
    std::string DNSUrl_HTTPS() const;
    // "http://" + the fallback address + "/kalvexo/server.json".
    std::string DNSIp() const;

    // ---- the list: parsing and the cached copy ----

    // Parses text (or, with fromFile, the cached file) into a fresh record and, only on success,
    // swaps it in with the serving and heartbeat settings, the push flag and the location keys;
    // every index goes back to 0. 303 for text that is not a JSON object with a "virlo-im" object;
    // the held list is then kept as it was. Never writes the file, never shuffles.
    KXErrorPtr parseDnsServer(const std::string& text, bool fromFile);
    // Parses and shuffles the cached file when it exists; 0 and nothing loaded when it does not.
    KXErrorPtr getDnsListFromLocal();
    // Parses the cached file, without existence check or shuffle (303 when it is missing).
    KXErrorPtr LoadDNSConfig();
    // The file version the TCP request sends: always "1".
    std::string getFileVersion() const { return "1"; }
    // Makes sure a list is held (checkDNS), then gives the list's push flag ("gcm_enabled").
    bool isPushEnabled();
    void setLocationDiscoverKey(const std::string& key);
    void setLocationServiceKey(const std::string& key);
    std::string locationDiscoverKey() const;
    std::string locationServiceKey() const;
    // The manager's own record: callers keep no copy.
    KXServingConfig& getServingConfig() { return mServingConfig; }
    KXHeartbeatConfig& getHeartbeatConfig() { return mHeartbeatConfig; }
    std::string deployName() const;
    // The "file_version" of the held list (empty when the list gave none).
    std::string listFileVersion() const;
    int64_t validBefore() const;
    // A copy of one kind's list, in its current order.
    std::vector<Host> hosts(KXHostType type) const;
    const std::string& dnsFilePath() const { return mDnsFilePath; }

    // ---- validity and download ----

    // Makes sure a valid list is held: returns at once while the held one is young, loads the
    // cached file while "dns_time" says it is, and downloads otherwise. Does nothing in sandbox mode
    // or a private deployment. Never reports: callers learn of a missing list from the host calls.
    void checkDNS();
    // Downloads the list (HTTP, then TCP unless a custom URL or HTTPS only is configured) and, on
    // success, shuffles it, caches it and records its expiry under "dns_time". 0, 300, 303, 304 or
    // the TCP fetch's code. While a download runs, another caller waits for its result; a call from
    // inside the running download (same thread) starts nothing and gives 304.
    KXErrorPtr getDnsListFromServer();
    // URL of the next HTTP attempt; useFallback after a network failure.
    std::string buildUrl(bool useFallback);
    // KXUrlUtil::percentEncode.
    static std::string url_encode(const std::string& text);
    bool isCustomDns() const;
    // Writes the cached file, when there is one, into a gzip file at path; returns path.
    std::string compress2GZfile(const std::string& path);

    // ---- the list over TCP ----

    // Up to TCP_RETRY_TIMES exchanges with the TCP resolvers; on 0, text holds the list's text and
    // the list is parsed in.
    KXErrorPtr getDnsListFromTCPServer(std::string& text);
    // One request and reply exchange: 304 on any connect, send or receive failure.
    KXErrorPtr DownloadDNSFile(std::string address, int port, std::string& text);
    // The request line: its fixed text byte for byte, the application key as JSON string content.
    std::string buildReq() const;
    // Checks the reply's envelope (303 not JSON, 401 wrong shape) and leaves "body" in text.
    KXErrorPtr parseBodyFromTCPDnsServer(std::string& text);

    // ---- host selection and rotation ----

    KXErrorPtr getCurrentHost(KXHostType type, Host& host, bool refresh);
    // Advances the kind's index; past the end it wraps to 0 and downloads the list again (unless
    // called from inside the running download, which keeps the held list).
    KXErrorPtr getNextAvailableHost(KXHostType type, Host& host, bool refresh);
    // The host at a position; a position outside the list leaves host unchanged. 305 while serving
    // is disabled, 304 without a list or with an empty address.
    KXErrorPtr getHost(KXHostType type, Host& host, int position);
    // The first REST host whose scheme is https, from the current one or the one after it; success
    // with host unchanged when there is none.
    KXErrorPtr getHttpsRestHost(Host& host, bool next, bool refresh);
    // The fixed host of a private deployment (server list switched off).
    KXErrorPtr getPrivateHost(KXHostType type, Host& host);
    // Shuffles the four lists and sets the indexes to 0.
    void randomOffer();
    static void randomServers(KXVector<Host>& hosts);
    // Forgets the held list (validBefore -1, "dns_time" "-1", indexes 0, serving and heartbeat
    // reset); the host lists themselves stay.
    void clearDnsConfig();
    // True when the last download had to take the list from the TCP service.
    bool isDnsHijacked() const;

    static std::recursive_mutex g_mutex;

private:
    // What one parse found, before it is swapped in.
    struct ParsedList;
    // The options this manager reads, copied at one instant.
    struct Options {
        bool https = true;
        bool httpsOnly = false;
        bool sandbox = false;
        bool enableDns = true;
        std::string dnsUrl;
    };

    Options options() const;
    bool isPrivateDeployment() const { return !options().enableDns; }
    static bool validType(KXHostType type) { return type >= RESOLVER && type <= REST; }
    std::string appKey() const;
    std::string sdkVersion() const;
    // HTTP attempts, the TCP fallback and the caching of a download; runs alone.
    KXErrorPtr downloadList();
    bool isDownloadRunningOnThisThread();
    // The text of the cached file, read under g_mutex; empty when it is missing or unreadable.
    std::string readDnsFile() const;
    // Writes text to a temporary file beside the cached file, flushes it and renames it over.
    [[nodiscard]] bool writeDnsFile(const std::string& text) const;
    void commit(ParsedList&& parsed);

    KXConfigManager* const mConfigManager;  // not owned; set once
    const std::string mDnsFilePath;         // set once

    mutable std::recursive_mutex mStateMutex;
    DNSConfig mDnsConfig;                             // guarded by mStateMutex
    bool mPushEnabled = false;                        // guarded by mStateMutex
    bool mDnsHijacked = false;                        // guarded by mStateMutex
    int32_t mIndexes[kHostTypeCount] = {0, 0, 0, 0};  // guarded by mStateMutex
    std::string mLocationDiscoverKey;                 // guarded by mStateMutex
    std::string mLocationServiceKey;                  // guarded by mStateMutex
    Host mPrivateRestHost;                            // guarded by mStateMutex
    std::string mPrivateRestSource;                   // the option text mPrivateRestHost was built from
    BuiltInServers mBuiltInServers;                   // guarded by mStateMutex
    Timeouts mTimeouts;                               // guarded by mStateMutex
    KXServingConfig mServingConfig;
    KXHeartbeatConfig mHeartbeatConfig;

    std::mutex mDownloadMutex;
    std::condition_variable mDownloadDone;
    bool mDownloading = false;         // guarded by mDownloadMutex
    std::thread::id mDownloadThread;   // guarded by mDownloadMutex
    uint64_t mDownloadGeneration = 0;  // guarded by mDownloadMutex; counts finished downloads
    KXErrorPtr mLastDownloadResult;    // guarded by mDownloadMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXDNSMANAGER_H
