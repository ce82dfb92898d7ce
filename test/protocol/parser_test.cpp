/*
 * Drives the stream parser with frames produced by the frame writer or built by hand, and compares
 * what reaches the handler and the log with the expected lines. ServerFrames produces the bytes;
 * Link holds a parser with its recording handler, log and codecs, and feeds it. Bytes may arrive
 * in any split: the parser buffers them until the announced length is there, then decodes the
 * frame and dispatches it. A failure is reported once and ends the link, after which feed returns
 * false until cleanup() starts a new one.
 */
#include "protocol/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "protocol/fakecryptohandler.h"
#include "protocol/kxcryptoadapter.h"
#include "protocol/logsink.h"
#include "protocol/notice.h"
#include "protocol/provision.h"
#include "protocol/syncdl.h"
#include "protocol/unreaddl.h"
#include "protocol/virlo.h"
#include "protocol/zlibcompressor.h"

namespace kalvexo {
namespace protocol {
namespace {

using test::FakeCryptoHandler;

// Writes what the parser hands over as short lines, in call order.
class Recorder : public CommandHandler {
public:
    std::vector<std::string> events;
    std::vector<std::string> debugTexts;
    // Off by default, so most tests can compare events without debug entries in between. When set,
    // a marker in the same list shows the order of dump and frame.
    bool recordDebug = false;
    bool wantsDebug = true;
    std::function<void()> onSync;  // runs inside handleSync, after the event is recorded

    void handleSync(const SyncDL& e) override {
        events.push_back("sync " + std::to_string(e.metaId()) + " metas=" + std::to_string(e.metaSize()));
        // The event is recorded first, so whatever the callback triggers by feeding or resetting
        // the parser appears after it in the list.
        if (onSync) onSync();
    }
    void handleUnread(const UnreadDL& e) override {
        events.push_back("unread queues=" + std::to_string(e.queueCount()) +
                         (e.status() ? " status=" + std::to_string(e.status()->statusCode()) : ""));
    }
    void handleNotice(const Notice& e) override { events.push_back("notice " + e.queue().full()); }
    void handleProvision(const Provision& e) override { events.push_back("provision " + e.resource()); }
    void handleParseFailure(ConnectionError error) override {
        events.push_back("failure " + std::to_string(error));
    }
    void handleDebugString(const std::string& text) override {
        debugTexts.push_back(text);
        if (recordDebug) events.push_back("debug");
    }
    bool wantsDebugString() const override { return wantsDebug; }
};

class LogRecorder : public LogHandler {
public:
    std::vector<std::string> lines;  // "<level>:<text>"
    void handleLog(LogLevel level, LogArea area, const std::string& text) override {
        EXPECT_EQ(LogAreaClient, area);
        lines.push_back(std::to_string(level) + ":" + text);
    }
};

// The length goes out with its highest byte first: 10 becomes 00 00 00 0A. The braces build a
// string of exactly four characters, zero bytes included.
std::string prefix(uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}

std::string rawFrame(const std::string& record) {
    return prefix(static_cast<uint32_t>(record.size())) + record;
}

// The server's side of the stream, written with the frame writer.
struct ServerFrames {
    CompressionZlib zlib;
    CryptoHandler* crypto = nullptr;
    EncryptType type = ENCRYPT_NONE;
    bool compress = false;

    // A PROVISION frame is written without encryption even when a cipher is set, because the
    // parser does not decrypt it either. Compression still applies to it.
    std::string frame(Virlo::Command command, const std::string& payload) {
        Virlo frame(command, payload, compress ? Provision::COMPRESS_ZLIB : Provision::COMPRESS_NONE);
        frame.setEncryptType(command == Virlo::PROVISION ? ENCRYPT_NONE : type);
        return frame.serialize2String(compress ? &zlib : nullptr,
                                      command == Virlo::PROVISION ? nullptr : crypto);
    }
    std::string sync(uint64_t metaId, int metas) {
        pb::CommSyncDL dl;
        // An id of 0 stands for none: the field is left out, and the recorder then prints sync 0.
        if (metaId != 0) dl.set_meta_id(metaId);
        for (int i = 0; i < metas; ++i) {
            pb::Meta* meta = dl.add_metas();
            meta->set_id(1000 + i);
            meta->set_ns(pb::Meta_NameSpace_CHAT);
            // Each payload is one letter repeated 120 times, so the pages shrink well when
            // compression is on.
            meta->set_payload(std::string(120, static_cast<char>('a' + i % 26)));
        }
        return frame(Virlo::SYNC, dl.SerializeAsString());
    }
    std::string unread(int queues) {
        pb::CommUnreadDL dl;
        for (int i = 0; i < queues; ++i) dl.add_unread()->mutable_queue()->set_name("q" + std::to_string(i));
        return frame(Virlo::UNREAD, dl.SerializeAsString());
    }
    std::string notice(const std::string& queue) {
        pb::CommNotice notice;
        notice.mutable_queue()->set_name(queue);
        return frame(Virlo::NOTICE, notice.SerializeAsString());
    }
    std::string provision(const std::string& resource) {
        pb::Provision reply;
        reply.set_resource(resource);
        return frame(Virlo::PROVISION, reply.SerializeAsString());
    }
};

// A parser with its handler, log and the codec objects, fed in one go or in parts.
struct Link {
    Recorder handler;
    LogRecorder log;
    LogSink sink;
    CompressionZlib zlib;
    CryptoHandler* crypto = nullptr;
    // Declared after handler and sink because its initialiser uses both, and members are
    // constructed in the order of their declaration.
    Parser parser{&handler, sink};

    Link() { sink.registerLogHandler(LogLevelDebug, LogAreaAll, &log); }
    // The cipher is read at each call, so a test can set crypto after the link has been
    // constructed.
    bool feed(const std::string& bytes) { return parser.feed(bytes, &zlib, crypto); }
};

// One line for each frame of stream(), in the same order; the two have to be changed together.
const std::vector<std::string> kStreamEvents = {"provision desk", "unread queues=2", "sync 0 metas=12",
                                                "notice inbox",   "sync 77 metas=0", "unread queues=0"};

std::string stream(ServerFrames& server) {
    return server.provision("desk") + server.unread(2) + server.sync(0, 12) + server.notice("inbox") +
           server.sync(77, 0) + server.unread(0);
}

struct CipherCase {
    const char* label;
    EncryptType type;  // with a real cipher for 0 too: it then passes payloads through
    bool withCipher;
};
const CipherCase kCiphers[] = {
    {"no cipher", ENCRYPT_NONE, false},
    {"cipher set up for type 0", ENCRYPT_NONE, true},
    {"AES-128", ENCRYPT_AES_128_CBC, true},
    {"AES-256", ENCRYPT_AES_256_CBC, true},
};

TEST(ParserTest, RoundTripsThroughWriterAndParser) {
    for (const auto& cipher : kCiphers) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string(cipher.label) + (compress ? ", compressed" : ", uncompressed"));
            // One adapter serves both the writer and the parser, so they share the same key. It is
            // initialised in the row without a cipher too, but is not passed on there.
            KXCryptoAdapter adapter;
            ASSERT_TRUE(adapter.initSymmetricEncrypt(cipher.type));
            ServerFrames server;
            server.crypto = cipher.withCipher ? &adapter : nullptr;
            server.type = cipher.type;
            server.compress = compress;

            Link link;
            link.crypto = server.crypto;
            EXPECT_TRUE(link.feed(stream(server)));
            EXPECT_EQ(kStreamEvents, link.handler.events);
            EXPECT_EQ(0u, link.parser.length()) << "nothing left over";
        }
    }
}

TEST(ParserTest, DebugTextComesBeforeEachFrame) {
    ServerFrames server;
    Link link;
    link.handler.recordDebug = true;
    link.feed(server.notice("inbox") + server.provision("desk"));
    EXPECT_EQ((std::vector<std::string>{"debug", "notice inbox", "debug", "provision desk"}),
              link.handler.events);
    ASSERT_EQ(2u, link.handler.debugTexts.size());
    // The text is compared letter by letter, so verison has to stay spelled as the dump prints it.
    EXPECT_EQ("{ verison : VIRLO_V1, command : NOTICE, encrypt_type : [ 0 ], payload : { queue : inbox } }",
              link.handler.debugTexts[0]);
    EXPECT_EQ(
        "{ verison : VIRLO_V1, command : PROVISION, encrypt_type : [ 0 ], payload : { resource : desk } }",
        link.handler.debugTexts[1]);

    Link quiet;
    quiet.parser.setDebugStringEnabled(false);
    quiet.feed(server.notice("inbox"));
    EXPECT_EQ(std::vector<std::string>{"notice inbox"}, quiet.handler.events);
    EXPECT_TRUE(quiet.handler.debugTexts.empty());

    // There are two separate switches: above, the parser's own setting is off; here the handler
    // declines through wantsDebugString. In both cases the frame itself is still dispatched.
    Link unwanted;
    unwanted.handler.wantsDebug = false;
    unwanted.feed(server.notice("inbox"));
    EXPECT_EQ(std::vector<std::string>{"notice inbox"}, unwanted.handler.events);
    EXPECT_TRUE(unwanted.handler.debugTexts.empty());
}

// A page's dump is handed over unbuilt: the handler may take the page's metas first, and whoever
// writes the dump out later still gets the page as it arrived. Other frames stay dumped at once.
TEST(ParserTest, PageDumpIsLeftToItsReaderAndShowsThePageAsItArrived) {
    struct LaterRecorder : Recorder {
        std::vector<LazyTextPtr> later;
        void handleDebugStringLater(const LazyTextPtr& text) override {
            later.push_back(text);
            events.push_back("debug later");
        }
        void handleSyncPage(SyncDL& page) override {
            // Empties each meta in place without changing their number, so the event still says
            // metas=1. If the dump read this page when it is written out, the id 1000 would be
            // missing from it.
            for (int32_t i = 0; i < page.metaSize(); ++i) page.mutableMeta(i) = pb::Meta();
            handleSync(page);
        }
    };
    ServerFrames server;
    LaterRecorder handler;
    handler.recordDebug = true;
    LogSink sink;
    Parser parser(&handler, sink);
    CompressionZlib zlib;
    ASSERT_TRUE(parser.feed(server.sync(0, 1) + server.notice("inbox"), &zlib, nullptr));

    EXPECT_EQ((std::vector<std::string>{"debug later", "sync 0 metas=1", "debug", "notice inbox"}),
              handler.events);
    // The text is built only now, after the handler has emptied the page, and must still show the
    // meta as it arrived.
    ASSERT_EQ(1u, handler.later.size());
    EXPECT_EQ("{ verison : VIRLO_V1, command : SYNC, encrypt_type : [ 0 ], payload : { metas : [ "
              "{ id : 1000, ns : CHAT, payload : {  } } ] } }",
              handler.later[0]->text());
}

TEST(ParserTest, FramesCutAtEveryByte) {
    KXCryptoAdapter adapter;
    ASSERT_TRUE(adapter.initSymmetricEncrypt(ENCRYPT_AES_128_CBC));
    ServerFrames server;
    server.crypto = &adapter;
    server.type = ENCRYPT_AES_128_CBC;
    server.compress = true;
    const std::string bytes =
        server.unread(1) + server.sync(5, 3) + server.notice("n") + server.provision("p");
    const std::vector<std::string> expected = {"unread queues=1", "sync 5 metas=3", "notice n",
                                               "provision p"};

    // The range includes both ends, so one of the two parts may be empty; feeding nothing is
    // accepted and returns true. Each cut gets a new link, so a wrong result cannot carry over
    // into the next.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        Link link;
        link.crypto = &adapter;
        EXPECT_TRUE(link.feed(bytes.substr(0, cut)));
        EXPECT_TRUE(link.feed(bytes.substr(cut)));
        ASSERT_EQ(expected, link.handler.events) << "cut at " << cut;
    }
    Link trickle;
    trickle.crypto = &adapter;
    for (char c : bytes) trickle.feed(std::string(1, c));
    EXPECT_EQ(expected, trickle.handler.events);
}

TEST(ParserTest, WaitsForWholeFrames) {
    Link link;
    EXPECT_TRUE(link.feed(std::string("\x00\x00\x00", 3)));
    EXPECT_TRUE(link.log.lines.empty()) << "fewer than four bytes: no message";
    // length() is the length announced by the frame being waited for, not the number of buffered
    // bytes. With three of the four prefix bytes it is still 0; further down, a full prefix makes
    // it 10.
    EXPECT_EQ(0u, link.parser.length());
    EXPECT_FALSE(link.parser.isEnough());

    // A 10-byte UNREAD record: version, command, payload "abcd" (not a valid reply: nothing read).
    const std::string record(
        "\x08\x00\x40\x01\x4a\x04"
        "abcd",
        10);
    // Drops the three zero bytes fed above. Left in the buffer, they would join the first byte of
    // the next prefix and announce a frame of length 0, which is a failure.
    link.parser.cleanup();
    // A frame arriving a byte a read logs nothing while it waits.
    const std::string head = prefix(10) + record.substr(0, 7);
    for (char c : head) link.feed(std::string(1, c));
    EXPECT_EQ(10u, link.parser.length());
    EXPECT_TRUE(link.log.lines.empty()) << link.log.lines.front();
    EXPECT_TRUE(link.handler.events.empty());
    link.feed(record.substr(7));
    // A payload that cannot be parsed as an unread reply does not end the link: the handler gets a
    // reply without queues.
    EXPECT_EQ(std::vector<std::string>{"unread queues=0"}, link.handler.events);
}

// A frame still incomplete past the bound after its first byte is a dead link: one warning and one
// failure, however many reads brought its bytes; the bound runs from the frame's own first byte.
TEST(ParserTest, AFrameStalledPastTheBoundEndsTheLinkOnce) {
    using Clock = Parser::SteadyClock;
    const auto bound = std::chrono::milliseconds(50);
    ServerFrames server;
    const std::string whole = server.notice("inbox");
    Link link;

    // The first byte arrives somewhere between before and after, so before + bound cannot be past
    // its limit and after + bound plus a millisecond must be. The time is passed to checkStall as
    // an argument, so the test needs no sleep here.
    const Clock::time_point before = Clock::now();
    for (char c : prefix(100000) + std::string(50, 'x')) link.feed(std::string(1, c));
    const Clock::time_point after = Clock::now();
    EXPECT_TRUE(link.parser.checkStall(before + bound, bound));
    EXPECT_TRUE(link.log.lines.empty());
    EXPECT_FALSE(link.parser.checkStall(after + bound + std::chrono::milliseconds(1), bound));
    // The dead link still answers false, but the single failure and single log line checked below
    // show that it is not reported again.
    EXPECT_FALSE(link.parser.checkStall(after + 2 * bound, bound));
    EXPECT_FALSE(link.feed(whole));
    EXPECT_EQ(std::vector<std::string>{"failure 1"}, link.handler.events);
    ASSERT_EQ(1u, link.log.lines.size());
    // The elapsed time in the middle of the line varies, so only its start and end are compared.
    // The 54 bytes are the 4 of the prefix plus 50 of the record.
    EXPECT_EQ(0u, link.log.lines[0].rfind("1:Parser: frame of 100000 bytes incomplete after ", 0))
        << link.log.lines[0];
    EXPECT_NE(std::string::npos, link.log.lines[0].find(" with 54 bytes buffered; the link is dead"))
        << link.log.lines[0];

    // A new link: whole frames leave nothing that could stall.
    link.parser.cleanup();
    link.handler.events.clear();
    link.log.lines.clear();
    EXPECT_TRUE(link.feed(whole));
    EXPECT_TRUE(link.parser.checkStall(Clock::now() + 10 * bound, bound));

    // The frame that follows a finished one is timed from the read that began it.
    const Clock::time_point first = Clock::now();
    EXPECT_TRUE(link.feed(whole.substr(0, 5)));
    // Waits in a loop until the frame begun above is older than the bound, so that a timer carried
    // over to the next frame would show.
    while (Clock::now() <= first + bound) {
    }
    const Clock::time_point second = Clock::now();
    EXPECT_TRUE(link.feed(whole.substr(5) + whole.substr(0, 5)));
    // One read completed the old frame and began the next. Timed from its own first byte, the new
    // frame is at most one bound old at this moment; timed from the old one, it would be more than
    // two bounds old and the check would fail.
    EXPECT_TRUE(link.parser.checkStall(second + bound, bound));
    EXPECT_EQ((std::vector<std::string>{"notice inbox", "notice inbox"}), link.handler.events);
    EXPECT_TRUE(link.log.lines.empty());
}

TEST(ParserTest, FailuresEndTheLink) {
    FakeCryptoHandler serverCrypto;
    ServerFrames server;
    server.crypto = &serverCrypto;
    server.type = ENCRYPT_AES_128_CBC;
    // Announces compression but carries plain text. One row meets a decompressor that rejects it,
    // another a parser without any; both end with the same log line.
    pb::Virlo badZlib;
    badZlib.set_command(pb::Virlo_Command_SYNC);
    badZlib.set_compress_algorimth(1);
    badZlib.set_payload("this is not a zlib stream");

    // The bound is 8388608 bytes, that is 8 x 1024 x 1024, and the first row announces one byte
    // more, with no record behind the prefix. Only the failed decrypt reports code 21; the other
    // rows report 1, including an empty record, which is refused for want of a command.
    struct Case {
        const char* label;
        std::string bad;
        bool withCompressor;
        bool failDecrypt;
        ConnectionError code;
        const char* logLine;
    } cases[] = {
        {"announced length over the bound", prefix(Parser::kDefaultMaxFrameLength + 1), true, false, 1,
         "2:Parse: frame length 8388609 over the limit 8388608"},
        {"empty record", prefix(0), true, false, 1, "2:Parse: decompress fail"},
        {"garbage record", rawFrame("\xff\xff\xff\xff"), true, false, 1, "2:Parse: decompress fail"},
        {"undefined command", rawFrame(std::string("\x40\x07", 2)), true, false, 1,
         "2:Parse: decompress fail"},
        {"bad zlib", rawFrame(badZlib.SerializeAsString()), true, false, 1, "2:Parse: decompress fail"},
        {"compressed without a compressor", rawFrame(badZlib.SerializeAsString()), false, false, 1,
         "2:Parse: decompress fail"},
        {"failed decrypt", server.unread(0), true, true, 21, "2:Parse: decrypt fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Recorder handler;
        LogRecorder log;
        LogSink sink;
        sink.registerLogHandler(LogLevelError, LogAreaAll, &log);
        Parser parser(&handler, sink);
        CompressionZlib zlib;
        FakeCryptoHandler crypto;
        CompressionBase* compressor = c.withCompressor ? &zlib : nullptr;

        // Nothing after the bad frame is dispatched, and the loss is reported once.
        const std::string before = server.notice("before");
        const std::string after = server.notice("after");
        EXPECT_TRUE(parser.feed(before, compressor, &crypto));
        // Switched on only after the first frame went through, so the failure hits the bad frame
        // and not the one before it.
        crypto.failDecrypt = c.failDecrypt;
        // Good frames follow the bad one in the same read and again in the next; neither may be
        // dispatched or cause a second failure.
        EXPECT_FALSE(parser.feed(c.bad + after + after, compressor, &crypto));
        EXPECT_FALSE(parser.feed(after, compressor, &crypto));
        EXPECT_EQ((std::vector<std::string>{"notice before", "failure " + std::to_string(c.code)}),
                  handler.events);
        EXPECT_EQ(std::vector<std::string>{c.logLine}, log.lines);

        // A new link starts clean.
        crypto.failDecrypt = false;
        parser.cleanup();
        EXPECT_TRUE(parser.feed(after, compressor, &crypto));
        EXPECT_EQ("notice after", handler.events.back());
    }
}

TEST(ParserTest, FrameBoundIsASetting) {
    ServerFrames server;
    const std::string frame = server.notice("queue-name");
    // The bound applies to the record without its four prefix bytes, and it is inclusive: a bound
    // equal to the record's size lets the frame through, one less ends the link.
    const uint32_t size = static_cast<uint32_t>(frame.size() - 4);
    for (uint32_t bound : {size, size - 1}) {
        Link link;
        link.parser.setMaxFrameLength(bound);
        EXPECT_EQ(bound, link.parser.maxFrameLength());
        EXPECT_EQ(bound == size, link.feed(frame));
        EXPECT_EQ(bound == size ? "notice queue-name" : "failure 1", link.handler.events.at(0));
    }
}

TEST(ParserTest, LoginReplyIsNeverDecrypted) {
    ServerFrames server;
    Link link;
    FakeCryptoHandler crypto;
    link.crypto = &crypto;
    // The link has a cipher, yet the reply is written in the clear and must be read as it is; the
    // call counter below proves that the cipher was not asked.
    link.feed(server.provision("desk"));
    EXPECT_EQ(std::vector<std::string>{"provision desk"}, link.handler.events);
    EXPECT_EQ(0, crypto.decryptCalls);
}

TEST(ParserTest, OddCompressionValueReadsAsEmptyPayload) {
    pb::CommUnreadDL reply;
    reply.add_unread()->mutable_queue()->set_name("q");
    pb::Virlo record;
    record.set_command(pb::Virlo_Command_UNREAD);
    // An undefined compression value does not end the link, unlike a broken zlib stream. The
    // payload is dropped, so the queue put into the reply is not seen and the count is 0.
    record.set_compress_algorimth(0x80000000u);
    record.set_payload(reply.SerializeAsString());
    Link link;
    link.feed(rawFrame(record.SerializeAsString()));
    EXPECT_EQ(std::vector<std::string>{"unread queues=0"}, link.handler.events);
}

TEST(ParserTest, WithoutHandlerFramesGoSilently) {
    ServerFrames server;
    LogRecorder log;
    LogSink sink;
    // Registered at debug level for all areas, so that a line logged for the bad frame further
    // down would be caught. Without a handler, feed returning false is the only sign of the
    // failure.
    sink.registerLogHandler(LogLevelDebug, LogAreaAll, &log);
    Parser parser(nullptr, sink);
    EXPECT_TRUE(parser.feed(server.notice("a") + server.sync(1, 2), nullptr, nullptr));
    EXPECT_EQ(0u, parser.length());
    EXPECT_FALSE(parser.feed(prefix(0) + server.notice("b"), nullptr, nullptr));
    EXPECT_TRUE(log.lines.empty());
}

TEST(ParserTest, HandlerMayResetOrFeedTheParser) {
    ServerFrames server;
    const std::string oldLink = server.sync(1, 0) + server.notice("stale");

    // A new link from inside a handler: the old link's remaining frame is never dispatched, the
    // new link's bytes are.
    Link reset;
    // Runs while the parser is still working through the outer feed. After cleanup() that outer
    // call must not go back to its old bytes, or the stale notice would be dispatched.
    reset.handler.onSync = [&] {
        reset.parser.cleanup();
        reset.feed(server.notice("fresh"));
    };
    EXPECT_TRUE(reset.feed(oldLink));
    EXPECT_EQ((std::vector<std::string>{"sync 1 metas=0", "notice fresh"}), reset.handler.events);

    // Bytes fed from inside a handler queue up behind the frames already buffered.
    Link nested;
    bool once = true;
    nested.handler.onSync = [&] {
        // The inner call returns to a parser that still has the stale notice buffered, so the new
        // frame has to wait behind it; dispatching it at once would break the order of the stream.
        if (once) nested.feed(server.notice("nested"));
        once = false;
    };
    nested.feed(oldLink);
    EXPECT_EQ((std::vector<std::string>{"sync 1 metas=0", "notice stale", "notice nested"}),
              nested.handler.events);
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
