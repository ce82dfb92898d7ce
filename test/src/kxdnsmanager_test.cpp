/*
 * Checks how a host entry becomes a URL and that a KXVector keeps its hosts whole through erase,
 * move and copy. The address wins over the domain, a port of -1 is left out, and an empty or
 * unknown scheme turns into http.
 */
#include "kxdnsmanager.h"

#include <gtest/gtest.h>

#include "kxstl.h"

namespace kalvexo {
namespace {

using Host = KXDNSManager::Host;

TEST(KXDNSManagerHostTest, UrlForms) {
    struct Case {
        Host host;
        const char* url;
    } cases[] = {
        {Host("chat.example.test", "", 5222, ""), "http://chat.example.test:5222"},
        {Host("name", "127.0.0.1", -1, "HTTPS"), "HTTPS://127.0.0.1"},
        {Host("name", "", 443, "https"), "https://name:443"},
        {Host("", "", -1, "ftp"), "http://"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.host.toUrl(), c.url);
}

TEST(KXDNSManagerHostTest, LockedListCopiesAndMovesHosts) {
    KXVector<Host> hosts;
    hosts.push_back(Host("a", "10.0.0.1", 1, "http"));
    hosts.push_back(Host("b", "10.0.0.2", 2, "https"));
    hosts.push_back(Host("c", "10.0.0.3", 3, ""));
    hosts.erase(hosts.begin());  // closes the gap by move assignment
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].getAddress(), "10.0.0.2");
    EXPECT_EQ(hosts[1].domain, "c");

    KXVector<Host> moved(std::move(hosts));
    EXPECT_TRUE(hosts.empty());
    hosts.push_back(moved[1]);
    EXPECT_EQ(hosts[0].getPort(), 3);
    // Emptying the source shows that the element pushed back before is a copy of its own.
    moved.clear();
    EXPECT_EQ(hosts[0].domain, "c");
}

}  // namespace
}  // namespace kalvexo
