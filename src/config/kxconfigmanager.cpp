/*
 * Keeps the client's settings, options and cancel flags, and moves the settings between memory and
 * "config.json". init stores the options, loads the file into the typed settings map and creates
 * the server-list manager last; saveConfigs turns the map back into JSON text and replaces the
 * file. Pointers and small records are copied out under a short lock, so work on them happens with
 * the lock released. Cancelling sets a shared atomic flag that running requests already hold,
 * while a new login gets a fresh flag object.
 */
#include "config/kxconfigmanager.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxtimeutil.h"

namespace kalvexo {

namespace {

using JsonBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, rapidjson::CrtAllocator>;
using JsonWriter = rapidjson::Writer<JsonBuffer>;

// The whole file, or false when it cannot be opened.
bool readWholeFile(const std::string& path, std::string& content) {
    // Binary mode keeps the bytes as they are on disk. An existing empty file still returns true,
    // with content empty; a file that cannot be opened leaves content as it was.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes a temporary file beside path, flushes it and renames it over path, so that a reader never
// meets a cut file. On failure the previous file stays and the temporary one is removed.
bool writeFileReplacing(const std::string& path, const std::string& content) {
    // The temporary file shares path's folder because a rename cannot cross file systems. Its name
    // is fixed, so two writers of the same path must not overlap; saveConfigs ensures this among
    // its own calls with mSaveMutex.
    const std::string temporary = path + ".tmp";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.flush();
            // Closing can fail by itself, so the state is tested after the flush and again after
            // the close; only a file that passed both may replace the old one.
            written = out.good();
            out.close();
            written = written && !out.fail();
        }
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    // Also reached when the temporary file could not be opened; removing a missing file merely
    // fails, and that result is ignored.
    std::remove(temporary.c_str());
    return false;
}

}  // namespace

// ---- LoginInfo ------------------------------------------------------------------------------------

std::string KXConfigManager::LoginInfo::loginUser() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUser;
}

std::string KXConfigManager::LoginInfo::loginPassword() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPassword;
}

std::string KXConfigManager::LoginInfo::loginToken() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mToken;
}

int64_t KXConfigManager::LoginInfo::tokenTime() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTokenTime;
}

void KXConfigManager::LoginInfo::setLoginUser(const std::string& user) {
    std::lock_guard<std::mutex> lock(mMutex);
    mUser = user;
}

void KXConfigManager::LoginInfo::setLoginPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPassword = password;
}

void KXConfigManager::LoginInfo::setLoginToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(mMutex);
    mToken = token;
}

void KXConfigManager::LoginInfo::setTokenTime(int64_t time) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTokenTime = time;
}

// The token time becomes 0, not the initial -1, so a cleared record does not look like one whose
// local store was never consulted. All four fields change under one lock, but a reader that calls
// two getters can still get one value from before the clear and one from after it.
void KXConfigManager::LoginInfo::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mUser.clear();
    mPassword.clear();
    mToken.clear();
    mTokenTime = 0;
}

// ---- lifecycle ------------------------------------------------------------------------------------

KXConfigManager::KXConfigManager(std::shared_ptr<KXTokenStore> database, std::shared_ptr<KXPathUtil> pathUtil)
    : mDatabase(std::move(database)), mPathUtil(std::move(pathUtil)) {}

KXConfigManager::~KXConfigManager() {
    // The server-list manager points back here: it goes first, while every member still stands.
    std::shared_ptr<KXDNSManager> dns;
    {
        // Only the pointer is taken under the lock. The reset below runs after the lock is
        // released, because mStateMutex is not recursive and a destructor that called back into an
        // accessor here would deadlock.
        std::lock_guard<std::mutex> lock(mStateMutex);
        dns = std::move(mDnsManager);
    }
    dns.reset();
}

void KXConfigManager::init(std::shared_ptr<KXChatConfigs> configs) {
    // Null options count as switched off; the test also keeps the call from dereferencing a null
    // pointer.
    const bool enableDns = configs && configs->privateConfigs()->enableDns();
    KXLog::getInstance()->getLogStream() << "dns config mode is " << enableDns;
    updateChatConfigs(configs);
    KXLog::getInstance()->getDebugLogStream() << "KXConfigManager::init() ";

    std::string content;
    if (configs) {
        const std::string workFile = configFilePath(configs->getWorkPath());
        // The resource folder is tried only when the work file cannot be opened. An empty work
        // file counts as read, so it loads no settings and is not replaced. If the copy fails, the
        // text is already in content and is loaded all the same; only the work path stays without
        // a file.
        if (!readWholeFile(workFile, content)) {
            if (readWholeFile(configFilePath(configs->getResourcePath()), content) &&
                !writeFileReplacing(workFile, content)) {
                KXLog::getInstance()->getErrorLogStream()
                    << "KXConfigManager::init(): cannot copy the config file to " << workFile;
            }
        }
    }

    if (content.empty()) {
        KXLog::getInstance()->getLogStream() << "No config file, do nothing";
    } else {
        rapidjson::Document document;
        // Text that does not parse loads nothing, and init still goes on to create the server-list
        // manager.
        if (!KXJsonReader::parse(content, document).IsError()) {
            // Only a top-level object holds settings; any other document loads none.
            if (document.IsObject()) {
                // The map is not emptied first: a key already set and absent from the file keeps
                // its value. For a name that occurs twice the later member wins, so {"a":1,"a":2}
                // leaves 2.
                for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
                    const std::string name(it->name.GetString(), it->name.GetStringLength());
                    const rapidjson::Value& value = it->value;
                    // The order decides the stored type. 5 passes both integer tests and must meet
                    // IsInt first to be kept as int; 3000000000 does not fit 32 bits, fails IsInt
                    // and is kept as a long long.
                    if (value.IsString()) {
                        setConfig(name, std::string(value.GetString(), value.GetStringLength()));
                    } else if (value.IsBool()) {
                        setConfig(name, value.GetBool());
                    } else if (value.IsInt()) {
                        setConfig(name, value.GetInt());
                    } else if (value.IsInt64()) {
                        setConfig(name, static_cast<long long>(value.GetInt64()));
                    } else if (value.IsDouble()) {
                        setConfig(name, value.GetDouble());
                    } else {
                        // Null, arrays and nested objects end here. They never enter the map, and
                        // since saveConfigs writes only the map, the next save drops them from the
                        // file.
                        KXLog::getInstance()->getErrorLogStream()
                            << "Error: not supported type: " << static_cast<int>(value.GetType());
                    }
                }
            }
            DumpConfig();
        }
    }

    // Built before the lock is taken, since its constructor receives this object and mStateMutex
    // must be free if it calls an accessor. It comes last so that the options and the loaded
    // settings are already in place.
    auto dns = std::make_shared<KXDNSManager>(this);
    std::lock_guard<std::mutex> lock(mStateMutex);
    mDnsManager = std::move(dns);
}

// The path utility and the log keep the folders of the earlier options until updatePaths runs.
void KXConfigManager::updateChatConfigs(std::shared_ptr<KXChatConfigs> configs) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mChatConfigs = std::move(configs);
}

void KXConfigManager::updatePaths() {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    if (!configs) return;
    // The new path utility is built and the log redirected with no lock held; the lock below
    // covers only the pointer swap. Callers that already took the former path utility keep using
    // that one.
    auto paths = std::make_shared<KXPathUtil>(configs->getWorkPath(), configs->getLogPath(),
                                              configs->getDownloadPath());
    KXLog::getInstance()->setOutputToConsole(configs->getEnableConsoleLog());
    KXLog::getInstance()->setLogPath(paths->logPath());
    KXLog::getInstance()->getLogStream() << "KXConfigManager::onInit(): logPath: " << paths->logPath();
    std::lock_guard<std::mutex> lock(mStateMutex);
    mPathUtil = std::move(paths);
}

void KXConfigManager::onDestroy() { saveConfigs(); }

void KXConfigManager::cancelRequests() {
    // This flag must be set before the transfers are cancelled. A concurrent
    // renewTransferCancelFlag then either ran earlier, and its new flag is set by cancelTransfers,
    // or runs later, sees this flag and returns. In the opposite order a renewal between the two
    // steps would install a flag that the teardown never sets.
    mRequestCancel->store(true);
    cancelTransfers();
}

KXHttpRequest::CancelFlag KXConfigManager::transferCancelFlag() const {
    std::lock_guard<std::mutex> lock(mTransferMutex);
    return mTransferCancel;
}

void KXConfigManager::cancelTransfers() {
    std::lock_guard<std::mutex> lock(mTransferMutex);
    // Sets the existing object instead of replacing it, because running transfers hold that very
    // object. Calling this again changes nothing.
    mTransferCancel->store(true);
    mLoginOn = false;
}

void KXConfigManager::renewTransferCancelFlag() {
    std::lock_guard<std::mutex> lock(mTransferMutex);
    // The teardown's flag stays: a transfer of a client being torn down never starts.
    if (mRequestCancel->load()) return;
    // A new object, not the old one set back to false: transfers of the ended login may not have
    // looked at their flag yet and would carry on.
    mTransferCancel = std::make_shared<std::atomic<bool>>(false);
    mLoginOn = true;
}

KXHttpRequest::CancelFlag KXConfigManager::loginRequestCancelFlag() const {
    std::lock_guard<std::mutex> lock(mTransferMutex);
    if (mLoginOn) return mTransferCancel;
    return mRequestCancel;
}

KXHttpRequest::CancelFlag KXConfigManager::loggedInRequestCancelFlag() const {
    std::lock_guard<std::mutex> lock(mTransferMutex);
    // Set only by a logout (or the teardown) since the last login.
    if (mLoginOn || mTransferCancel->load()) return mTransferCancel;
    return mRequestCancel;
}

// ---- settings -------------------------------------------------------------------------------------

void KXConfigManager::removeConfig(const std::string& key) { mSettings.erase(key); }

void KXConfigManager::clearConfigs() { mSettings.clear(); }

bool KXConfigManager::saveConfigs() {
    KXLog::getInstance()->getDebugLogStream() << "saveConfigs()";
    // Held from the snapshot to the rename, so an older snapshot never replaces a newer file.
    std::lock_guard<std::mutex> saveLock(mSaveMutex);
    std::vector<std::string> members;
    // Only the conversion to text happens inside the walk of the map; the file is written
    // afterwards, so slow storage does not block threads that read or change settings.
    synchronize(mSettings, [&] {
        for (const auto& entry : mSettings) {
            JsonBuffer nameBuffer;
            JsonWriter nameWriter(nameBuffer);
            nameWriter.String(entry.first.c_str());
            JsonBuffer valueBuffer;
            JsonWriter valueWriter(valueBuffer);
            // A value that cannot be written is logged and left out, and the remaining settings
            // are still saved.
            if (!entry.second || !entry.second->write(&valueWriter)) {
                KXLog::getInstance()->getErrorLogStream() << "Error: unkown type";
                continue;
            }
            // Both halves were already quoted and escaped by a JSON writer, so joining them as
            // plain text gives a valid member.
            members.push_back(std::string(nameBuffer.GetString(), nameBuffer.GetSize()) + ":" +
                              std::string(valueBuffer.GetString(), valueBuffer.GetSize()));
        }
    });
    // Puts one member on each line, with a comma after all but the last: a=1 and b=true give "{",
    // then "a":1, then "b":true and "}" on lines of their own. An empty store gives "{}", which
    // init reads back as an object without members.
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        text += "\n    " + members[i];
        if (i + 1 < members.size()) text += ",";
    }
    text += members.empty() ? "}" : "\n}";
    KXLog::getInstance()->getDebugLogStream() << "write to config file: " << text;

    // workPath takes mStateMutex while mSaveMutex is held, so code holding mStateMutex must not
    // call saveConfigs. Without options the path is "./config.json".
    const std::string path = configFilePath(workPath());
    const bool saved = writeFileReplacing(path, text);
    if (!saved) KXLog::getInstance()->getErrorLogStream() << "saveConfigs(): cannot write " << path;
    return saved;
}

void KXConfigManager::DumpConfig() {
    KXLog::getInstance()->getDebugLogStream()
        << "----------------------begin of config----------------------";
    synchronize(mSettings, [&] {
        for (const auto& entry : mSettings) {
            const std::shared_ptr<KXAttributeValue>& value = entry.second;
            // The value is formatted separately first, so an unsupported one yields just the error
            // line and no half-written debug line. Bools print as 1 or 0, and doubles with the
            // stream's default six significant digits: 0.123456789 shows as 0.123457, though the
            // stored value is unchanged.
            std::ostringstream text;
            if (value && value->is<int>()) {
                text << value->value<int>();
            } else if (value && value->is<bool>()) {
                text << value->value<bool>();
            } else if (value && value->is<double>()) {
                text << value->value<double>();
            } else if (value && value->is<std::string>()) {
                text << value->value<std::string>();
            } else if (value && value->is<long long>()) {
                text << value->value<long long>();
            } else {
                KXLog::getInstance()->getErrorLogStream() << "Error: unkown type";
                continue;
            }
            KXLog::getInstance()->getDebugLogStream() << "key: " << entry.first << " value: " << text.str();
        }
    });
    KXLog::getInstance()->getDebugLogStream() << "----------------------end of config----------------------";
}

// ---- accessors ------------------------------------------------------------------------------------

std::shared_ptr<KXChatConfigs> KXConfigManager::getChatConfigs() const {
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mChatConfigs;
}

std::shared_ptr<KXPathUtil> KXConfigManager::getPathUtil() const {
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mPathUtil;
}

std::shared_ptr<KXDNSManager> KXConfigManager::getDnsManager() const {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // Null until init has finished. The copy keeps the server-list manager alive but not this
    // object, to which it holds a plain pointer, so a caller must not use it after this object is
    // gone.
    return mDnsManager;
}

std::string KXConfigManager::resourcePath() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    // Returned by value because the getter's reference points into the options, which the local
    // pointer may be the last to hold.
    return configs ? configs->getResourcePath() : std::string();
}

std::string KXConfigManager::workPath() const {
    const std::shared_ptr<KXChatConfigs> configs = getChatConfigs();
    return configs ? configs->getWorkPath() : std::string();
}

// "/data/kx" gives "/data/kx/config.json" and an empty folder gives "./config.json".
std::string KXConfigManager::configFilePath(const std::string& folder) const {
    // An empty folder is the current one, as for the path utility, never the root.
    return (folder.empty() ? std::string(".") : folder) + "/" + CONFIG_FILE;
}

// ---- built-in values and test seams -----------------------------------------------------------

void KXConfigManager::setTimeouts(const Timeouts& timeouts) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // The three limits are replaced together, so a caller of timeouts() gets one consistent set.
    mTimeouts = timeouts;
}

KXConfigManager::Timeouts KXConfigManager::timeouts() const {
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mTimeouts;
}

void KXConfigManager::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mClock = std::move(clock);
}

int64_t KXConfigManager::now() const {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(mStateMutex);
        clock = mClock;
    }
    // The clock runs on a copy with the lock released, so a supplied function may itself call this
    // object. The test is needed because calling an empty std::function throws.
    return clock ? clock() : KXTimeUtil::intTimestamp();
}

void KXConfigManager::setBuiltInDomains(const BuiltInDomains& domains) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mBuiltInDomains = domains;
}

KXConfigManager::BuiltInDomains KXConfigManager::builtInDomains() const {
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mBuiltInDomains;
}

}  // namespace kalvexo
