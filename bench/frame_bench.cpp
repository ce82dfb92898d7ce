// The frame codec on a sync page of 100 chat metas (a text and 5 extension pairs each), encrypted
// with AES-128-CBC and zlib-compressed, against the same work written straight on the libraries:
// protobuf serialise/parse of the page, its bodies and the frame record, AES-CBC, Base64 (the
// fastest codec here, which is the engine's own) and zlib.
// - EngineParse: the parser as the chat client runs it with debug logging off (no debug text);
//   EngineParseWithDebugText: with a debug handler that takes the text.
// - ReceivePage_Engine: the whole receive path, ChatClient::handleReceivedData through the parser
//   and the dispatch to a chat handler with the page's messages, against PlainParse.
// The figures to watch are the ratios Engine/Plain per direction (receive: goal 0.5 of the rate).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/kxbenchwire.h"
#include "protocol/chatclient.h"
#include "protocol/connectionbase.h"
#include "protocol/handlers.h"
#include "protocol/message.h"
#include "runtime/kxbase64.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxencryptutils.h"
#include "protocol/logsink.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/notice.h"
#include "protocol/parser.h"
#include "protocol/provision.h"
#include "protocol/syncdl.h"
#include "protocol/unreaddl.h"
#include "protocol/virlo.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/zlibcompressor.h"

namespace {

using namespace kalvexo;
using namespace kalvexo::protocol;

// The object is handed over through set_allocated_*, which makes the enclosing message its owner.
// Each call needs a fresh one, as two messages must not own the same JID.
pb::JID* jidOf(const std::string& name) {
    auto* jid = new pb::JID;
    jid->set_app_key("bench#app");
    jid->set_name(name);
    jid->set_domain("chat.example.com");
    jid->set_client_resource("desktop");
    return jid;
}

// The content depends on the loop indices alone, so the engine and the plain codec get identical
// input and runs can be compared.
pb::CommSyncDL page() {
    pb::CommSyncDL dl;
    dl.set_allocated_queue(jidOf("alice"));
    dl.set_next_key(987654321);
    for (int i = 0; i < 100; ++i) {
        pb::MessageBody body;
        body.set_type(pb::MessageBody_Type_CHAT);
        body.set_allocated_from(jidOf("user" + std::to_string(i % 7)));
        body.set_allocated_to(jidOf("alice"));
        pb::MessageBody_Content* text = body.add_contents();
        text->set_type(pb::MessageBody_Content_Type_TEXT);
        text->set_text("Message number " + std::to_string(i) + ": see you at the station at half past " +
                       std::to_string(i % 12) + ", bring the tickets and the map.");
        for (int k = 0; k < 5; ++k) {
            pb::KeyValue* ext = body.add_ext();
            ext->set_key("ext_key_" + std::to_string(k));
            ext->set_type(pb::KeyValue_ValueType_STRING);
            // The values run on across messages, from "value 0" to "value 499" (99 * 5 + 4), so
            // none repeats within the page and zlib has some varied text to work on.
            ext->set_string_value("value " + std::to_string(i * 5 + k));
        }
        pb::Meta* meta = dl.add_metas();
        // Ids rise in steps of 256: the first is 0x1234567800 and the last, 99 * 256 = 0x6300
        // further on, is 0x123456DB00.
        meta->set_id(0x1234567800ull + static_cast<uint64_t>(i) * 256);
        meta->set_allocated_from(jidOf("user" + std::to_string(i % 7)));
        meta->set_allocated_to(jidOf("alice"));
        meta->set_timestamp(1700000000000ull + static_cast<uint64_t>(i));
        meta->set_ns(pb::Meta_NameSpace_CHAT);
        // The body is stored as serialised bytes inside the meta, so a reader needs a second
        // protobuf parse for each message, which Plain::decode does as well.
        meta->set_payload(body.SerializeAsString());
    }
    return dl;
}

// The parser's receiver for the parse benchmarks: it adds up metas and failures over the whole
// run, so that engineParse can tell afterwards whether every frame arrived.
class Sink : public CommandHandler {
public:
    uint64_t metas = 0;
    void handleSync(const SyncDL& e) override { metas += static_cast<uint64_t>(e.metaSize()); }
    void handleUnread(const UnreadDL&) override {}
    void handleNotice(const Notice&) override {}
    void handleProvision(const Provision&) override {}
    void handleParseFailure(ConnectionError) override { failures++; }
    // Handing the text's address to DoNotOptimize keeps the compiler from dropping the work as
    // unused.
    void handleDebugString(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
    bool wantsDebugString() const override { return wantsDebug; }
    int failures = 0;
    bool wantsDebug = false;
};

// The crypto handler must already hold its symmetric key, and the same handler has to read the
// frame later, because the page is encrypted under that key.
std::string engineFrame(const std::string& pageBytes, CryptoHandler& crypto) {
    CompressionZlib zlib;
    Virlo frame(Virlo::SYNC, pageBytes, Provision::COMPRESS_ZLIB);
    frame.setEncryptType(ENCRYPT_AES_128_CBC);
    return frame.serialize2String(&zlib, &crypto);
}

void BM_EngineEncode(benchmark::State& state) {
    const pb::CommSyncDL dl = page();
    KXCryptoAdapter adapter;
    adapter.initSymmetricEncrypt(ENCRYPT_AES_128_CBC);
    CompressionZlib zlib;
    size_t bytes = 0;
    for (auto _ : state) {
        // Serialising the page is inside the loop on purpose, since Plain::encode also starts from
        // the message and not from its bytes.
        Virlo frame(Virlo::SYNC, dl.SerializeAsString(), Provision::COMPRESS_ZLIB);
        frame.setEncryptType(ENCRYPT_AES_128_CBC);
        const std::string wire = frame.serialize2String(&zlib, &adapter);
        bytes = wire.size();
        benchmark::DoNotOptimize(wire.data());
    }
    // Both encode cases report this size, which shows whether they produced frames of comparable
    // length.
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void engineParse(benchmark::State& state, bool debugText) {
    KXCryptoAdapter adapter;
    adapter.initSymmetricEncrypt(ENCRYPT_AES_128_CBC);
    // The frame is built once, before timing, by the adapter that later decrypts it.
    const std::string wire = engineFrame(page().SerializeAsString(), adapter);
    CompressionZlib zlib;
    LogSink log;
    Sink sink;
    // The parser keeps using the sink through the pointer, so the sink is declared first and
    // outlives it.
    Parser parser(&sink, log);
    // As the chat client sets it: on, with the text built only for a handler that takes it.
    sink.wantsDebug = debugText;
    for (auto _ : state) {
        parser.feed(wire, &zlib, &adapter);
    }
    // A frame that failed early would be cheap and make the parser look fast. After 1,000
    // iterations the sink must hold exactly 100,000 metas and no failure.
    if (sink.failures != 0 || sink.metas != 100 * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("frames were lost");
    }
}

void BM_EngineParse(benchmark::State& state) { engineParse(state, false); }
void BM_EngineParseWithDebugText(benchmark::State& state) { engineParse(state, true); }

// The same work straight on protobuf, libcrypto, libb64 and zlib.
class Plain {
public:
    // Cipher and key are set once here, so the key schedule is not computed again for each frame;
    // encode and decode then restart their context with the vector alone. The key is a constant,
    // so a frame from one Plain object can be read by another.
    Plain()
        : mEncrypt(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free),
          mDecrypt(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        EVP_EncryptInit_ex(mEncrypt.get(), EVP_aes_128_cbc(), nullptr, key, iv());
        EVP_DecryptInit_ex(mDecrypt.get(), EVP_aes_128_cbc(), nullptr, key, iv());
    }

    // The layers are applied in the order serialise, encrypt, Base64, compress, wrap in the
    // record, and decode undoes them in reverse. The 16 spare bytes are for CBC padding, which
    // adds 1 to 16 bytes: 100 bytes become 112, and 160 become 176.
    std::string encode(const pb::CommSyncDL& dl) {
        const std::string plain = dl.SerializeAsString();
        // AES-CBC
        mBytes.resize(plain.size() + 16);
        int written = 0, tail = 0;
        // The null cipher and key keep those from the constructor. Passing the vector again starts
        // a new chain, so a frame does not depend on the one before it.
        EVP_EncryptInit_ex(mEncrypt.get(), nullptr, nullptr, nullptr, iv());
        EVP_EncryptUpdate(mEncrypt.get(), mBytes.data(), &written,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
        // The final call writes the padded last block right behind what the update wrote, hence
        // the offset, and the two counts together give the encrypted length.
        EVP_EncryptFinal_ex(mEncrypt.get(), mBytes.data() + written, &tail);
        const size_t length = static_cast<size_t>(written + tail);
        // Base64, 72-column lines
        const std::string text = KXBase64::encode(mBytes.data(), length, true);
        // zlib
        uLongf packedSize = compressBound(text.size());
        // compressBound gives the worst case. compress then overwrites packedSize with the real
        // length, and the resize below cuts off the unused end.
        std::string packed(packedSize, '\0');
        compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                 reinterpret_cast<const Bytef*>(text.data()), text.size());
        packed.resize(packedSize);
        // frame record and prefix
        pb::Virlo record;
        record.set_version(pb::Virlo_Version_VIRLO_V1);
        record.set_command(pb::Virlo_Command_SYNC);
        record.set_compress_algorimth(1);
        record.add_encrypt_type(pb::ENCRYPT_AES_128_CBC);
        record.set_payload(std::move(packed));
        return bench::framed(record);
    }

    // Returns how many message bodies parsed, which is 100 for an intact page. The frame must be
    // at least four bytes long, since the record starts after a four-byte prefix.
    int decode(const std::string& frame) {
        pb::Virlo record;
        record.ParseFromArray(frame.data() + 4, static_cast<int>(frame.size() - 4));
        const std::string& packed = record.payload();
        // zlib, into a buffer sized from the known ratio (the engine has to grow its own)
        std::string text(packed.size() * 8 + 1024, '\0');
        // On entry this is the room in the buffer, on return the number of bytes written. A
        // payload of 1,000 bytes gets a buffer of 9,024.
        uLongf textSize = text.size();
        uncompress(reinterpret_cast<Bytef*>(&text[0]), &textSize,
                   reinterpret_cast<const Bytef*>(packed.data()), packed.size());
        text.resize(textSize);
        // Base64
        mBytes.resize(KXBase64::decodeBound(text.size()));
        const int length = static_cast<int>(KXBase64::decode(text.data(), text.size(), mBytes.data()));
        // AES-CBC
        std::string plain(static_cast<size_t>(length), '\0');
        int written = 0, tail = 0;
        EVP_DecryptInit_ex(mDecrypt.get(), nullptr, nullptr, nullptr, iv());
        EVP_DecryptUpdate(mDecrypt.get(), reinterpret_cast<unsigned char*>(&plain[0]), &written,
                          mBytes.data(), length);
        // The final call checks the padding and strips it, so the text comes out shorter than the
        // encrypted bytes: 112 bytes may give back 100, and the resize trims to that.
        EVP_DecryptFinal_ex(mDecrypt.get(), reinterpret_cast<unsigned char*>(&plain[0]) + written, &tail);
        plain.resize(static_cast<size_t>(written + tail));
        pb::CommSyncDL dl;
        dl.ParseFromString(plain);
        int bodies = 0;
        for (const pb::Meta& meta : dl.metas()) {
            pb::MessageBody body;
            bodies += body.ParseFromString(meta.payload()) ? 1 : 0;
        }
        return bodies;
    }

private:
    // The vector is the engine's own default and not part of the frame, so both directions simply
    // start from the same constant.
    static const unsigned char* iv() {
        return reinterpret_cast<const unsigned char*>(KXEncryptUtils::kDefaultInitVector);
    }

    // The deleter is a plain function pointer given in the constructor, so both contexts are freed
    // with the object.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> mEncrypt;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> mDecrypt;
    // Scratch space for the encrypted bytes, shared by encode and decode and kept between calls,
    // so repeated frames of one size do not allocate it again. One object therefore serves one
    // thread at a time.
    std::vector<unsigned char> mBytes;
};

void BM_PlainEncode(benchmark::State& state) {
    const pb::CommSyncDL dl = page();
    Plain plain;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string wire = plain.encode(dl);
        bytes = wire.size();
        benchmark::DoNotOptimize(wire.data());
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_PlainParse(benchmark::State& state) {
    Plain plain;
    const std::string wire = plain.encode(page());
    for (auto _ : state) {
        // 100 is the number of metas that page() builds; fewer parsed bodies means a layer failed
        // and the time is not comparable.
        if (plain.decode(wire) != 100) state.SkipWithError("frame was lost");
    }
}

// The transport under the chat client: connected, sends dropped; bytes come in by deliver().
class BenchConnection : public ConnectionBase {
public:
    ConnectionError connect(int32_t, bool quiet) override {
        // The state is set before the handler is told, so a handler that looks at the connection
        // during handleConnect finds it connected.
        setState(ConnectionStateConnected);
        if (!quiet && handler()) handler()->handleConnect(this);
        return kConnectionNoError;
    }
    ConnectionError recv(int64_t) override { return kConnectionNoError; }
    // Reports success although the bytes go nowhere, so the client carries on as if its request
    // had been sent. The server's answer is supplied by the benchmark through deliver.
    bool send(const std::string&, bool) override { return true; }
    ConnectionError receive() override { return kConnectionNoError; }
    void disconnect() override {}
    void cleanup() override { setState(ConnectionStateDisconnected); }
    void getStatistics(int64_t& received, int64_t& sent) override { received = sent = 0; }
    std::unique_ptr<ConnectionBase> newInstance() const override { return nullptr; }
    // Passes the bytes directly to the registered handler on the caller's thread, so it may be
    // used only once a handler has been set.
    void deliver(const std::string& bytes) { handler()->handleReceivedData(this, bytes); }
};

class MessageCounter : public ChatHandler {
public:
    uint64_t messages = 0;
    bool handleMessageList(const std::vector<Message*>& list, bool, std::string) override {
        // Only messages with a body count, so a page whose metas arrived without their content
        // fails the final check.
        for (Message* message : list) messages += message->messageBody() ? 1 : 0;
        return true;
    }
};

void BM_ReceivePage_Engine(benchmark::State& state) {
    KXCryptoAdapter adapter;
    auto owned = std::make_unique<BenchConnection>();
    // The raw pointer is taken before the move, because the client owns the connection afterwards;
    // it is valid for as long as the client keeps that connection.
    BenchConnection* connection = owned.get();
    ChatClient client(std::move(owned));
    client.setServer("chat.example.com", 5222);
    client.setJid(JID("alice", "bench#app", "chat.example.com", "desktop"), "token");
    client.setCryptoHandler(&adapter);
    client.setEncryptType(ENCRYPT_AES_128_CBC);
    MessageCounter counter;
    client.registerChatHandler(&counter);
    if (!client.connect(false)) state.SkipWithError("connect failed");
    pb::Provision reply;
    reply.set_resource("desktop");
    reply.add_compress_type(pb::Provision_CompressType_COMPRESS_ZLIB);
    CompressionZlib zlib;
    // The reply travels uncompressed and with no crypto handler. It has to be delivered before the
    // page is encrypted, as a page made earlier would be under another key.
    connection->deliver(Virlo(Virlo::PROVISION, reply.SerializeAsString(), Provision::COMPRESS_NONE)
                            .serialize2String(nullptr, nullptr));
    // The login set the adapter's session key: the page is encrypted under it.
    const std::string wire = engineFrame(page().SerializeAsString(), adapter);
    for (auto _ : state) connection->deliver(wire);
    // Checks the whole path at once: parsing, dispatch and bodies must yield 100 messages for each
    // delivered page.
    if (counter.messages != 100 * static_cast<uint64_t>(state.iterations())) state.SkipWithError("messages were lost");
    client.disconnect(kConnectionClosedBySession);
}

BENCHMARK(BM_EngineEncode);
BENCHMARK(BM_PlainEncode);
BENCHMARK(BM_EngineParse);
BENCHMARK(BM_EngineParseWithDebugText);
BENCHMARK(BM_PlainParse);
BENCHMARK(BM_ReceivePage_Engine);

}  // namespace
