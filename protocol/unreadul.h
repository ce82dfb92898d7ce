#ifndef KALVEXO_UNREADUL_H
#define KALVEXO_UNREADUL_H

#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// The unread request, also the keep-alive ping: no fields, an empty payload. Lives for one send.
class UnreadUL : public BaseNode {
public:
    UnreadUL();
    ~UnreadUL() override;

    std::string serialize2String() const;
    std::string toString() override;

private:
    std::unique_ptr<pb::CommUnreadUL> mRecord;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_UNREADUL_H
