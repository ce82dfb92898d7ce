#ifndef KALVEXO_NOTICE_H
#define KALVEXO_NOTICE_H

#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/jid.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// A server push naming a queue with new items. Lives for one handleNotice call on the receive
// thread.
class Notice : public BaseNode {
public:
    // Bytes that do not parse give a notice without queue.
    explicit Notice(const std::string& bytes);
    ~Notice() override;

    // The empty address when the notice has none.
    JID queue() const;
    const pb::CommNotice& pb() const { return *mRecord; }
    std::string toString() override;

private:
    std::unique_ptr<pb::CommNotice> mRecord;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_NOTICE_H
