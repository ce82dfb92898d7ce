// Writes every target's seed corpus, made by the engine's own writers where it has them:
//   kalvexo_fuzz_seeds OUTDIR   ->   OUTDIR/<target>/seed-NNN
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/kxchatconfigs.h"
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
#include "protocol/provision.h"
#include "protocol/virlo.h"
#include "protocol/zlibcompressor.h"
#include "runtime/kxjsonstring.h"
#include "runtime/kxpathutil.h"

namespace kalvexo {
namespace {

namespace fs = std::filesystem;

class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : mDir(root / target) {
        fs::create_directories(mDir);
    }
    void add(const std::string& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03d", mCount++);
        fuzz::writeFile((mDir / name).string(), bytes);
    }
    // With the selector byte the target reads first.
    void add(int selector, const std::string& bytes) { add(std::string(1, static_cast<char>(selector)) + bytes); }

private:
    fs::path mDir;
    int mCount = 0;
};

void setJid(pb::JID* jid, const std::string& name) {
    jid->set_app_key("org#app");
    jid->set_name(name);
    jid->set_domain("chat.example.test");
}

// One body record of each namespace, as payloads of metas.
std::vector<pb::Meta> sampleMetas() {
    std::vector<pb::Meta> metas;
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
    for (int kind = 1; kind <= 8; ++kind) {
        auto* ext = message.add_ext();
        ext->set_key("k" + std::to_string(kind));
        ext->set_type(static_cast<pb::KeyValue_ValueType>(kind));
        if (kind == 5) {
            ext->set_float_value(0.1f);
        } else if (kind == 6) {
            ext->set_double_value(0.30000000000000004);
        } else if (kind >= 7) {
            ext->set_string_value(kind == 8 ? "{\"a\":[1,2.5]}" : "text");
        } else {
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

void frameSeeds(const fs::path& root, const std::vector<pb::Meta>& metas) {
    Corpus corpus(root, "frame_fuzzer");
    for (int mode = 0; mode < fuzz::kFrameModes; ++mode) {
        const protocol::EncryptType cipher = fuzz::frameCipher(mode);
        std::unique_ptr<fuzz::FixedKeyCipher> crypto;
        if (cipher != protocol::ENCRYPT_NONE) crypto = std::make_unique<fuzz::FixedKeyCipher>(cipher);
        protocol::CompressionZlib zlib;
        const bool compress = fuzz::frameCompressed(mode);
        const auto frame = [&](protocol::Virlo::Command command, const std::string& payload) {
            protocol::Virlo virlo(command, payload,
                                  compress ? protocol::Provision::COMPRESS_ZLIB : protocol::Provision::COMPRESS_NONE);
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
        for (const auto& meta : metas) *sync.add_metas() = meta;
        pb::CommNotice notice;
        setJid(notice.mutable_queue(), "inbox");

        const std::string stream = frame(protocol::Virlo::PROVISION, reply.SerializeAsString()) +
                                   frame(protocol::Virlo::UNREAD, unread.SerializeAsString()) +
                                   frame(protocol::Virlo::SYNC, sync.SerializeAsString()) +
                                   frame(protocol::Virlo::NOTICE, notice.SerializeAsString()) +
                                   frame(protocol::Virlo::UNREAD, "");
        corpus.add(std::string(1, static_cast<char>(mode)) + std::string(1, '\x11') + stream);
    }
}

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
    auto* redirect = reply.mutable_status()->add_redirect_info();
    redirect->set_host("127.0.0.1");
    redirect->set_port(6717);
    corpus.add(3, reply.SerializeAsString());
    protocol::Virlo frame(protocol::Virlo::SYNC, sync.SerializeAsString(), protocol::Provision::COMPRESS_NONE);
    const std::string framed = frame.serialize2String(nullptr, nullptr);
    corpus.add(4, framed.substr(4));  // the record without its length prefix
    for (const auto& meta : metas) {
        corpus.add(5, meta.SerializeAsString());
        const int kind = meta.ns() == pb::Meta_NameSpace_CHAT         ? 6
                         : meta.ns() == pb::Meta_NameSpace_MUC        ? 7
                         : meta.ns() == pb::Meta_NameSpace_ROSTER     ? 8
                         : meta.ns() == pb::Meta_NameSpace_CONFERENCE ? 9
                                                                      : 10;
        corpus.add(kind, meta.payload());
    }
    corpus.add(11, "{\"ticket\":\"t\",\"admtok\":\"a\",\"password\":\"p\",\"n\":[1,-2,3.5e10],\"o\":{\"x\":null}}");
}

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
    for (const auto& body : bodies) corpus.add(KXMessageEncoder::encodeToJson(*message({body}), true));
    auto all = message(bodies);
    all->setAttribute("n", 3);
    all->setAttribute("u", 3000000000u);
    all->setAttribute("l", -5000000000ll);
    all->setAttribute("d", 0.1 + 0.2);
    all->setAttribute("b", true);
    all->setAttribute("s", std::string("text"));
    all->setAttribute("j", KXJsonString("{\"k\":[1,2]}"));
    corpus.add(KXMessageEncoder::encodeToJson(*all, true));
    corpus.add(KXMessageEncoder::encodeToJson(*all, false));
}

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
    corpus.add(1, std::string(R"({"cmd":"dns","status":200,"payload":{"type":"json","body":)") + quoted(kServerList) +
                      "}}");
}

// Group and chat-room replies as the server writes them (the engine has no writer of its own).
void mucReplySeeds(const fs::path& root) {
    Corpus corpus(root, "mucreply_fuzzer");
    corpus.add(0, R"({"data":[{"id":"g1","name":"team","owner":"olga","description":"about","shieldgroup":true,)"
                  R"("affiliations_count":7,"permission":"owner","public":true,"membersonly":true,"maxusers":300,)"
                  R"("allowinvites":false,"invite_need_confirm":true,"custom":"c","affiliations":[{"owner":"olga"},)"
                  R"({"member":"m2"}]}]})");
    corpus.add(1, R"({"data":[{"member":"m2"},{"owner":"o"}],"cursor":"next"})");
    corpus.add(2, R"({"data":["b2","b3"]})");
    corpus.add(3, R"({"data":[{"user":"u2","expire":1700000000000},{"user":"u8","expire":18446744073709551615}]})");
    corpus.add(4, R"({"data":{"announcement":"read this"}})");
    corpus.add(5, R"({"data":[{"admin":"a1"},{"owner":"o"}]})");
    corpus.add(6, R"({"data":{"groupname":true,"description":true,"custom":true}})");
    corpus.add(7, R"({"data":[{"id":"g1","name":"n","owner":"o","roles":[{"admin":"b"}],"public":true}],"count":12})");
    corpus.add(0x80 | 8, R"({"data":[{"id":"r1","name":"room","owner":"ro"}],"cursor":"c2"})");
    corpus.add(9, R"({"error":"illegal_argument","error_description":"Exceed service limit"})");
    corpus.add(10, R"({"error":"forbidden","error_description":"no"})");
}

void configSeeds(const fs::path& root) {
    Corpus corpus(root, "config_fuzzer");
    const std::string dir = fuzz::processTempDir() + "/config-seeds";
    fs::create_directories(dir);
    KXConfigManager manager(nullptr, std::make_shared<KXPathUtil>(dir, "", ""));
    manager.init(std::make_shared<KXChatConfigs>(dir, dir, "org#app", 0));
    fuzz::quietLog();
    manager.setConfig("s", std::string("text \"q\" \xC3\xA9"));
    manager.setConfig("i", 42);
    manager.setConfig("b", true);
    manager.setConfig("d", 0.1 + 0.2);
    manager.setConfig("tiny", 5e-324);
    manager.setConfig("big", 3000000000LL);
    manager.setConfig("dns_time", std::string("-1"));
    if (!manager.saveConfigs()) fuzz::fail("cannot save config.json");
    corpus.add(fuzz::readFile(dir + "/config.json"));
    corpus.add(R"({"n":null, "o":{"x":1}, "a":[1], "huge":18446744073709551615, "e":1e3})");
}

}  // namespace
}  // namespace kalvexo

int main(int argc, char** argv) {
    using namespace kalvexo;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    fuzz::quietLog();
    const std::filesystem::path root(argv[1]);
    const auto metas = sampleMetas();
    frameSeeds(root, metas);
    exchangeSeeds(root, metas);
    storedMessageSeeds(root);
    serverListSeeds(root);
    mucReplySeeds(root);
    configSeeds(root);
    return 0;
}
