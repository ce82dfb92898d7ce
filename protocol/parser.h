#ifndef KALVEXO_PARSER_H
#define KALVEXO_PARSER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/cryptohandler.h"
#include "protocol/handlers.h"

namespace kalvexo {
namespace protocol {

class CompressionBase;
class LogSink;
class Virlo;

// Cuts the received stream into frames, undoes compression and encryption, builds each frame's
// exchange object and hands it to the CommandHandler, in arrival order.
// Owned by value by the chat client; fed on the thread that pumps the connection and emptied by
// cleanup() from the connect handler, never both at once (no lock). The handler and the sink are
// borrowed. The handler may call back into the parser from a handle operation: a nested feed()
// only buffers its bytes for the running parse, and cleanup() ends the running parse.
//
// A failure that ends the link (an oversized or unreadable frame, a payload that does not
// decompress or decrypt) is reported once through handleParseFailure; the rest of the buffer is
// dropped and every later byte too, until cleanup() starts a new link.
//
// A frame that is still incomplete longer than the stall bound after its first byte arrived ends
// the link too (checkStall, asked by whoever pumps the connection, also between reads): a server
// that trickles a frame would otherwise hold every later frame, pongs included, behind it.
class Parser {
public:
    using SteadyClock = std::chrono::steady_clock;

    // The longest frame record accepted; a longer announced length ends the link.
    static constexpr uint32_t kDefaultMaxFrameLength = 8u * 1024u * 1024u;

    Parser(CommandHandler* handler, const LogSink& logSink);
    virtual ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Appends the bytes and parses. Both arguments may be null. False once the link has failed.
    bool feed(const std::string& bytes, CompressionBase* compressor, CryptoHandler* crypto);
    // Handles every complete frame in the buffer. False once the link has failed.
    bool parse(CompressionBase* compressor, CryptoHandler* crypto);
    // Forgets the buffer and any failure: the bytes of a broken link never join the next one's.
    void cleanup();
    // True when the buffer holds a whole frame.
    bool isEnough() const;
    // The record length announced by the next frame's prefix (0 with fewer than 4 bytes).
    uint32_t length() const;

    void setMaxFrameLength(uint32_t bytes) { mMaxFrameLength = bytes; }
    uint32_t maxFrameLength() const { return mMaxFrameLength; }
    // Ends the link, with one warning and handleParseFailure(kConnectionParseFailure), when the
    // frame under way began longer than `bound` before `now`. False once the link has failed.
    bool checkStall(SteadyClock::time_point now, SteadyClock::duration bound);
    // With false, handleDebugString is not called and no debug text is built. On by default; even
    // then a frame's text is built only while the handler's wantsDebugString() is true.
    void setDebugStringEnabled(bool enabled) { mDebugStringEnabled = enabled; }

private:
    size_t buffered() const { return mBuffer.size() - mOffset; }
    // Ends the link: drops the buffer, logs and reports once.
    void fail(ConnectionError error, const std::string& text);
    // fail without its error line: the caller logged the cause.
    void endLink(ConnectionError error);
    // Builds the exchange object and calls the handler; false when the handler reset the parser.
    bool dispatch(Virlo& frame, int32_t command, const std::string& payload);

    std::string mBuffer;
    size_t mOffset = 0;  // start of the next unparsed frame in mBuffer
    CommandHandler* mHandler;
    const LogSink& mLog;
    uint32_t mMaxFrameLength = kDefaultMaxFrameLength;
    bool mDebugStringEnabled = true;
    bool mFailed = false;
    bool mParsing = false;
    uint64_t mGeneration = 0;  // bumped by cleanup(), so a running parse sees a reset
    // When the first byte of the incomplete frame at mOffset arrived; empty with nothing buffered.
    std::optional<SteadyClock::time_point> mPartialSince;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_PARSER_H
