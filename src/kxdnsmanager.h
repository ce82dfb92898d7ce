#ifndef KALVEXO_KXDNSMANAGER_H
#define KALVEXO_KXDNSMANAGER_H

#include <cstdint>
#include <string>

namespace kalvexo {

// The server-list manager. For now only its host record, which the locked host lists hold; the
// manager itself grows around it.
class KXDNSManager {
public:
    // Kind of a host, and the index of its list.
    enum KXHostType : int32_t {
        RESOLVER = 0,      // HTTP server-list service
        TCP_RESOLVER = 1,  // server list over TCP
        IM = 2,            // chat (Virlo) server
        REST = 3,
    };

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
};

}  // namespace kalvexo

#endif  // KALVEXO_KXDNSMANAGER_H
