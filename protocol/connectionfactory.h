#ifndef KALVEXO_CONNECTIONFACTORY_H
#define KALVEXO_CONNECTIONFACTORY_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/connectionbase.h"

namespace kalvexo {
namespace protocol {

// Makes the transport of a ConnectionType. Stateless apart from the default chat host, a
// process-wide setting guarded by its own lock (any thread may read or change it).
class ConnectionFactory {
public:
    static constexpr int32_t kDefaultChatPort = 5222;
    static constexpr const char* kDefaultChatHost = "localhost";

    // ConnectionTypeTCP: an unconnected TCP client for defaultChatHost() and port 5222, with no
    // handler. Null for any other type. The caller owns the result and sets the real server with
    // setServer before connecting.
    static std::unique_ptr<ConnectionBase> getConnection(int32_t type);

    static void setDefaultChatHost(const std::string& host);
    static std::string defaultChatHost();
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CONNECTIONFACTORY_H
