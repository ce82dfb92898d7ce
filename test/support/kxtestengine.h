#ifndef KALVEXO_TEST_KXTESTENGINE_H
#define KALVEXO_TEST_KXTESTENGINE_H

// The parts every engine fixture of a user on the loopback services builds alike: the
// configuration and store under a temporary root, the session's shortened delays, the callback
// thread drained, the user's file read with the sqlite3 command line, and the HTTP service's
// server list, token answer and recorded requests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestservice.h"

namespace kalvexo {
namespace test {

// Configuration, paths, store and configuration manager of one user under root (application key
// "org#app"); configure adjusts the configuration before the manager reads it.
struct LoopbackStore {
    LoopbackStore(const std::string& root, const std::function<void(KXChatConfigs&)>& configure);
    ~LoopbackStore();
    LoopbackStore(const LoopbackStore&) = delete;
    LoopbackStore& operator=(const LoopbackStore&) = delete;

    // The sqlite3 command line on user's file; a read that meets a write of the store in
    // progress is tried again.
    std::string cliFor(const std::string& user, const std::string& sql) const;

    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
};

// Points the configuration straight at the loopback chat server on virloPort, without a server
// list; REST goes to restServer.
void useDirectChatServer(KXChatConfigs& configs, int virloPort, const std::string& restServer = "http://127.0.0.1:9");

// The session's login wait, receive wait and delay unit shortened for tests.
void shortenSessionDelays(KXSessionManager& session);

// Runs everything already posted to the session's callback thread, rounds times over (what those
// tasks post in turn).
void flushCallbackThread(KXSessionManager& session, int rounds = 1);

// The server list's path on the HTTP service.
inline std::string listPath() { return "/kalvexo/server.json"; }

// A REST host entry of the server list on a listener of the HTTP service.
std::string restHost(TestService& service, const std::string& listener = "main", const std::string& protocol = "http");

// A server list naming the loopback chat server on virloPort and the REST hosts.
std::string loopbackServerList(int virloPort, const std::vector<std::string>& restHosts);

// The service's answer to a token request.
ServiceReply tokenReply(const std::string& token);

// Every "Authorization" header line of a request.
std::vector<std::string> authorizations(const RecordedRequest& request);

// The requests other than the token's and the server list's, oldest first.
std::vector<RecordedRequest> restRequests(TestService& service);

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTENGINE_H
