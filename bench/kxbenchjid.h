#ifndef KALVEXO_BENCH_KXBENCHJID_H
#define KALVEXO_BENCH_KXBENCHJID_H

// The wire address of a user of the loopback chat server, as the benchmarks' frames carry it.

#include <string>

#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace bench {

// Owned by the caller (meant for set_allocated_*).
inline pb::JID* jidOf(const std::string& name) {
    auto* jid = new pb::JID;
    jid->set_app_key("org#app");
    jid->set_name(name);
    jid->set_domain("kalvexo.com");
    jid->set_client_resource("r1");
    return jid;
}

}  // namespace bench
}  // namespace kalvexo

#endif  // KALVEXO_BENCH_KXBENCHJID_H
