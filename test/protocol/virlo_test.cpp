/*
 * Checks how a Virlo frame is built, written, read back and printed, and how util::long2string
 * formats numbers. Written frames go through recordOf, which takes off the four-byte length prefix
 * and parses the rest as protobuf, so the checks see the wire instead of the frame's getters. On
 * writing, a payload passes an optional cipher first and an optional compressor second; the tests
 * undo this in reverse order. A fake crypto handler and a refusing compressor drive the failure
 * paths, while the last test runs real zlib, the real cipher and the protoc program.
 */
#include "protocol/virlo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <string>

#include "protocol/compressionbase.h"
#include "protocol/fakecryptohandler.h"
#include "protocol/jid.h"
#include "protocol/kxcryptoadapter.h"
#include "support/kxtestcommand.h"
#include "support/kxtesttempdir.h"
#include "protocol/provision.h"
#include "protocol/syncul.h"
#include "protocol/unreadul.h"
#include "protocol/zlibcompressor.h"

namespace kalvexo {
namespace protocol {
namespace {

using test::FakeCryptoHandler;

// Reports a successful init but refuses to compress, which leads the writer down the path where it
// has a compressor and must still send the payload as it is.
class FailingCompressor : public CompressionBase {
public:
    int calls = 0;
    bool init() override { return true; }
    bool compress(const std::string&, std::string&) override {
        ++calls;
        return false;
    }
    bool decompress(const std::string&, std::string&) override { return false; }
    void cleanup() override {}
};

// The record behind a written frame, after checking that the prefix announces exactly its length.
pb::Virlo recordOf(const std::string& frame) {
    pb::Virlo record;
    EXPECT_GE(frame.size(), 4u);
    // EXPECT_GE records a failure but does not leave the function, so this return keeps the prefix
    // reads below inside the buffer.
    if (frame.size() < 4) return record;
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    // The bytes are read as unsigned char because a signed char above 0x7f would be sign-extended
    // and spoil the number. For 00 00 01 2c the result is 1 * 256 + 44 = 300.
    const uint32_t announced = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    EXPECT_EQ(frame.size() - 4, announced);
    EXPECT_TRUE(record.ParseFromArray(frame.data() + 4, static_cast<int>(frame.size() - 4)));
    return record;
}

std::string inflate(const std::string& packed) {
    // uncompress cannot grow its output, so the buffer starts at 1 MiB, far above the few thousand
    // bytes packed here. size goes in as the capacity and comes back as the real length, which the
    // resize applies.
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    EXPECT_EQ(Z_OK, ::uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                                 reinterpret_cast<const Bytef*>(packed.data()), packed.size()));
    out.resize(size);
    return out;
}

// Decodes bytes with protoc's own decoder, a reader that is not the engine's.
std::string protocDecode(const std::string& type, const std::string& bytes) {
    test::TempDir dir;
    const std::string file = dir.write("record.bin", bytes);
    // The adjacent literals join into one shell command. 2>&1 merges protoc's error text into the
    // captured output, so a failed decode shows its reason in the test message.
    const std::string command = "protoc --decode=kalvexo.pb." + type +
                                " -I " KX_SOURCE_DIR "/protocol/generated virlo.proto < " + file + " 2>&1";
    const test::CommandResult result = test::runCommand(command);
    EXPECT_EQ(0, result.status) << result.output;
    return result.output;
}

JID bob() { return JID("bob", "app", "chat.example", "desk"); }

pb::Meta textMeta(uint64_t id) {
    pb::Meta meta;
    meta.set_id(id);
    meta.set_ns(pb::Meta_NameSpace_CHAT);
    meta.set_payload(std::string(200, 'm'));
    return meta;
}

// Bases 1 and 17 give "0" instead of an error. INT64_MIN is in the table because its magnitude
// does not fit in int64_t, so a conversion that just negates the value would overflow.
TEST(Long2StringTest, Bases) {
    struct Case {
        int64_t value;
        int base;
        const char* expected;
    } cases[] = {
        {0, 10, "0"},
        {42, 10, "42"},
        {-42, 10, "-42"},
        {255, 16, "ff"},
        {5, 2, "101"},
        {7, 1, "0"},
        {7, 17, "0"},
        {INT64_MAX, 16, "7fffffffffffffff"},
        {INT64_MIN, 10, "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, util::long2string(c.value, c.base)) << c.value;
}

TEST(VirloTest, ConstructorsFillTheRecord) {
    Provision login;
    login.setVersion("3.2.0");
    const UnreadUL ping;
    const SyncUL upload(textMeta(1));

    struct Case {
        const char* label;
        Virlo frame;
        int32_t command;
        bool hasGuid;
        bool hasAuth;
        std::string payload;
    };
    // The last constructor argument is the compress kind. The unread row passes 1 and still
    // expects no field 4, since that field announces a compression that took place, not one that
    // was asked for.
    Case cases[] = {
        {"sync", Virlo(upload, 0), Virlo::SYNC, false, false, upload.serialize2String()},
        {"unread", Virlo(ping, 1), Virlo::UNREAD, false, false, ""},
        {"provision", Virlo(login, 0), Virlo::PROVISION, false, false, login.serialize2String()},
        {"unread with address", Virlo(ping, bob(), "tok", 0), Virlo::UNREAD, true, true, ""},
        {"login with token", Virlo(login, bob(), "tok", 0), Virlo::PROVISION, true, true,
         login.serialize2String()},
        {"login without token", Virlo(login, bob(), "", 0), Virlo::PROVISION, true, false,
         login.serialize2String()},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.frame.valid()) << c.label;
        EXPECT_EQ(c.command, c.frame.command()) << c.label;
        EXPECT_EQ(c.payload, c.frame.payload()) << c.label;
        const pb::Virlo record = recordOf(c.frame.serialize2String(nullptr, nullptr));
        EXPECT_TRUE(record.has_version()) << c.label;
        EXPECT_EQ(pb::Virlo_Version_VIRLO_V1, record.version()) << c.label;
        EXPECT_EQ(c.hasGuid, record.has_guid()) << c.label;
        if (c.hasGuid) {
            EXPECT_EQ("bob", record.guid().name());
            EXPECT_EQ("app", record.guid().app_key());
            EXPECT_EQ("chat.example", record.guid().domain());
            EXPECT_EQ("desk", record.guid().client_resource());
        }
        EXPECT_EQ(c.hasAuth, record.has_auth()) << c.label;
        EXPECT_FALSE(record.has_compress_algorimth()) << c.label << ": no compressor, no field 4";
        EXPECT_FALSE(record.has_crypto() || record.has_user_agent() || record.has_pov() ||
                     record.has_device_id());
        // The list stays empty until setEncryptType is called. WriterTransformsThePayload calls it
        // and expects one entry even for type 0.
        EXPECT_EQ(0, record.encrypt_type_size()) << c.label;
    }
}

TEST(VirloTest, LengthPrefixIsBigEndian) {
    // version (2) + command (2) + payload tag and length (3) + 293 bytes = a 300-byte record.
    Virlo frame(Virlo::SYNC, std::string(293, 'p'), 0);
    // A payload length of 293 is above 127 and takes two varint bytes, which with the tag byte
    // makes the 3 in the sum above.
    const std::string bytes = frame.serialize2String(nullptr, nullptr);
    ASSERT_EQ(304u, bytes.size());
    // 300 is 0x012c. The length 4 is given explicitly because the literal begins with a zero byte,
    // where construction from a plain C string would stop.
    EXPECT_EQ(std::string("\x00\x00\x01\x2c", 4), bytes.substr(0, 4));
}

// Compression takes effect only with a compressor, a nonzero kind, a command other than PROVISION
// and a result that is shorter. Otherwise the payload goes out uncompressed and field 4 stays
// absent, so the reader is not told to inflate it. Encryption needs both a nonzero type and a
// crypto handler.
TEST(VirloTest, WriterTransformsThePayload) {
    const std::string dense = "short payload";
    const std::string compressible(2000, 'c');
    FailingCompressor failing;
    CompressionZlib zlib;

    struct Case {
        const char* label;
        Virlo::Command command;
        std::string payload;
        int32_t compressKind;
        EncryptType type;
        bool useCrypto;
        CompressionBase* compressor;
        bool encrypted;   // the payload on the wire went through the cipher
        bool compressed;  // field 4 on the wire, payload zlib
        // Differs from type in one row: type 1 without a handler is written as 0, because the
        // payload was not encrypted and the record has to say so.
        EncryptType typeOnWire;
    } cases[] = {
        {"plain, no compressor", Virlo::SYNC, compressible, 1, 0, true, nullptr, false, false, 0},
        {"compress kind 0", Virlo::SYNC, compressible, 0, 0, true, &zlib, false, false, 0},
        {"compressible", Virlo::SYNC, compressible, 1, 0, true, &zlib, false, true, 0},
        {"does not shrink", Virlo::SYNC, dense, 1, 0, true, &zlib, false, false, 0},
        {"compressor fails", Virlo::SYNC, compressible, 1, 0, true, &failing, false, false, 0},
        {"encrypted then compressed", Virlo::SYNC, compressible, 1, 1, true, &zlib, true, true, 1},
        {"encrypted, AES-256 type", Virlo::UNREAD, dense, 1, 2, true, &zlib, true, false, 2},
        {"login never compressed", Virlo::PROVISION, compressible, 1, 1, true, &zlib, true, false, 1},
        {"type 1 without a cipher says 0", Virlo::SYNC, dense, 0, 1, false, nullptr, false, false, 0},
        {"empty payload encrypted", Virlo::UNREAD, "", 1, 1, true, &zlib, true, false, 1},
    };
    for (const auto& c : cases) {
        FakeCryptoHandler crypto;
        Virlo frame(c.command, c.payload, c.compressKind);
        frame.setEncryptType(c.type);
        const pb::Virlo record =
            recordOf(frame.serialize2String(c.compressor, c.useCrypto ? &crypto : nullptr));
        EXPECT_EQ(c.encrypted ? 1 : 0, crypto.encryptCalls) << c.label;
        EXPECT_EQ(c.compressed, record.has_compress_algorimth()) << c.label;
        // encrypt_type(0) would be out of range on an empty list, so the test stops here if the
        // entry is missing.
        ASSERT_EQ(1, record.encrypt_type_size()) << c.label;
        EXPECT_EQ(c.typeOnWire, record.encrypt_type(0)) << c.label;
        if (c.compressed) {
            EXPECT_EQ(1u, record.compress_algorimth()) << c.label;
        }
        // Compression is the outer layer and is undone first; what remains is the cipher text or
        // the plain payload.
        const std::string payload = c.compressed ? inflate(record.payload()) : record.payload();
        std::string expected = c.payload;
        // The fake cipher marks its output with "enc:". An empty payload still costs one encrypt
        // call but stays empty, so no mark is expected.
        if (c.encrypted && !expected.empty()) expected = "enc:" + expected;
        EXPECT_EQ(expected, payload) << c.label;
    }
}

// A failed cipher must yield an empty string, without even a prefix. Falling back to the untouched
// payload, as a failed compression does, would send the plaintext. The call count of 1 shows that
// encryption was tried and not repeated.
TEST(VirloTest, FailedEncryptionWritesNothing) {
    FakeCryptoHandler crypto;
    crypto.failEncrypt = true;
    CompressionZlib zlib;
    Virlo frame(Virlo::SYNC, "secret plaintext", 1);
    frame.setEncryptType(ENCRYPT_AES_128_CBC);
    EXPECT_EQ("", frame.serialize2String(&zlib, &crypto));
    EXPECT_EQ(1, crypto.encryptCalls);
}

TEST(VirloTest, RecordFromBytes) {
    // The four bytes have the varint continuation bit set, so the first tag never ends and parsing
    // fails. Without a record the getters return -1, 0 or empty text, the setter has no effect,
    // and writing or printing gives an empty string.
    Virlo garbage(std::string("\xff\xff\xff\xff", 4));
    EXPECT_FALSE(garbage.valid());
    EXPECT_EQ(-1, garbage.command());
    EXPECT_EQ(0, garbage.compressAlgorithm());
    EXPECT_EQ(0, garbage.encryptType());
    EXPECT_EQ("", garbage.payload());
    EXPECT_EQ("", garbage.takePayload());
    garbage.setAuth("ignored");
    EXPECT_EQ("", garbage.serialize2String(nullptr, nullptr));
    EXPECT_EQ("", garbage.debugStringWithPayload("x"));

    // 40 00 is a record with command SYNC; the empty record has no command.
    EXPECT_EQ(Virlo::SYNC, Virlo(std::string("\x40\x00", 2)).command());
    // Zero bytes are a well-formed protobuf message with no field set. A command of -1 therefore
    // does not prove a failed parse; valid() tells the two apart.
    Virlo empty(std::string{});
    EXPECT_TRUE(empty.valid());
    EXPECT_EQ(-1, empty.command());

    pb::Virlo wide;
    wide.set_command(pb::Virlo_Command_NOTICE);
    // Field 4 is unsigned on the wire while compressAlgorithm() is signed, so 0x80000000 comes
    // back as INT32_MIN with the same bits.
    wide.set_compress_algorimth(0x80000000u);
    wide.add_encrypt_type(pb::ENCRYPT_AES_256_CBC);
    // With two encrypt types in the record, the getter reports the first.
    wide.add_encrypt_type(pb::ENCRYPT_NONE);
    wide.set_payload("abc");
    Virlo received(wide.SerializeAsString());
    EXPECT_EQ(INT32_MIN, received.compressAlgorithm());
    EXPECT_EQ(ENCRYPT_AES_256_CBC, received.encryptType());
    EXPECT_EQ("abc", received.takePayload());
    EXPECT_EQ("", received.payload());
}

// The whole text is compared, so field order and spacing are fixed too. auth and encrypt_key show
// as *** when present, unset fields are left out, and the payload part comes from the caller's
// text, not from the record.
TEST(VirloTest, DebugTexts) {
    Provision login;
    login.setVersion("3.2.0");
    Virlo loginFrame(login, bob(), "tok", 0);
    loginFrame.setEncryptType(ENCRYPT_AES_128_CBC);
    loginFrame.setEncryptKey("wrapped-key");

    pb::Virlo everything;
    everything.set_version(pb::Virlo_Version_VIRLO_V2);
    everything.set_crypto(7);
    everything.set_user_agent("ua");
    // Lies above INT64_MAX, so a signed conversion would print a negative number.
    everything.set_pov(9223372036854775813ull);
    everything.set_command(pb::Virlo_Command_NOTICE);
    everything.set_device_id(9);
    everything.add_encrypt_type(pb::ENCRYPT_AES_256_CBC);
    everything.set_compress_algorimth(4294967295u);
    everything.set_auth("");
    everything.set_encrypt_key("");

    Virlo setters(Virlo::UNREAD, "", 1);
    setters.setCrypto(3);
    setters.setUserAgent("agent");
    setters.setPov(18446744073709551615ull);
    // Replaces the kind 1 given to the constructor. The debug text shows the kind the frame holds,
    // even 0, whereas a written record has field 4 only for a compressed payload.
    setters.setCompressAlgorithm(0);

    struct Case {
        const char* label;
        Virlo* frame;
        std::string payloadText;
        const char* expected;
    };
    Virlo everythingFrame(everything.SerializeAsString());
    Virlo bare(std::string("\x40\x03", 2));
    Case cases[] = {
        {"login frame", &loginFrame, "{ version : 3.2.0 }",
         "{ verison : VIRLO_V1, guid : app_bob@chat.example/desk, auth : ***, compress_algorimth : 0, "
         "command : "
         "PROVISION, encrypt_type : [ 1 ], encrypt_key : ***, payload : { version : 3.2.0 } }"},
        {"every received field", &everythingFrame, "",
         "{ verison : VIRLO_V2, auth : ***, compress_algorimth : 4294967295, crypto : 7, user_agent : ua, "
         "pov : "
         "9223372036854775813, command : NOTICE, device_id : 9, encrypt_type : [ 2 ], encrypt_key : *** }"},
        {"setters", &setters, "{  }",
         "{ verison : VIRLO_V1, compress_algorimth : 0, crypto : 3, user_agent : agent, pov : "
         "18446744073709551615, command : UNREAD, payload : {  } }"},
        {"command only", &bare, "", "{ command : PROVISION }"},
    };
    for (const auto& c : cases) {
        const std::string text = c.frame->debugStringWithPayload(c.payloadText);
        EXPECT_EQ(c.expected, text) << c.label;
        EXPECT_EQ(std::string::npos, text.find("tok,")) << c.label;
        EXPECT_EQ(std::string::npos, text.find("wrapped-key")) << c.label;
    }
}

// An independent decoder exposes a mistake that the engine's writer and reader might share. The
// login frame has kind 1 and a compressor at hand, yet field 4 must be missing because PROVISION
// payloads are not compressed.
TEST(VirloTest, ProtocReadsWrittenFrames) {
    Provision login;
    login.setVersion("3.2.0");
    login.setOsType(Provision::OS_LINUX);
    Virlo loginFrame(login, bob(), "tok", 1);
    loginFrame.setEncryptType(ENCRYPT_NONE);
    CompressionZlib zlib;
    std::string bytes = loginFrame.serialize2String(&zlib, nullptr);
    std::string text = protocDecode("Virlo", bytes.substr(4));
    EXPECT_NE(std::string::npos, text.find("version: VIRLO_V1")) << text;
    EXPECT_NE(std::string::npos, text.find("name: \"bob\"")) << text;
    EXPECT_NE(std::string::npos, text.find("auth: \"tok\"")) << text;
    EXPECT_NE(std::string::npos, text.find("command: PROVISION")) << text;
    EXPECT_NE(std::string::npos, text.find("encrypt_type: ENCRYPT_NONE")) << text;
    EXPECT_EQ(std::string::npos, text.find("compress_algorimth")) << text;
    text = protocDecode("Provision", recordOf(bytes).payload());
    EXPECT_NE(std::string::npos, text.find("os_type: OS_LINUX")) << text;
    EXPECT_NE(std::string::npos, text.find("version: \"3.2.0\"")) << text;

    // Encrypted with the engine's real cipher, then compressed: the payload inflates to Base64
    // text that deciphers to the upload.
    for (EncryptType type : {ENCRYPT_AES_128_CBC, ENCRYPT_AES_256_CBC}) {
        KXCryptoAdapter adapter;
        ASSERT_TRUE(adapter.initSymmetricEncrypt(type));
        pb::Meta meta = textMeta(4242);
        // AES-CBC output looks random, but Base64 carries only 6 bits in 8, so zlib still shortens
        // the text by roughly a quarter and field 4 gets written.
        meta.set_payload(std::string(3000, 'z'));
        SyncUL upload(meta);
        Virlo frame(upload, Provision::COMPRESS_ZLIB);
        frame.setEncryptType(type);
        bytes = frame.serialize2String(&zlib, &adapter);
        text = protocDecode("Virlo", bytes.substr(4));
        EXPECT_NE(std::string::npos, text.find("compress_algorimth: 1")) << text;
        EXPECT_NE(std::string::npos, text.find("command: SYNC")) << text;
        EXPECT_NE(std::string::npos, text.find(type == 1 ? "encrypt_type: ENCRYPT_AES_128_CBC"
                                                         : "encrypt_type: ENCRYPT_AES_256_CBC"))
            << text;
        const std::string base64 = inflate(recordOf(bytes).payload());
        // npos means that no character lies outside the Base64 alphabet; the newline is accepted
        // for wrapped text.
        EXPECT_EQ(
            std::string::npos,
            base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n"));
        std::string plain;
        ASSERT_TRUE(adapter.symmetricDecrypt(base64, plain));
        EXPECT_EQ(upload.serialize2String(), plain);
        text = protocDecode("CommSyncUL", plain);
        EXPECT_NE(std::string::npos, text.find("id: 4242")) << text;
        EXPECT_NE(std::string::npos, text.find("ns: CHAT")) << text;
    }
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
