// One exchange or body record as a peer sends it: the first byte picks the kind, the rest is the
// record's bytes. Each is parsed, shown in full (bodies decoded by namespace), and what parsed is
// written again and parsed back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "protocol/conferencebody.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/meta.h"
#include "protocol/mucbody.h"
#include "protocol/notice.h"
#include "protocol/provision.h"
#include "protocol/rosterbody.h"
#include "protocol/statisticsbody.h"
#include "protocol/syncdl.h"
#include "protocol/syncul.h"
#include "protocol/unreaddl.h"
#include "protocol/virlo.h"

namespace kalvexo {
namespace {

using namespace protocol;

// A body kind: parse, show, and a record written from a parsed body parses again.
template <typename Body>
void body(const std::string& bytes) {
    Body first;
    if (!first.parseFromString(bytes)) return;
    first.toString();
    const std::string written = first.serialize2String();
    Body second;
    if (!second.parseFromString(written)) fuzz::fail("a written body does not parse again");
    second.toString();
}

void metas(const std::string& bytes) {
    pb::Meta record;
    if (!record.ParseFromString(bytes)) return;
    Meta(record).toString();
    Message(record).toString();
    MUCMeta(record).toString();
    RosterMeta(record).toString();
    Conference(record).toString();
    Statistics(record).toString();
    SyncUL(record).toString();
    SyncDL(record).toString();
}

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    using namespace kalvexo::protocol;
    if (size < 1) return 0;
    const std::string bytes = fuzz::asText(data + 1, size - 1);
    switch (data[0] % 12) {
        case 0: {
            SyncDL exchange(bytes);
            exchange.toString();
            for (int32_t i = 0; i < exchange.metaSize(); ++i) Meta(exchange.meta(i)).toString();
            break;
        }
        case 1:
            UnreadDL(bytes).toString();
            break;
        case 2:
            Notice(bytes).toString();
            break;
        case 3:
            Provision(bytes).toString();
            break;
        case 4:
            Virlo(bytes).toString();
            break;
        case 5:
            metas(bytes);
            break;
        case 6:
            body<MessageBody>(bytes);
            break;
        case 7:
            body<MUCBody>(bytes);
            break;
        case 8:
            body<RosterBody>(bytes);
            break;
        case 9:
            body<ConferenceBody>(bytes);
            break;
        case 10:
            body<StatisticsBody>(bytes);
            MessageBodyContent(bytes).toString();
            break;
        case 11:
            // The conference content is JSON from a peer.
            ConferenceBody::maskedContent(bytes);
            break;
    }
    return 0;
}
