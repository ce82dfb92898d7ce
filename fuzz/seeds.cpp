// Writes every target's seed corpus, made by the engine's own writers where it has them:
//   kalvexo_fuzz_seeds OUTDIR   ->   OUTDIR/<target>/seed-NNN
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call/kxcallintermediate.h"
#include "call/kxcallsessionmetastatistics.h"
#include "chat/kxchatmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxchatprivateconfigs.h"
#include "config/kxconfigmanager.h"
#include "fuzz/fuzzsupport.h"
#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessageencoder.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "protocol/conferencebody.h"
#include "protocol/generated/conferencebody.pb.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/mucbody.pb.h"
#include "protocol/generated/rosterbody.pb.h"
#include "protocol/generated/statisticsbody.pb.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/message.h"
#include "protocol/provision.h"
#include "protocol/virlo.h"
#include "protocol/zlibcompressor.h"
#include "runtime/kxjsonstring.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {
namespace {

namespace fs = std::filesystem;

// Writes the seeds of one target into its own directory under the output root. Numbering starts at
// 0 in each object, so a target gets a single Corpus: a second one for the same name would produce
// the same file names again.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : mDir(root / target) {
        // Makes the missing parents too and accepts a directory that is already there. This
        // overload throws when it cannot create one, and nothing in this program catches it, so
        // the run ends there.
        fs::create_directories(mDir);
    }
    void add(const std::string& bytes) {
        char name[32];
        // The count is used and then raised, so the first seed is seed-000. Three digits is a
        // minimum width: the 1001st seed would be named seed-1000, which still fits the buffer.
        std::snprintf(name, sizeof name, "seed-%03d", mCount++);
        fuzz::writeFile((mDir / name).string(), bytes);
    }
    // With the selector byte the target reads first.
    void add(int selector, const std::string& bytes) { add(std::string(1, static_cast<char>(selector)) + bytes); }

private:
    fs::path mDir;
    int mCount = 0;
};

// Fills the address in place, with the same app key and domain for every name. The client resource
// stays unset; a caller that needs one sets it afterwards, as roamingSeeds does.
void setJid(pb::JID* jid, const std::string& name) {
    jid->set_app_key("org#app");
    jid->set_name(name);
    jid->set_domain("chat.example.test");
}

// One body record of each namespace, as payloads of metas.
std::vector<pb::Meta> sampleMetas() {
    std::vector<pb::Meta> metas;
    // Appends one record from alice to bob with the given namespace and payload. The id is taken
    // from the list's size before the append, so the five records get ids 1000 to 1004 in the
    // order of the calls below.
    const auto meta = [&](pb::Meta_NameSpace ns, const std::string& payload) {
        pb::Meta m;
        m.set_id(1000 + metas.size());
        setJid(m.mutable_from(), "alice");
        setJid(m.mutable_to(), "bob");
        m.set_timestamp(1767225600000ULL);
        m.set_ns(ns);
        m.set_payload(payload);
        metas.push_back(m);
    };

    pb::MessageBody message;
    message.set_type(pb::MessageBody_Type_CHAT);
    setJid(message.mutable_from(), "alice");
    setJid(message.mutable_to(), "bob");
    auto* text = message.add_contents();
    text->set_type(pb::MessageBody_Content_Type_TEXT);
    text->set_text("hello");
    auto* location = message.add_contents();
    location->set_type(pb::MessageBody_Content_Type_LOCATION);
    location->set_latitude(39.9);
    location->set_longitude(116.4);
    location->set_address("a street");
    auto* image = message.add_contents();
    image->set_type(pb::MessageBody_Content_Type_IMAGE);
    image->set_remotepath("https://files.example.test/i");
    image->mutable_size()->set_width(640);
    image->mutable_size()->set_height(480);
    auto* command = message.add_contents();
    command->set_type(pb::MessageBody_Content_Type_COMMAND);
    command->set_action("refresh");
    auto* param = command->add_params();
    param->set_key("p");
    param->set_type(pb::KeyValue_ValueType_STRING);
    param->set_string_value("v");
    // One extension for each type number from 1 to 8, with the value put in the field that fits
    // the type: 5 is a float, 6 a double, 7 and 8 strings, and the rest share the varint field.
    // Kind 3, for example, becomes key k3 with the varint -5000000000.
    for (int kind = 1; kind <= 8; ++kind) {
        auto* ext = message.add_ext();
        ext->set_key("k" + std::to_string(kind));
        ext->set_type(static_cast<pb::KeyValue_ValueType>(kind));
        if (kind == 5) {
            ext->set_float_value(0.1f);
        } else if (kind == 6) {
            // This is the double that 0.1 + 0.2 gives. It needs 17 significant digits in text, so
            // printing it with fewer reads back as another number.
            ext->set_double_value(0.30000000000000004);
        } else if (kind >= 7) {
            // Kind 8 carries a JSON document as its string, kind 7 plain text.
            ext->set_string_value(kind == 8 ? "{\"a\":[1,2.5]}" : "text");
        } else {
            // Below the range of a 32-bit integer, so a reader that narrows it gets a different
            // value.
            ext->set_varint_value(-5000000000LL);
        }
    }
    message.mutable_msg_config()->set_allow_group_ack(true);
    meta(pb::Meta_NameSpace_CHAT, message.SerializeAsString());

    pb::MUCBody muc;
    setJid(muc.mutable_muc_id(), "group1");
    muc.set_operation(static_cast<pb::MUCBody_Operation>(1));
    setJid(muc.mutable_from(), "alice");
    setJid(muc.add_to(), "bob");
    muc.mutable_setting()->set_name("team");
    muc.mutable_setting()->set_max_users(200);
    muc.set_reason("why");
    meta(pb::Meta_NameSpace_MUC, muc.SerializeAsString());

    pb::RosterBody roster;
    roster.set_operation(static_cast<pb::RosterBody_Operation>(1));
    setJid(roster.mutable_from(), "alice");
    setJid(roster.add_to(), "bob");
    roster.set_reason("hi");
    roster.set_roster_ver("3");
    meta(pb::Meta_NameSpace_ROSTER, roster.SerializeAsString());

    pb::ConferenceBody conference;
    conference.set_session_id("s1");
    conference.set_operation(static_cast<pb::ConferenceBody_Operation>(1));
    conference.set_conference_id("c1");
    // The content is itself JSON text inside the protobuf string, with an integer, an exponent
    // number and a list holding true and null, so both layers have something to parse.
    conference.set_content("{\"ticket\":\"secret\",\"n\":12,\"d\":1.5e-3,\"list\":[true,null]}");
    conference.set_peer_name("bob");
    meta(pb::Meta_NameSpace_CONFERENCE, conference.SerializeAsString());

    pb::StatisticsBody statistics;
    statistics.set_operation(static_cast<pb::StatisticsBody_Operation>(1));
    statistics.set_version("1.0");
    statistics.set_im_time(12);
    statistics.set_location("here");
    meta(pb::Meta_NameSpace_STATISTIC, statistics.SerializeAsString());
    return metas;
}

// Writes one seed per frame mode. Each is a whole stream of five frames, built with the cipher and
// compression that the fuzz support code assigns to that mode, so a change of the modes there
// carries over to the seeds.
void frameSeeds(const fs::path& root, const std::vector<pb::Meta>& metas) {
    Corpus corpus(root, "frame_fuzzer");
    for (int mode = 0; mode < fuzz::kFrameModes; ++mode) {
        const protocol::EncryptType cipher = fuzz::frameCipher(mode);
        std::unique_ptr<fuzz::FixedKeyCipher> crypto;
        // Stays null in a mode without encryption, and the frame lambda then passes that null on
        // as the cipher argument.
        if (cipher != protocol::ENCRYPT_NONE) crypto = std::make_unique<fuzz::FixedKeyCipher>(cipher);
        protocol::CompressionZlib zlib;
        const bool compress = fuzz::frameCompressed(mode);
        // Serializes one command and payload as the current mode asks. It borrows the zlib object
        // and the cipher by reference, both of which live for one turn of the loop.
        const auto frame = [&](protocol::Virlo::Command command, const std::string& payload) {
            protocol::Virlo virlo(command, payload,
                                  compress ? protocol::Provision::COMPRESS_ZLIB : protocol::Provision::COMPRESS_NONE);
            // The login frame goes out unencrypted in every mode: its encrypt type is none and it
            // gets no cipher. Compression still applies to it. The type and the cipher argument
            // have to change together, or the frame would announce one thing and contain another.
            const bool login = command == protocol::Virlo::PROVISION;
            virlo.setEncryptType(login ? protocol::ENCRYPT_NONE : cipher);
            return virlo.serialize2String(compress ? &zlib : nullptr, login ? nullptr : crypto.get());
        };

        pb::Provision reply;
        reply.set_resource("desk");
        reply.mutable_status()->set_error_code(pb::Status_ErrorCode_OK);
        pb::CommUnreadDL unread;
        auto* queue = unread.add_unread();
        setJid(queue->mutable_queue(), "inbox");
        queue->set_n(3);
        pb::CommSyncDL sync;
        sync.set_meta_id(77);
        sync.set_next_key(9);
        setJid(sync.mutable_queue(), "inbox");
        // The records of all five namespaces travel in a single sync, so one seed reaches each
        // kind of body behind the framing, compression and encryption.
        for (const auto& meta : metas) *sync.add_metas() = meta;
        pb::CommNotice notice;
        setJid(notice.mutable_queue(), "inbox");

        // The login reply leads the stream, as the frames after it may be encrypted. The last
        // frame is an UNREAD with an empty payload, the case of a frame that has nothing to parse.
        const std::string stream = frame(protocol::Virlo::PROVISION, reply.SerializeAsString()) +
                                   frame(protocol::Virlo::UNREAD, unread.SerializeAsString()) +
                                   frame(protocol::Virlo::SYNC, sync.SerializeAsString()) +
                                   frame(protocol::Virlo::NOTICE, notice.SerializeAsString()) +
                                   frame(protocol::Virlo::UNREAD, "");
        // The mode is the first byte and 0x11 the second, ahead of the frames: mode 3 gives the
        // bytes 03 11 and then the stream.
        corpus.add(std::string(1, static_cast<char>(mode)) + std::string(1, '\x11') + stream);
    }
}

// Writes bare protobuf records, without the framing of frameSeeds, under selectors 0 to 11. The
// selector tells the target which parser gets the bytes, so these numbers have to stay in step
// with the target's own switch.
void exchangeSeeds(const fs::path& root, const std::vector<pb::Meta>& metas) {
    Corpus corpus(root, "exchange_fuzzer");
    pb::CommSyncDL sync;
    for (const auto& meta : metas) *sync.add_metas() = meta;
    corpus.add(0, sync.SerializeAsString());
    pb::CommUnreadDL unread;
    setJid(unread.add_unread()->mutable_queue(), "inbox");
    unread.mutable_status()->set_error_code(pb::Status_ErrorCode_OK);
    corpus.add(1, unread.SerializeAsString());
    pb::CommNotice notice;
    setJid(notice.mutable_queue(), "inbox");
    corpus.add(2, notice.SerializeAsString());
    pb::Provision reply;
    reply.set_resource("desk");
    // This reply sends the client to another host and port, where the one in frameSeeds reports
    // OK.
    auto* redirect = reply.mutable_status()->add_redirect_info();
    redirect->set_host("127.0.0.1");
    redirect->set_port(6717);
    corpus.add(3, reply.SerializeAsString());
    // Neither compressed nor encrypted, so the bytes left after the cut below are the plain
    // record.
    protocol::Virlo frame(protocol::Virlo::SYNC, sync.SerializeAsString(), protocol::Provision::COMPRESS_NONE);
    const std::string framed = frame.serialize2String(nullptr, nullptr);
    corpus.add(4, framed.substr(4));  // the record without its length prefix
    // Each record is added twice: whole under selector 5, then its payload alone under the
    // selector of its namespace. The five records thus give ten seeds, seed-005 to seed-014.
    for (const auto& meta : metas) {
        corpus.add(5, meta.SerializeAsString());
        // Statistics take the final branch. So would any namespace added to sampleMetas without a
        // branch here, and its payload would then go to the statistics selector.
        const int kind = meta.ns() == pb::Meta_NameSpace_CHAT         ? 6
                         : meta.ns() == pb::Meta_NameSpace_MUC        ? 7
                         : meta.ns() == pb::Meta_NameSpace_ROSTER     ? 8
                         : meta.ns() == pb::Meta_NameSpace_CONFERENCE ? 9
                                                                      : 10;
        corpus.add(kind, meta.payload());
    }
    corpus.add(11, "{\"ticket\":\"t\",\"admtok\":\"a\",\"password\":\"p\",\"n\":[1,-2,3.5e10],\"o\":{\"x\":null}}");
}

// Builds a group message holding the given bodies in their order. The id, the sender and the
// receiver are the same in every message, so the stored seeds differ in their bodies and
// attributes.
std::shared_ptr<KXMessage> message(const std::vector<std::shared_ptr<KXMessageBody>>& bodies) {
    auto result = std::make_shared<KXMessage>("id", KXMessage::GROUP);
    result->setFrom("alice");
    result->setTo("bob");
    for (const auto& body : bodies) result->addBody(body);
    return result;
}

void storedMessageSeeds(const fs::path& root) {
    Corpus corpus(root, "storedmessage_fuzzer");
    auto command = std::make_shared<KXCmdMessageBody>("refresh");
    command->setParams({{"a", "1"}, {"b", "2"}});
    auto file = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
    file->setRemotePath("https://h/f");
    file->setDisplayName("report.pdf");
    file->setFileLength(2048);
    file->setLocalPath("/data/report.pdf");
    auto image = std::make_shared<KXImageMessageBody>();
    image->setRemotePath("u");
    image->setSize(KXImageMessageBody::Size(640.0, 480.0));
    image->setThumbnailSize(KXImageMessageBody::Size(64.0, 48.0));
    auto video = std::make_shared<KXVideoMessageBody>();
    video->setDuration(12);
    video->setThumbnailRemotePath("tu");
    const std::vector<std::shared_ptr<KXMessageBody>> bodies = {
        std::make_shared<KXTextMessageBody>("hello \"you\""),
        std::make_shared<KXLocationMessageBody>(10.5, 20.25, "Main St 1"),
        command,
        file,
        image,
        video,
        std::make_shared<KXVoiceMessageBody>("/v.amr", 7),
    };
    // Seven messages with one body each, so that a mutation of one kind of body does not have to
    // get past the others. These seeds have no selector byte: the whole input is the JSON text.
    for (const auto& body : bodies) corpus.add(KXMessageEncoder::encodeToJson(*message({body}), true));
    auto all = message(bodies);
    // One attribute for each value type. 3000000000 is above the signed 32-bit maximum of
    // 2147483647 but fits unsigned, -5000000000 needs 64 bits, and 0.1 + 0.2 needs 17 digits to
    // survive as text.
    all->setAttribute("n", 3);
    all->setAttribute("u", 3000000000u);
    all->setAttribute("l", -5000000000ll);
    all->setAttribute("d", 0.1 + 0.2);
    all->setAttribute("b", true);
    // The std::string is spelled out because a bare literal is a pointer, and overload resolution
    // prefers turning a pointer into bool over building a std::string.
    all->setAttribute("s", std::string("text"));
    all->setAttribute("j", KXJsonString("{\"k\":[1,2]}"));
    // The same message is encoded with the flag both ways, which makes this function's eighth and
    // ninth seeds.
    corpus.add(KXMessageEncoder::encodeToJson(*all, true));
    corpus.add(KXMessageEncoder::encodeToJson(*all, false));
}

// A server list whose hosts come in several shapes: with domain and ip, with one of the two,
// without a port, and as an empty object. Most numbers are quoted strings while valid_before is a
// bare one, and one protocol is in capitals. It has to stay valid JSON, as serverListSeeds also
// embeds it in another document.
const char* const kServerList = R"({
  "deploy_name": "east", "gcm_enabled": "true", "file_version": "7", "valid_before": 123,
  "tcp_resolver": {"hosts": [{"domain": "t.example.test", "ip": "10.1.0.1", "port": "3030", "protocol": "https"}]},
  "resolver": {"hosts": [{"domain": "r1.example.test", "port": "80", "protocol": "http"}, {"ip": "10.2.0.3", "protocol": "HTTPS"}]},
  "rest": {"hosts": [{"domain": "a.example.test", "port": "443", "protocol": "https"}]},
  "virlo-im": {"hosts": [{"domain": "c1.example.test", "ip": "10.3.0.1", "port": "6717", "protocol": "tcp"}, {}]},
  "serving_config": {"serving_type": "1", "delay_seconds": "30", "idle_seconds": "60"},
  "heartbeat_time": {
    "mobile_heartbeat": {"default_interval": "1000", "min_interval": "2000", "max_interval": "3000"},
    "wifi_heartbeat": {"default_interval": "4000", "min_interval": "5000", "max_interval": "6000"}},
  "ext_config": {"gd_discover_key": "disc", "gd_location_key": "loc"}
})";

// A JSON string holding text.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // A quote or backslash gets a backslash in front and is then appended below. A line break
        // becomes the two characters \n and skips that append, since JSON allows no raw line break
        // in a string. Other control characters pass through as they are, so the text must not
        // contain any; the server list has only line breaks.
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void serverListSeeds(const fs::path& root) {
    Corpus corpus(root, "serverlist_fuzzer");
    corpus.add(0, kServerList);
    corpus.add(0, R"({"virlo-im": {"hosts": []}})");
    // The same list as the string body of a wrapping reply, so the reader has to unescape it and
    // parse a second time. The two closing braces end the payload and the reply.
    corpus.add(1, std::string(R"({"cmd":"dns","status":200,"payload":{"type":"json","body":)") + quoted(kServerList) +
                      "}}");
}

// Group and chat-room replies as the server writes them (the engine has no writer of its own).
void mucReplySeeds(const fs::path& root) {
    // Selectors 0 to 10 each get a reply of the shape their reader expects. Longer replies are
    // split into adjacent raw literals, which the compiler joins with nothing between them, so
    // each comma has to stand inside a piece.
    Corpus corpus(root, "mucreply_fuzzer");
    corpus.add(0, R"({"data":[{"id":"g1","name":"team","owner":"olga","description":"about","shieldgroup":true,)"
                  R"("affiliations_count":7,"permission":"owner","public":true,"membersonly":true,"maxusers":300,)"
                  R"("allowinvites":false,"invite_need_confirm":true,"custom":"c","affiliations":[{"owner":"olga"},)"
                  R"({"member":"m2"}]}]})");
    corpus.add(1, R"({"data":[{"member":"m2"},{"owner":"o"}],"cursor":"next"})");
    corpus.add(2, R"({"data":["b2","b3"]})");
    // The second expiry is the largest unsigned 64-bit number, which does not fit a signed 64-bit
    // integer.
    corpus.add(3, R"({"data":[{"user":"u2","expire":1700000000000},{"user":"u8","expire":18446744073709551615}]})");
    corpus.add(4, R"({"data":{"announcement":"read this"}})");
    corpus.add(5, R"({"data":[{"admin":"a1"},{"owner":"o"}]})");
    corpus.add(6, R"({"data":{"groupname":true,"description":true,"custom":true}})");
    corpus.add(7, R"({"data":[{"id":"g1","name":"n","owner":"o","roles":[{"admin":"b"}],"public":true}],"count":12})");
    // The selector byte is 0x88: bit 7 is set on top of selector 8. It is the one seed here that
    // sets that bit.
    corpus.add(0x80 | 8, R"({"data":[{"id":"r1","name":"room","owner":"ro"}],"cursor":"c2"})");
    corpus.add(9, R"({"error":"illegal_argument","error_description":"Exceed service limit"})");
    corpus.add(10, R"({"error":"forbidden","error_description":"no"})");
}

// Lets a real configuration manager write config.json in a temporary directory and uses that
// file's bytes as a seed, so the seed follows the writer's format. The manager gets no database.
// The target reads no selector, so the input is the file's text alone.
void configSeeds(const fs::path& root) {
    Corpus corpus(root, "config_fuzzer");
    const std::string dir = fuzz::processTempDir() + "/config-seeds";
    fs::create_directories(dir);
    KXConfigManager manager(nullptr, std::make_shared<KXPathUtil>(dir, "", ""));
    manager.init(std::make_shared<KXChatConfigs>(dir, dir, "org#app", 0));
    // Main has quieted the log already, but init points it at the work path, so it is quieted
    // again here.
    fuzz::quietLog();
    // Holds quotes, which the writer has to escape, and a two-byte UTF-8 character.
    manager.setConfig("s", std::string("text \"q\" \xC3\xA9"));
    manager.setConfig("i", 42);
    manager.setConfig("b", true);
    manager.setConfig("d", 0.1 + 0.2);
    // The smallest positive double, a subnormal: a reader that treats underflow as an error or
    // rounds it to zero loses the value.
    manager.setConfig("tiny", 5e-324);
    manager.setConfig("big", 3000000000LL);
    manager.setConfig("dns_time", std::string("-1"));
    // The read below takes whatever lies in the directory, so a failed save has to stop the run
    // before a wrong or empty file becomes a seed.
    if (!manager.saveConfigs()) fuzz::fail("cannot save config.json");
    corpus.add(fuzz::readFile(dir + "/config.json"));
    // Adds what the setters above do not produce: null, an object, an array, an integer at the
    // unsigned 64-bit maximum and a number with an exponent.
    corpus.add(R"({"n":null, "o":{"x":1}, "a":[1], "huge":18446744073709551615, "e":1e3})");
}

// Call signalling as the call manager writes it: each op's content, and whole bodies filled as its
// senders fill them; then replies of the service in the forms it answers with.
void callSignalSeeds(const fs::path& root) {
    Corpus corpus(root, "callsignal_fuzzer");
    using Record = KXCallIntermediate;
    using Body = protocol::ConferenceBody;
    // One function per op, each setting just the op and the fields that go with it. The loop below
    // turns each into two seeds, so a new op needs one more entry here and, if it is not a media
    // request, a look at the conditions in the loop.
    const std::vector<std::function<void(Record&)>> fills = {
        [](Record& r) {
            r.mOp = Record::OP_CONFIG;
            r.mType = 1;
            r.mRemoteName = "bob";
            r.mIsRecord = true;
        },
        [](Record& r) {
            r.mOp = Record::OP_ADMIN;
            r.mAdminToken = "adm";
        },
        [](Record& r) {
            r.mOp = Record::OP_TICKET;
            r.mConferenceId = "c1";
            r.mIsCreate = true;
            r.mPassword = "pw";
        },
        [](Record& r) {
            r.mOp = Record::OP_PING;
            r.mServerCallId = "srv-1";
        },
        [](Record& r) {
            r.mOp = Record::OP_PONG;
            r.mServerCallId = "srv-1";
        },
        [](Record& r) {
            r.mOp = Record::OP_CALLER_INITIATE;
            r.mRtFlag = 1;
            r.mRtKey = "rk";
            r.mPeer = "media-7";
            r.mCallMode = 0;
            r.mType = 1;
            // An ordinary literal, so these are real line breaks in the record, which getContent
            // has to escape. In the raw literals further down, \r\n is already the JSON escape.
            r.mSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n";
            r.mCandidates = {"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"};
            r.mRtcConfig = "{\"iceServers\":[]}";
        },
        [](Record& r) {
            r.mOp = Record::OP_CALLEE_INITIATE;
            r.mSdp = "v=0\r\n";
            r.mCtx = "{\"a\":1}";
        },
        [](Record& r) {
            r.mOp = Record::OP_CANDIDATES;
            r.mCandidates = {"c1", "c2"};
        },
        [](Record& r) {
            r.mOp = Record::OP_ANSWER;
            r.mSdp = "v=0\r\n";
            r.mRtcId = "rtc-1";
        },
        [](Record& r) {
            r.mOp = Record::OP_TERMINATE;
            // The statistics object has to be created before the lines below write through the
            // pointer.
            r.mMetaStatistics = std::make_shared<KXCallSessionMetaStatistics>(1, true);
            r.mMetaStatistics->mStatus = 170;
            r.mMetaStatistics->mLength = 65;
            r.mMetaStatistics->mNetType = "wifi";
            r.mMetaStatistics->mRtcReport = "{\"rtt\":12}";
        },
        [](Record& r) {
            r.mOp = Record::OP_INVITE;
            r.mConferenceId = "c1";
            r.mRtFlag = 0;
            r.mPassword = "pw";
            r.mExt = "e";
        },
        [](Record& r) {
            r.mOp = Record::OP_STREAM_CONTROL;
            r.mControlType = 2;
        },
    };
    for (const auto& fill : fills) {
        // A new record for every op, so no field set by one fill shows up in the next one's
        // content. The transaction id is common to all and is set before the fill runs.
        Record record(-1);
        record.mTsxId = "1767225600000-7";
        fill(record);
        const std::string content = record.getContent();
        // The content alone goes to selector 2 for stream control and to 0 for the other ops; the
        // body around it goes to selector 1 below. The twelve fills make seed-000 to seed-023.
        corpus.add(record.mOp == Record::OP_STREAM_CONTROL ? 2 : 0, content);
        Body body(record.mOp == Record::OP_STREAM_CONTROL ? Body::STREAM_CONTROL : Body::MEDIA_REQUEST);
        body.setSessionId("1767225600000-1");
        body.setPeerName("bob");
        body.setRouteKey("rk");
        body.setRouteFlag(1);
        body.setType(record.mType);
        // An end reason belongs to a terminate and a control type to a stream control, so the
        // other bodies leave both unset.
        if (record.mOp == Record::OP_TERMINATE) body.setEndReason(Body::BUSY);
        if (record.mOp == Record::OP_STREAM_CONTROL) body.setControlType(Body::PAUSE_VIDEO);
        body.setContent(content);
        corpus.add(1, body.serialize2String());
    }
    // The service's answers: a call configuration, a ticket (with and without an op), a candidate
    // as an object, an offer whose sdp is an object, a result code.
    corpus.add(
        0,
        R"({"op":0,"tsxId":"t1","sessId":"s1","rtcCfg":"{\"iceServers\":[{\"urls\":\"stun:127.0.0.1\"}]}",)"
        R"("rtcCfg2":"x","rtKey":"k","rtFlag":1,"peer":"media-1","nonce":"n","push":1,"rec":0,"ans":0})");
    corpus.add(0, R"({"op":3,"tsxId":"t2","ticket":"tk-1","confrId":"c1","password":"pw","admtok":"adm"})");
    // Without an op the reader has to tell the kind of reply from its other fields. The route key
    // and flag appear twice with different values, at the top and inside confr.
    corpus.add(0, R"({"tsxId":"t3","ticket":"tk-2","password":"pw","online":1,"rtKey":"k","rtFlag":2,)"
                  R"("confr":{"confrId":"c9","rtKey":"k2","rtFlag":0,"peer":"media-2"}})");
    // The candidate list mixes an object, a plain string and an empty string.
    corpus.add(0,
               R"({"op":105,"tsxId":"t4","cands":[{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host",)"
               R"("sdpMLineIndex":0,"sdpMid":"0"},"c2",""]})");
    // Here cands is a single string instead of a list, next to the sdp given as an object.
    corpus.add(
        0,
        R"({"op":102,"tsxId":"t5","sdp":{"type":"offer","sdp":"v=0\r\n"},"cands":"c1","type":0,"cmode":0})");
    corpus.add(0, R"({"op":0,"tsxId":"t6","result":-708})");
}

// Contact and push replies as the service answers them.
void contactReplySeeds(const fs::path& root) {
    Corpus corpus(root, "contactreply_fuzzer");
    corpus.add(0, R"({"action":"get","data":{"version":"4","roster":["bob","carol","dave"]},)"
                  R"("timestamp":1767225600000})");
    // The shift binds tighter than the or, so the byte is 4: selector 0 in the low two bits and 1
    // in the bits above them.
    corpus.add(0 | 1 << 2, R"({"data":{"version":"3","roster":["bob"]}})");  // the version the store holds
    corpus.add(0, R"({"data":{"version":"","roster":[]}})");
    corpus.add(1, R"({"action":"get","data":["spammer","troll"],"count":2})");
    // The quiet period starts at 22 and ends at 7, so the start is above the end and the range
    // wraps round. The next seed covers the limits 0 and 24.
    corpus.add(2,
               R"({"action":"get","entities":[{"uuid":"u1","type":"user","username":"alice","nickname":"Al",)"
               R"("notification_display_style":1,"notification_no_disturbing":true,)"
               R"("notification_no_disturbing_start":22,"notification_no_disturbing_end":7,)"
               R"("notification_ignore_g1":true,"notification_ignore_g2":false,)"
               R"("pushInfo":[{"device_token":"tok-secret","notifier_name":"n1"}]}]})");
    corpus.add(2, R"({"entities":[{"notification_no_disturbing":true,"notification_no_disturbing_start":0,)"
                  R"("notification_no_disturbing_end":24}]})");
    // The spaces around the colon and the escaped quote in the value are valid JSON, but code that
    // finds the token by matching text has to cope with both.
    corpus.add(2, R"({"entities":[{"notification_no_disturbing":false,"device_token" : "t\"ok"}]})");
    corpus.add(
        3,
        R"({"error":"duplicate_unique_property_exists","error_description":"Entity device already exists"})");
    corpus.add(3, R"({"error":"illegal_argument"})");
}

// The login's and the attachments' REST replies as the service answers them.
void restReplySeeds(const fs::path& root) {
    // The target takes the first byte modulo 5, so selectors 0 to 4 name its five readers
    // directly. Accepted and refused replies both matter: for the token, for instance, the target
    // checks that a refused one leaves the caller's string as it was.
    Corpus corpus(root, "restreply_fuzzer");
    corpus.add(
        0,
        R"({"access_token":"YWMtc2VjcmV0","expires_in":3600,"user":{"username":"alice","activated":true}})");
    corpus.add(0, R"({"error":"invalid_grant","error_description":"user not activated"})");
    // The \n sequences stay JSON escapes because the literals are raw, and the key's text
    // continues across the two pieces.
    corpus.add(1, R"({"data":{"public_key":"-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK\n)"
                  R"(-----END PUBLIC KEY-----\n","app_security_enabled":true}})");
    corpus.add(1, R"({"data":{"app_security_enabled":false}})");
    // A complete device, one with just its resource, and the number 7, which is no object. The
    // target fails if the reader returns an entry without a record.
    corpus.add(
        2, R"({"data":[{"res":"mobile_1","device_uuid":"6d1f","device_name":"phone"},{"res":"desk"},7]})");
    corpus.add(3, R"({"action":"delete","data":{"result":true}})");
    // The target requires a slash in the path of an accepted reply; the uri here has several.
    corpus.add(4, R"({"uri":"https://files.example.test/org/app/chatfiles","entities":[{"uuid":"0c1f7a40",)"
                  R"("type":"chatfile","share-secret":"DRGM8OZrEeO1vaukoYyMFA"}]})");
}

// Roaming pages of alice's conversations: messages as the sending engine writes them (the chat
// manager's own translation), as the server stamps and pages them.
void roamingSeeds(const fs::path& root) {
    Corpus corpus(root, "roaming_fuzzer");
    const std::string dir = fuzz::processTempDir() + "/roaming-seeds";
    fs::create_directories(dir);
    auto configs = std::make_shared<KXChatConfigs>(dir, dir, "org#app", 7);
    configs->privateConfigs()->setEnableDns(false);
    auto configManager =
        std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(dir, "", ""));
    configManager->init(configs);
    fuzz::quietLog();
    auto session = std::make_shared<KXSessionManager>(configManager);
    // The chat manager has no database, as it is used here just to translate messages into their
    // wire form.
    auto chat = std::make_unique<KXChatManager>(configManager, session, nullptr);

    // Translates a message and then plays the server's part on a copy of the result: it sets the
    // sender with a client resource and a timestamp that grows with the id. Id 130 is stamped
    // 1767225600130, so the order by time and the order by id agree.
    const auto stamped = [&](const std::shared_ptr<KXMessage>& message, uint64_t id) {
        protocol::Message wire(protocol::JID(message->to(), "org#app", "kalvexo.com", ""), nullptr, id);
        chat->translateMessage(message, wire, "kalvexo.com");
        pb::Meta meta = wire.pb();
        setJid(meta.mutable_from(), message->from());
        meta.mutable_from()->set_client_resource("r1");
        meta.set_timestamp(1767225600000ULL + id);
        return meta;
    };
    const auto text = [](const std::string& from, const std::string& to, const std::string& words,
                         KXMessage::KXChatType type) {
        return KXMessage::createSendMessage(from, to, std::make_shared<KXTextMessageBody>(words), type);
    };
    auto image = std::make_shared<KXImageMessageBody>();
    image->setRemotePath("https://files.example.test/org/app/chatfiles/0c1f");
    image->setSecretKey("s3");
    image->setDisplayName("cat.jpg");
    image->setSize(KXImageMessageBody::Size(640.0, 480.0));
    auto location = std::make_shared<KXLocationMessageBody>(48.8584, 2.2945, "Tour Eiffel");
    auto command = std::make_shared<KXCmdMessageBody>("typing");

    // Builds one page and stores it under the selector. The target overwrites the queue's name
    // with the conversation that the selector picks, so the selector has to agree with the
    // conversation given here, or the messages would belong to another one.
    const auto page = [&](const std::string& conversation, const std::vector<pb::Meta>& metas, bool last,
                          uint64_t nextKey, int selector) {
        pb::CommSyncDL sync;
        sync.set_is_roam(true);
        sync.set_is_last(last);
        // A next key of 0 means none and leaves the field unset.
        if (nextKey != 0) sync.set_next_key(nextKey);
        setJid(sync.mutable_queue(), conversation);
        sync.mutable_status()->set_error_code(pb::Status_ErrorCode_OK);
        for (const auto& meta : metas) *sync.add_metas() = meta;
        corpus.add(selector, sync.SerializeAsString());
    };
    // Newest first, as the server pages them.
    std::vector<pb::Meta> single;
    // Gives the ten ids 130, 127 and so on down to 103. Even ids are sent by alice and odd ones by
    // bob, so both directions alternate in the page.
    for (uint64_t id = 130; id > 100; id -= 3) {
        const bool mine = id % 2 == 0;
        single.push_back(stamped(
            text(mine ? "alice" : "bob", mine ? "bob" : "alice", "m" + std::to_string(id), KXMessage::SINGLE),
            id));
    }
    // Ids 99 to 97 follow the three-digit ones. Compared as plain text, "99" would sort above
    // "130", so these pages show whether ids are ordered by value.
    single.push_back(stamped(KXMessage::createSendMessage("bob", "alice", image, KXMessage::SINGLE), 99));
    single.push_back(stamped(KXMessage::createSendMessage("bob", "alice", location, KXMessage::SINGLE), 98));
    single.push_back(stamped(KXMessage::createSendMessage("bob", "alice", command, KXMessage::SINGLE), 97));
    // Selector 0 is bob's conversation with a page size of 1, so the target continues from a new
    // anchor after every message.
    page("bob", single, true, 0, 0);
    // The byte is 8: its low two bits pick bob, and 1 + (8 >> 2) % 8 gives a page size of 3. As
    // the page is not the last one, the target skips its check that everything was handed out.
    page("bob", single, false, 1097, 0 | 2 << 2);
    std::vector<pb::Meta> group;
    // Five ids from 9000000000000000010 down to 9000000000000000002. They fit a signed 64-bit
    // integer, but doubles of this size lie 1024 apart, so an id that passed through a double
    // would no longer differ from its neighbours.
    for (uint64_t id = 9000000000000000010ULL; id > 9000000000000000000ULL; id -= 2) {
        group.push_back(stamped(text("carol", "group1", "g", KXMessage::GROUP), id));
    }
    // A one-digit id after ids of nineteen digits, so the order has to hold across very different
    // lengths.
    group.push_back(stamped(text("carol", "group1", "short id", KXMessage::GROUP), 7));
    // The byte is 13: the low two bits give 1, the group, and the bits above give 3, so the page
    // size is 4.
    page("group1", group, true, 0, 1 | 3 << 2);
    page("room1", {stamped(text("dave", "room1", "hi", KXMessage::CHATROOM), 5)}, true, 0, 2);

    // The chat manager is shut down and the session's tasks are cleared before either object goes.
    // The chat manager is released first, while the session it was built on is still held here.
    chat->onDestroy();
    session->clearTasksBeforeDestroy();
    chat.reset();
    session.reset();
}

}  // namespace
}  // namespace kalvexo

// Takes the output directory as its single argument and returns 2 with a usage line otherwise.
// Each function below fills the directories of its own target, so a new target needs its function
// called here.
int main(int argc, char** argv) {
    using namespace kalvexo;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    fuzz::quietLog();
    const std::filesystem::path root(argv[1]);
    // Built once and shared by the frame and exchange seeds, which therefore carry the same five
    // records with and without framing.
    const auto metas = sampleMetas();
    frameSeeds(root, metas);
    exchangeSeeds(root, metas);
    storedMessageSeeds(root);
    serverListSeeds(root);
    mucReplySeeds(root);
    configSeeds(root);
    callSignalSeeds(root);
    contactReplySeeds(root);
    restReplySeeds(root);
    roamingSeeds(root);
    return 0;
}
