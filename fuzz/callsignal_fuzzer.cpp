// Call and conference signalling as a peer (or the service) sends it: read into a call record,
// written again by the call manager's own sender for the record's op, read again. The second
// record must carry what the first one wrote, and writing it gives the same body, content and all.
// The first byte picks the form: even, the rest is the content JSON inside a media request (or a
// stream control, bit 1) of a call; odd, the rest is a whole conference body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "call/kxcallintermediate.h"
#include "call/kxcallmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "fuzz/fuzzsupport.h"
#include "protocol/conferencebody.h"
#include "protocol/generated/virlo.pb.h"
#include "runtime/kxpathutil.h"

namespace kalvexo {
namespace {

using Body = protocol::ConferenceBody;
using Record = KXCallIntermediate;

// The call manager with a transport that keeps what it sends instead of sending it.
struct Sender {
    std::shared_ptr<KXConfigManager> configManager;
    std::unique_ptr<KXCallManager> manager;
    std::vector<std::string> sent;  // serialised metas, in order

    Sender() {
        const std::string dir = fuzz::processTempDir();
        configManager = std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(dir, "", ""));
        configManager->updateChatConfigs(std::make_shared<KXChatConfigs>(dir, dir, "org#app", 7));
        configManager->loginInfo().setLoginUser("alice");
        manager = std::make_unique<KXCallManager>(nullptr, configManager);
        KXCallManager::Transport transport;
        transport.send = [this](const protocol::Conference& conference) {
            sent.push_back(conference.serialize2String());
        };
        transport.connected = [] { return true; };
        manager->setTransport(std::move(transport));
    }
};

// A received conference meta from bob carrying the body.
pb::Meta received(const std::string& body) {
    pb::Meta meta;
    meta.set_id(42);
    meta.mutable_from()->set_app_key("org#app");
    meta.mutable_from()->set_name("bob");
    meta.mutable_from()->set_domain("kalvexo.com");
    meta.mutable_to()->set_app_key("org#app");
    meta.mutable_to()->set_name("alice");
    meta.set_ns(pb::Meta_NameSpace_CONFERENCE);
    meta.set_payload(body);
    return meta;
}

// Writes the record as the call manager sends one of its op; the body of the last meta sent.
std::string write(Sender& sender, const std::shared_ptr<Record>& record) {
    // What every sent record has: its call and the party it goes to.
    if (record->mSessionId.empty()) record->mSessionId = "call-1";
    record->mRemoteName = "bob";
    sender.sent.clear();
    switch (record->mOp) {
        case Record::OP_PING:
            static_cast<void>(sender.manager->sendProbePing(record));
            break;
        case Record::OP_PONG:
            static_cast<void>(sender.manager->sendProbePong(record));
            break;
        case Record::OP_TERMINATE:
            static_cast<void>(sender.manager->sendTerminate(record));
            break;
        case Record::OP_STREAM_CONTROL: {
            const int32_t type =
                record->mControlType >= 0 && record->mControlType <= 3 ? record->mControlType : 0;
            static_cast<void>(sender.manager->sendUpdateControlTypeMeta(
                record, static_cast<kxcall::StreamControlType>(type)));
            break;
        }
        default:
            static_cast<void>(sender.manager->sendCallInfoMeta(record));
            break;
    }
    if (sender.sent.empty()) {
        fuzz::fail("the call manager sent nothing for op " + std::to_string(record->mOp));
    }
    pb::Meta meta;
    if (!meta.ParseFromString(sender.sent.back())) fuzz::fail("a sent meta does not parse");
    return meta.payload();
}

std::shared_ptr<Record> read(const std::string& body) {
    return std::make_shared<Record>(protocol::Conference(received(body)), "");
}

std::string describe(const Record& r) {
    std::string text = "op " + std::to_string(r.mOp) + " session '" + r.mSessionId + "' peer '" +
                       r.mPeerName + "' route " + std::to_string(r.mRouteFlag) + " '" + r.mRouteKey +
                       "' tsx '" + r.mTsxId + "' sdp '" + r.mSdp + "' cands";
    for (const std::string& candidate : r.mCandidates) text += " '" + candidate + "'";
    return text;
}

// What the writer carries for the record's op reads back as it was.
void sameAsWritten(const Record& written, const Record& again) {
    bool same = written.mSessionId == again.mSessionId && written.mRouteKey == again.mRouteKey &&
                written.mRouteFlag == again.mRouteFlag && written.mVersion == again.mVersion &&
                written.mCallVersion == again.mCallVersion && written.mConferenceId == again.mConferenceId &&
                written.mServerCallId == again.mServerCallId && written.mRtcId == again.mRtcId &&
                written.mTsxId == again.mTsxId && written.mCtx == again.mCtx && written.mExt == again.mExt;
    if (written.mOp >= 0) same = same && written.mOp == again.mOp;
    // A pong and a terminate name no peer.
    if (written.mOp != Record::OP_PONG && written.mOp != Record::OP_TERMINATE) {
        same = same && written.mPeerName == again.mPeerName;
    }
    if (written.mOp == Record::OP_TERMINATE) same = same && written.mEndReason == again.mEndReason;
    if (written.mOp >= 100 && written.mOp <= 201) {
        same = same && written.mSdp == again.mSdp && written.mRtcConfig == again.mRtcConfig;
        std::vector<std::string> candidates;
        for (const std::string& candidate : written.mCandidates) {
            if (!candidate.empty()) candidates.push_back(candidate);
        }
        same = same && candidates == again.mCandidates;
    }
    if (written.mOp == Record::OP_CALLER_INITIATE) {
        same = same && written.mRtKey == again.mRtKey && written.mPeer == again.mPeer;
        if (written.mRtFlag >= 0) same = same && written.mRtFlag == again.mRtFlag;
        if (written.mCallMode >= 0) same = same && written.mCallMode == again.mCallMode;
        if (written.mType >= 0) same = same && written.mType == again.mType;
    }
    if (written.mOp == Record::OP_STREAM_CONTROL) same = same && written.mControlType == again.mControlType;
    if (!same) {
        fuzz::fail("a written call record reads back otherwise:\n" + describe(written) + "\n" +
                   describe(again));
    }
}

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 1) return 0;
    static const bool quiet = (fuzz::quietLog(), true);
    static_cast<void>(quiet);
    static Sender sender;
    const std::string rest = fuzz::asText(data + 1, size - 1);
    std::string body;
    if (data[0] % 2 == 0) {
        Body wrapped((data[0] & 2) != 0 ? Body::STREAM_CONTROL : Body::MEDIA_REQUEST);
        wrapped.setSessionId("call-1");
        wrapped.setContent(rest);
        body = wrapped.serialize2String();
    } else {
        Body parsed;
        if (!parsed.parseFromString(rest)) return 0;
        body = rest;
    }

    const std::shared_ptr<Record> first = read(body);
    const std::string written = write(sender, first);
    const std::shared_ptr<Record> second = read(written);
    sameAsWritten(*first, *second);
    const std::string again = write(sender, second);
    if (again != written) {
        Body one;
        Body two;
        static_cast<void>(one.parseFromString(written));
        static_cast<void>(two.parseFromString(again));
        fuzz::fail("a call record is written otherwise the second time:\n" + one.toString() + "\n" +
                   two.toString());
    }
    return 0;
}
