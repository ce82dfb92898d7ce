#ifndef KALVEXO_STATUS_H
#define KALVEXO_STATUS_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// The result status of a login, sync or unread reply: an owned copy of the schema status.
// Built and read on the receive thread while its reply is handled; no lock.
class Status : public BaseNode {
public:
    // One server to move to. A plain value.
    class RedirectInfo {
    public:
        RedirectInfo(const std::string& host, uint32_t port) : host(host), port(port) {}
        virtual ~RedirectInfo() = default;

        std::string host;
        uint32_t port;
    };

    explicit Status(const pb::Status& status);
    ~Status() override;

    // The error code, or -1 when the status carries none (which is not OK).
    int32_t statusCode() const;
    const std::string& reason() const;
    int32_t redirectInfoSize() const;
    // Host "" and port 4294967295 for an index out of range, and for the parts an entry lacks.
    RedirectInfo redirectInfo(int32_t index) const;
    // A new copy of the schema status.
    std::unique_ptr<pb::Status> clone() const;
    const pb::Status& pb() const { return *mStatus; }

    // { error_code : 5, reason : moved, redirect_info : [ { host : h1, port : 443 } ] }
    std::string toString() override;

private:
    std::unique_ptr<pb::Status> mStatus;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_STATUS_H
