#ifndef KALVEXO_TEST_KXMUCTESTUTIL_H
#define KALVEXO_TEST_KXMUCTESTUTIL_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/kxconfigmanager.h"
#include "muc/kxmuccreator.h"
#include "muc/kxmucmanager.h"
#include "runtime/kxtimeutil.h"
#include "support/kxtestengine.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"
#include "support/kxtesttransfers.h"

namespace kalvexo {
namespace test {

// The creator the group and chat-room managers will have: an id cache of weak pointers, so a
// live record is found again and an expired entry makes way for a new one.
class CachingCreator : public KXMucCreator {
public:
    std::shared_ptr<KXGroup> createGroupWithId(const std::string& groupId) override {
        return find<KXGroup>(mGroups, groupId);
    }
    std::shared_ptr<KXChatroom> createChatroomWithId(const std::string& chatroomId) override {
        return find<KXChatroom>(mChatrooms, chatroomId);
    }

private:
    template <typename T>
    std::shared_ptr<T> find(std::map<std::string, std::weak_ptr<T>>& cache, const std::string& id) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = cache.find(id);
        if (it != cache.end()) {
            if (std::shared_ptr<T> live = it->second.lock()) return live;
            cache.erase(it);
        }
        auto made = std::make_shared<T>(id);
        cache.emplace(id, made);
        return made;
    }

    std::mutex mMutex;
    std::map<std::string, std::weak_ptr<KXGroup>> mGroups;       // guarded by mMutex
    std::map<std::string, std::weak_ptr<KXChatroom>> mChatrooms;  // guarded by mMutex
};

// A logged-in user "alice" with a young token "cached" and the server list in a temporary work
// path, against the loopback HTTP service; the application key is "org#app".
class MucServiceTest : public HttpServiceTest {
protected:
    static constexpr int64_t kNow = 1800000000000;

    // A REST host of the list on a listener of the service.
    std::string host(const std::string& listener, const std::string& protocol = "http") const {
        return restHost(service(), listener, protocol);
    }
    static std::string hostAt(const std::string& ip, const std::string& port, const std::string& protocol) {
        return R"({"protocol":")" + protocol + R"(","ip":")" + ip + R"(","port":")" + port + R"("})";
    }
    void useList(const std::vector<std::string>& restHosts) {
        std::string hosts;
        for (const std::string& h : restHosts) hosts += (hosts.empty() ? "" : ",") + h;
        mWork.write("server.json", R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[)" + hosts + "]}}");
    }
    std::shared_ptr<KXConfigManager> start() {
        mConfigs = std::make_shared<KXChatConfigs>(mWork.path(), mWork.path(), "org#app", 0);
        mConfigs->setDnsURL(service().url("/kalvexo/server.json"));
        auto config = std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(mWork.path(), "", ""));
        config->init(mConfigs);
        config->setConfig("dns_time", std::to_string(KXTimeUtil::intTimestamp() + 3600000));
        config->setClock([] { return kNow; });
        config->setTimeouts({2, 2, 2});
        config->loginInfo().setLoginUser("alice");
        config->loginInfo().setLoginPassword("secret");
        config->loginInfo().setLoginToken("cached");
        config->loginInfo().setTokenTime(kNow);
        return config;
    }
    // A client over a new configuration whose list holds restHosts (default: the main listener).
    std::unique_ptr<KXMucManager> client(bool isChatroom, KXMucCreator* creator = nullptr,
                                         std::vector<std::string> restHosts = {}) {
        useList(restHosts.empty() ? std::vector<std::string>{host("main")} : restHosts);
        mConfig = start();
        auto manager = std::make_unique<KXMucManager>(mConfig, isChatroom, creator);
        manager->setRequestTimeout(5);
        return manager;
    }
    static ServiceReply tokenReply(const std::string& token) { return test::tokenReply(token); }
    // The requests other than the token's and the server list's, oldest first.
    static std::vector<RecordedRequest> restRequests() { return test::restRequests(service()); }
    static std::vector<std::string> authorizations(const RecordedRequest& request) {
        return test::authorizations(request);
    }

    TempDir mWork;
    std::shared_ptr<KXChatConfigs> mConfigs;
    std::shared_ptr<KXConfigManager> mConfig;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXMUCTESTUTIL_H
