/*
 * Turns the server-list JSON, given as text or read from the cached file, into the state the
 * manager holds, and gives out copies of that state. parseDnsServer takes its options and built-in
 * servers first, fills a private ParsedList with no state lock held, and passes it to commit,
 * which installs it under mStateMutex. Readers therefore see either the old lists or the new ones,
 * not a half-filled mixture. The cached file is a separate matter under g_mutex, which is released
 * before parsing starts, so slow file access does not hold up threads that only want a host.
 */
#include "config/kxdnsmanager.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxfilecompressor.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

// Shared by all instances rather than held per object, because two managers with the same work
// path use the same file.
std::recursive_mutex KXDNSManager::g_mutex;

namespace {

// The work path's cached list; "." stands for an empty work path, as in the folder layout.
std::string dnsFilePathFor(KXConfigManager* configManager) {
    // Runs from the constructor's initializer list, and the result is kept in a const member, so a
    // work path changed later does not move the file. Without a manager, without configs or with
    // an empty path the result is "./server.json".
    std::string workPath;
    if (configManager != nullptr) {
        if (auto configs = configManager->getChatConfigs()) workPath = configs->getWorkPath();
    }
    if (workPath.empty()) workPath = ".";
    return workPath + "/" + KXDNSManager::DNS_FILE;
}

// Members read from the list are type-checked: a member of another type counts as absent.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    // FindMember may only be called on an object, so this test must come first. The pointer
    // returned leads into the parsed document and is valid only as long as that document lives.
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* value = member(object, name);
    return value != nullptr && value->IsObject() ? value : nullptr;
}

std::optional<std::string> stringMember(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* value = member(object, name);
    if (value == nullptr || !value->IsString()) return std::nullopt;
    // The explicit length keeps a string with an embedded NUL whole.
    return std::string(value->GetString(), value->GetStringLength());
}

// A decimal integer carried as a string; leading digits count, no number gives 0.
void takeNumber(const rapidjson::Value& object, const char* name, int32_t& out) {
    // An absent or non-string member leaves out untouched, so the caller's default stands: "port":
    // "80" gives 80, while "port": 80 is a JSON number and leaves a host's port at -1.
    if (auto text = stringMember(object, name)) out = KXStringUtil::convertFromString<int>(*text);
}

// Calls f with each host of section["hosts"] that is an object, in array order.
template <typename F>
void forEachHost(const rapidjson::Value* section, F f) {
    // Accepting null lets callers pass the result of objectMember straight in; a missing section
    // then simply yields no hosts.
    if (section == nullptr) return;
    const rapidjson::Value* hosts = member(*section, "hosts");
    if (hosts == nullptr || !hosts->IsArray()) return;
    for (const auto& element : hosts->GetArray()) {
        if (element.IsObject()) f(element);
    }
}

// Absent members keep the Host defaults: empty strings and port -1. Without withProtocol the
// scheme stays empty even if the element names one, as for the TCP resolvers.
KXDNSManager::Host readHost(const rapidjson::Value& element, bool withProtocol) {
    KXDNSManager::Host host;
    if (auto domain = stringMember(element, "domain")) host.domain = *domain;
    if (auto ip = stringMember(element, "ip")) host.ip = *ip;
    takeNumber(element, "port", host.port);
    if (withProtocol) {
        if (auto protocol = stringMember(element, "protocol")) host.protocol = *protocol;
    }
    return host;
}

// The text before a ":port", if any.
std::string hostPart(const std::string& address) {
    const size_t colon = address.find(':');
    return colon == std::string::npos ? address : address.substr(0, colon);
}

}  // namespace

// ---- Host ----

std::string KXDNSManager::Host::getProtocol() const {
    // The stored spelling is returned, so "HTTPS" stays in capitals; only the search ignores case.
    // An empty scheme, or one such as "ftp", becomes "http".
    if (KXStringUtil::lowercaseString(protocol).find("http") != std::string::npos) return protocol;
    return "http";
}

std::string KXDNSManager::Host::toUrl() const {
    std::string url = getProtocol() + "://" + getAddress();
    if (port != -1) url += ":" + std::to_string(port);
    return url;
}

// ---- records ----

int32_t KXDNSManager::KXServingConfig::servingType() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mServingType;
}

int32_t KXDNSManager::KXServingConfig::idleSeconds() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mIdleSeconds;
}

int32_t KXDNSManager::KXServingConfig::delaySeconds() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mDelaySeconds;
}

// Arguments go in the order type, delay, idle, which differs from the order of the getters; a swap
// would compile unnoticed since all three are int32_t.
void KXDNSManager::KXServingConfig::reset() { set(SERVING_NORMAL, 180, 180); }

void KXDNSManager::KXServingConfig::set(int32_t servingType, int32_t delaySeconds, int32_t idleSeconds) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mServingType = servingType;
    mDelaySeconds = delaySeconds;
    mIdleSeconds = idleSeconds;
}

KXDNSManager::KXHeartbeatConfig::Values KXDNSManager::KXHeartbeatConfig::values() const {
    // Copying the whole record under one lock keeps the six intervals and the valid flag from the
    // same set call.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mValues;
}

void KXDNSManager::KXHeartbeatConfig::reset() { set(Values()); }

void KXDNSManager::KXHeartbeatConfig::set(const Values& values) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mValues = values;
}

void KXDNSManager::DNSConfig::reset() {
    // After a reset fileVersion is empty, not the "1" that a new record starts with.
    deployName.clear();
    fileVersion.clear();
    resolverHosts.clear();
    tcpResolverHosts.clear();
    imHosts.clear();
    restHosts.clear();
}

KXVector<KXDNSManager::Host>& KXDNSManager::DNSConfig::hosts(KXHostType type) {
    switch (type) {
        case RESOLVER:
            return resolverHosts;
        case TCP_RESOLVER:
            return tcpResolverHosts;
        case IM:
            return imHosts;
        case REST:
        // A value outside the enum also lands on the REST list, so callers holding an unchecked
        // kind must test it with validType first.
        default:
            return restHosts;
    }
}

const KXVector<KXDNSManager::Host>& KXDNSManager::DNSConfig::hosts(KXHostType type) const {
    // The cast is harmless because the other overload only picks a reference and changes nothing;
    // the result becomes const again on return.
    return const_cast<DNSConfig*>(this)->hosts(type);
}

// ---- the manager ----

struct KXDNSManager::ParsedList {
    // Plain members replace the held values even when the list lacks them: a list without
    // "serving_config" brings back normal service with 180 and 180. Optional members left empty
    // make commit keep what the manager already has.
    std::string deployName;
    std::string fileVersion;
    std::vector<Host> lists[kHostTypeCount];
    std::optional<bool> pushEnabled;
    int32_t servingType = KXServingConfig::SERVING_NORMAL;
    int32_t delaySeconds = 180;
    int32_t idleSeconds = 180;
    std::optional<KXHeartbeatConfig::Values> heartbeat;
    std::optional<std::string> discoverKey;
    std::optional<std::string> locationKey;
};

KXDNSManager::KXDNSManager(KXConfigManager* configManager)
    : mConfigManager(configManager), mDnsFilePath(dnsFilePathFor(configManager)) {}

KXDNSManager::~KXDNSManager() = default;

void KXDNSManager::setBuiltInServers(const BuiltInServers& servers) {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    mBuiltInServers = servers;
}

KXDNSManager::BuiltInServers KXDNSManager::builtInServers() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mBuiltInServers;
}

void KXDNSManager::setTimeouts(const Timeouts& timeouts) {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    mTimeouts = timeouts;
}

KXDNSManager::Timeouts KXDNSManager::timeouts() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mTimeouts;
}

std::string KXDNSManager::DNSUrl() const {
    return "http://" + builtInServers().serverListAddress + "/" + DEPLOYID + "/" + DNS_FILE;
}

std::string KXDNSManager::DNSUrl_HTTPS() const {
    return "https://" + builtInServers().serverListAddress + "/" + DEPLOYID + "/" + DNS_FILE;
}

std::string KXDNSManager::DNSIp() const {
    return "http://" + builtInServers().fallbackAddress + "/" + DEPLOYID + "/" + DNS_FILE;
}

KXDNSManager::Options KXDNSManager::options() const {
    // Without a manager or configs the defaults of Options apply: https allowed, server list
    // enabled, no custom URL. The same holds for enableDns when there are no private configs.
    Options options;
    if (mConfigManager == nullptr) return options;
    auto configs = mConfigManager->getChatConfigs();
    if (!configs) return options;
    options.https = configs->getUsingHttps();
    options.httpsOnly = configs->getUsingHttpsOnly();
    options.sandbox = configs->getIsSandboxMode();
    options.dnsUrl = configs->getDnsURL();
    if (auto* privateConfigs = configs->privateConfigs()) options.enableDns = privateConfigs->enableDns();
    return options;
}

std::string KXDNSManager::appKey() const {
    if (mConfigManager == nullptr || !mConfigManager->getChatConfigs()) return std::string();
    return mConfigManager->appKey();
}

std::string KXDNSManager::sdkVersion() const {
    if (mConfigManager == nullptr || !mConfigManager->getChatConfigs()) return std::string();
    return mConfigManager->sdkVersion();
}

bool KXDNSManager::isCustomDns() const { return !options().dnsUrl.empty(); }

// ---- parsing ----

KXErrorPtr KXDNSManager::parseDnsServer(const std::string& text, bool fromFile) {
    auto result = std::make_shared<KXError>(KXError::NO_ERROR, "");
    // With fromFile the text argument is ignored. A file that cannot be opened gives empty
    // content, which then fails below like any other bad text.
    const std::string content = fromFile ? readDnsFile() : text;
    // The list carries the location service's keys: the log gets its size and, once parsed, its hosts.
    KXLog::getInstance()->getDebugLogStream()
        << "KXDNSManager::parseDnsServer: " << (fromFile ? "cached file, " : "") << content.size()
        << " bytes";

    rapidjson::Document document;
    // im and the other section pointers lead into document, so document must stay in scope until
    // the last host is read. The error test comes first to keep objectMember away from a failed
    // parse.
    const rapidjson::Value* im =
        KXJsonReader::parse(content, document).IsError() ? nullptr : objectMember(document, "virlo-im");
    if (im == nullptr) {
        result->setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
        return result;
    }

    // Read once, before any host is handled, so every entry is judged by the same settings and no
    // call into the configuration manager happens under mStateMutex.
    const Options opts = options();
    const bool custom = !opts.dnsUrl.empty();
    const BuiltInServers builtIn = builtInServers();
    ParsedList parsed;
    if (auto deployName = stringMember(document, "deploy_name")) parsed.deployName = *deployName;
    // Only the exact string "true" switches push on; any other string switches it off. A JSON
    // boolean counts as absent and leaves the earlier flag in place.
    if (auto push = stringMember(document, "gcm_enabled")) parsed.pushEnabled = (*push == "true");
    if (auto fileVersion = stringMember(document, "file_version")) parsed.fileVersion = *fileVersion;

    auto& tcpResolvers = parsed.lists[TCP_RESOLVER];
    // The TCP list is built in this order: the list's own entries, copies of the accepted
    // resolvers, then the built-in addresses. With one entry, two accepted resolvers and two
    // built-ins it holds five. With a custom URL it stays empty.
    if (!custom) {
        forEachHost(objectMember(document, "tcp_resolver"), [&](const rapidjson::Value& element) {
            tcpResolvers.push_back(readHost(element, false));
        });
    }
    // Hosts whose scheme the options rule out are dropped (exact, case-sensitive names).
    auto accepted = [&opts](const Host& host) {
        // A host with no scheme passes both tests, although getProtocol later reports it as
        // "http". With httpsOnly set, "http" is dropped and "https" still needs the https option.
        if (opts.httpsOnly && host.protocol == "http") return false;
        if (!opts.https && host.protocol == "https") return false;
        return true;
    };
    forEachHost(objectMember(document, "resolver"), [&](const rapidjson::Value& element) {
        Host host = readHost(element, true);
        if (!accepted(host)) return;
        // This copy must be stored before the port is overwritten below, or the HTTP resolver
        // would carry the TCP port too.
        parsed.lists[RESOLVER].push_back(host);
        if (!custom) {
            host.port = builtIn.tcpPort;
            tcpResolvers.push_back(host);
        }
    });
    if (!custom) {
        for (const std::string& address : builtIn.tcpResolverAddresses) {
            tcpResolvers.emplace_back(hostPart(builtIn.serverListAddress), address, builtIn.tcpPort, "");
        }
    }
    forEachHost(objectMember(document, "rest"), [&](const rapidjson::Value& element) {
        Host host = readHost(element, true);
        if (accepted(host)) parsed.lists[REST].push_back(std::move(host));
    });
    // Chat hosts skip the scheme test, so the https options have no effect on them.
    forEachHost(
        im, [&](const rapidjson::Value& element) { parsed.lists[IM].push_back(readHost(element, true)); });

    if (const rapidjson::Value* serving = objectMember(document, "serving_config")) {
        takeNumber(*serving, "serving_type", parsed.servingType);
        takeNumber(*serving, "delay_seconds", parsed.delaySeconds);
        takeNumber(*serving, "idle_seconds", parsed.idleSeconds);
    }
    if (const rapidjson::Value* heartbeat = objectMember(document, "heartbeat_time")) {
        KXHeartbeatConfig::Values values;
        const rapidjson::Value* mobile = objectMember(*heartbeat, "mobile_heartbeat");
        if (mobile != nullptr) {
            takeNumber(*mobile, "default_interval", values.mobileDefaultInterval);
            takeNumber(*mobile, "min_interval", values.mobileMinInterval);
            takeNumber(*mobile, "max_interval", values.mobileMaxInterval);
        }
        const rapidjson::Value* wifi = objectMember(*heartbeat, "wifi_heartbeat");
        if (wifi != nullptr) {
            takeNumber(*wifi, "default_interval", values.wifiDefaultInterval);
            takeNumber(*wifi, "min_interval", values.wifiMinInterval);
            takeNumber(*wifi, "max_interval", values.wifiMaxInterval);
        }
        // With only one of the two objects present, the other half keeps its default intervals and
        // valid is false, yet the record is still committed and replaces the previous one.
        values.valid = mobile != nullptr && wifi != nullptr;
        parsed.heartbeat = values;
    }
    if (const rapidjson::Value* ext = objectMember(document, "ext_config")) {
        parsed.discoverKey = stringMember(*ext, "gd_discover_key");
        parsed.locationKey = stringMember(*ext, "gd_location_key");
    }

    // Testing enabled() first avoids walking all the hosts when debug logging is off. The names
    // must follow the order of KXHostType, since the same number indexes both arrays.
    if (Logstream line = KXLog::getInstance()->getDebugLogStream(); line.enabled()) {
        static const char* const kNames[kHostTypeCount] = {"resolver", "tcp_resolver", "virlo-im", "rest"};
        line << "KXDNSManager::parseDnsServer: hosts:";
        for (int type = 0; type < kHostTypeCount; ++type) {
            line << " " << kNames[type] << " " << parsed.lists[type].size() << " [";
            for (size_t i = 0; i < parsed.lists[type].size(); ++i) {
                const Host& host = parsed.lists[type][i];
                line << (i == 0 ? "" : ", ") << host.getAddress() << ":" << host.getPort();
            }
            line << "]";
        }
    }
    commit(std::move(parsed));
    return result;
}

void KXDNSManager::commit(ParsedList&& parsed) {
    // One lock spans the whole swap; the serving and heartbeat records take their own locks inside
    // it, in the documented order. validBefore is not touched, so a parse alone does not prolong
    // the list's validity.
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    mDnsConfig.deployName = std::move(parsed.deployName);
    mDnsConfig.fileVersion = std::move(parsed.fileVersion);
    for (int type = 0; type < kHostTypeCount; ++type) {
        mDnsConfig.hosts(static_cast<KXHostType>(type)) = std::move(parsed.lists[type]);
        // An index from the old list could lie past the end of the new one, for example 4 in a
        // list of two hosts.
        mIndexes[type] = 0;
    }
    if (parsed.pushEnabled) mPushEnabled = *parsed.pushEnabled;
    mServingConfig.set(parsed.servingType, parsed.delaySeconds, parsed.idleSeconds);
    if (parsed.heartbeat) mHeartbeatConfig.set(*parsed.heartbeat);
    if (parsed.discoverKey) mLocationDiscoverKey = *parsed.discoverKey;
    if (parsed.locationKey) mLocationServiceKey = *parsed.locationKey;
}

std::string KXDNSManager::readDnsFile() const {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    std::ifstream in(mDnsFilePath, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream content;
    content << in.rdbuf();
    return in.bad() ? std::string() : content.str();
}

KXErrorPtr KXDNSManager::getDnsListFromLocal() {
    KXLog::getInstance()->getLogStream() << "getDnsListFromLocal()";
    // A result of 0 thus does not prove that a list was loaded. If the file vanishes after this
    // test, the parse reports the error instead.
    if (!KXPathUtil::isFileExist(mDnsFilePath)) return std::make_shared<KXError>(KXError::NO_ERROR, "");
    KXErrorPtr result = parseDnsServer("", true);
    // Shuffling only after success leaves the order and current positions of the held list alone
    // when the file is bad.
    if (result->code == KXError::NO_ERROR) randomOffer();
    return result;
}

KXErrorPtr KXDNSManager::LoadDNSConfig() {
    KXLog::getInstance()->getLogStream() << "LoadDNSConfig()";
    return parseDnsServer("", true);
}

bool KXDNSManager::isPushEnabled() {
    // Called before the lock is taken, because it may download. If no list can be loaded, the last
    // known flag is returned, which is false at the start.
    checkDNS();
    bool enabled = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        enabled = mPushEnabled;
    }
    KXLog::getInstance()->getDebugLogStream() << "isPushEnabled: " << enabled;
    return enabled;
}

void KXDNSManager::setLocationDiscoverKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    mLocationDiscoverKey = key;
}

void KXDNSManager::setLocationServiceKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    mLocationServiceKey = key;
}

std::string KXDNSManager::locationDiscoverKey() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mLocationDiscoverKey;
}

std::string KXDNSManager::locationServiceKey() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mLocationServiceKey;
}

std::string KXDNSManager::deployName() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mDnsConfig.deployName;
}

std::string KXDNSManager::listFileVersion() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mDnsConfig.fileVersion;
}

int64_t KXDNSManager::validBefore() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mDnsConfig.validBefore;
}

std::vector<KXDNSManager::Host> KXDNSManager::hosts(KXHostType type) const {
    // Without this test an unknown kind would get the REST hosts through the default branch of
    // DNSConfig::hosts.
    if (!validType(type)) return {};
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    const KXVector<Host>& list = mDnsConfig.hosts(type);
    // The list has its own mutex, taken after mStateMutex to keep the lock order, and held while
    // the return value is copied.
    std::lock_guard<std::recursive_mutex> listLock(list.getMutex());
    return list.get();
}

std::string KXDNSManager::compress2GZfile(const std::string& path) {
    // Held from the existence test until the archive is closed, so a cached file written under the
    // same lock cannot change halfway through.
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!KXPathUtil::isFileExist(mDnsFilePath)) return path;
    KXFileCompressor compressor;
    if (!compressor.createGZFile(path)) {
        KXLog::getInstance()->getErrorLogStream() << "compress2GZfile: cannot create " << path;
        // path is returned on every route, including failures, so the return value does not tell
        // whether an archive was made; the error log does, except when there was no cached file.
        return path;
    }
    if (!compressor.addFileToGZ(mDnsFilePath)) {
        KXLog::getInstance()->getErrorLogStream() << "compress2GZfile: cannot add " << mDnsFilePath;
    }
    // Also reached when adding the file failed, so the opened archive is closed either way.
    compressor.closeGZFile();
    return path;
}

}  // namespace kalvexo
