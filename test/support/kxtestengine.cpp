/*
 * Builds the store side of a loopback test user and the small pieces its fixtures share. A
 * LoopbackStore wires configuration, paths, database and configuration manager together in its
 * constructor and takes the last link apart in its destructor. The free functions adjust a
 * configuration or session in place, write the JSON that the loopback HTTP service hands out, and
 * filter the requests it recorded. The token path used for the answer is the one left out when
 * requests are filtered, so both must change together.
 */
#include "support/kxtestengine.h"

#include <cctype>
#include <future>

#include "config/kxchatprivateconfigs.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestsqlite.h"

namespace kalvexo {
namespace test {

LoopbackStore::LoopbackStore(const std::string& root, const std::function<void(KXChatConfigs&)>& configure) {
    configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
    // An empty function is accepted and leaves the configuration as constructed.
    if (configure) configure(*configs);
    paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
    database = std::make_shared<KXDatabase>(paths);
    (void)database->setTokenKey(std::string(32, 'k'));
    configManager = std::make_shared<KXConfigManager>(database, paths);
    configManager->init(configs);
    database->setConfigManager(configManager);
}

// The manager was built on the database and the database was then given the manager; this undoes
// the second link before the members are destroyed, configManager first.
LoopbackStore::~LoopbackStore() { database->setConfigManager(nullptr); }

std::string LoopbackStore::cliFor(const std::string& user, const std::string& sql) const {
    std::string out;
    // Tries up to 200 times without a pause; if the file is still locked after the last one, the
    // caller gets the output with the lock message in it.
    for (int i = 0; i < 200; ++i) {
        out = sqliteCli(paths->dbPathForUser(user), sql);
        if (out.find("database is locked") == std::string::npos) break;
    }
    return out;
}

void useDirectChatServer(KXChatConfigs& configs, int virloPort, const std::string& restServer) {
    configs.privateConfigs()->setEnableDns(false);
    configs.privateConfigs()->setChatServer(TestChatServer::kHost);
    configs.privateConfigs()->setChatPort(virloPort);
    configs.privateConfigs()->setRestServer(restServer);
}

void shortenSessionDelays(KXSessionManager& session) {
    session.setLoginWaitMs(5000);
    session.setReceiveWaitUs(20000);
    session.setDelayUnitMs(20);
}

void flushCallbackThread(KXSessionManager& session, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        std::promise<void> done;
        session.getCallbackThread()->executeTask([&] { done.set_value(); });
        // Waiting inside the round keeps done alive until the task that refers to it has run.
        done.get_future().wait();
    }
}

std::string restHost(TestService& service, const std::string& listener, const std::string& protocol) {
    const std::string address = service.address(listener);
    const size_t colon = address.rfind(':');
    return R"({"protocol":")" + protocol + R"(","ip":")" + address.substr(0, colon) + R"(","port":")" +
           address.substr(colon + 1) + R"("})";
}

std::string loopbackServerList(int virloPort, const std::vector<std::string>& restHosts) {
    std::string hosts;
    // The comma goes before each entry but the first, so no hosts at all still gives a valid empty
    // array.
    for (const std::string& h : restHosts) hosts += (hosts.empty() ? "" : ",") + h;
    return R"({"virlo-im":{"hosts":[{"ip":"127.0.0.1","port":")" + std::to_string(virloPort) +
           R"("}]},"rest":{"hosts":[)" + hosts + "]}}";
}

ServiceReply tokenReply(const std::string& token) {
    return ServiceReply().at("/org/app/token").forMethod("POST").withBody(R"({"access_token":")" + token +
                                                                          R"(","expires_in":3600})");
}

std::vector<std::string> authorizations(const RecordedRequest& request) {
    std::vector<std::string> lines;
    for (const auto& header : request.headers) {
        std::string lower;
        // The cast to unsigned char matters: std::tolower is undefined for negative char values.
        for (char c : header.first) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "authorization") lines.push_back(header.second);
    }
    return lines;
}

std::vector<RecordedRequest> restRequests(TestService& service) {
    std::vector<RecordedRequest> found;
    for (RecordedRequest& request : service.requests()) {
        // The token path must match exactly, while the server list is recognised by the start of
        // its path.
        if (request.url != "/org/app/token" && request.url.rfind("/kalvexo/", 0) != 0) found.push_back(request);
    }
    return found;
}

}  // namespace test
}  // namespace kalvexo
