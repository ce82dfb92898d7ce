// The received stream: the first byte picks the mode (no cipher, AES-128 or AES-256, each without
// and with compression), the rest is fed to the frame parser as the server's bytes, in two reads
// cut where the second byte says. Every exchange handed over is shown in full, metas and bodies too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "protocol/logsink.h"
#include "protocol/meta.h"
#include "protocol/notice.h"
#include "protocol/parser.h"
#include "protocol/provision.h"
#include "protocol/syncdl.h"
#include "protocol/unreaddl.h"
#include "protocol/zlibcompressor.h"

namespace kalvexo {
namespace {

using namespace protocol;

class Handler : public CommandHandler {
public:
    void handleSync(const SyncDL& exchange) override {
        for (int32_t i = 0; i < exchange.metaSize(); ++i) {
            Meta meta(exchange.meta(i));
            sink(meta.toString());
        }
    }
    void handleUnread(const UnreadDL& exchange) override { sink(std::to_string(exchange.queueCount())); }
    void handleNotice(const Notice& notice) override { sink(notice.queue().full()); }
    void handleProvision(const Provision& reply) override { sink(reply.resource()); }
    void handleParseFailure(ConnectionError) override {}
    void handleDebugString(const std::string& text) override { sink(text); }

    size_t seen = 0;

private:
    void sink(const std::string& text) { seen += text.size(); }
};

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 2) return 0;
    static fuzz::FixedKeyCipher aes128(protocol::ENCRYPT_AES_128_CBC);
    static fuzz::FixedKeyCipher aes256(protocol::ENCRYPT_AES_256_CBC);
    const int mode = data[0] % fuzz::kFrameModes;
    const protocol::EncryptType cipher = fuzz::frameCipher(mode);
    protocol::CryptoHandler* crypto = cipher == protocol::ENCRYPT_AES_128_CBC   ? &aes128
                                      : cipher == protocol::ENCRYPT_AES_256_CBC ? &aes256
                                                                                : nullptr;
    protocol::CompressionZlib zlib;
    protocol::CompressionBase* compressor = fuzz::frameCompressed(mode) ? &zlib : nullptr;

    const std::string stream = fuzz::asText(data + 2, size - 2);
    const size_t cut = stream.empty() ? 0 : data[1] % (stream.size() + 1);
    protocol::LogSink logSink;
    Handler handler;
    protocol::Parser parser(&handler, logSink);
    if (parser.feed(stream.substr(0, cut), compressor, crypto)) {
        parser.feed(stream.substr(cut), compressor, crypto);
    }
    return 0;
}
