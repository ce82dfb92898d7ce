#include "protocol/parser.h"

#include "protocol/compressionbase.h"
#include "protocol/logsink.h"
#include "protocol/notice.h"
#include "protocol/provision.h"
#include "protocol/syncdl.h"
#include "protocol/unreaddl.h"
#include "protocol/virlo.h"

namespace kalvexo {
namespace protocol {

Parser::Parser(CommandHandler* handler, const LogSink& logSink) : mHandler(handler), mLog(logSink) {}

Parser::~Parser() = default;

bool Parser::feed(const std::string& bytes, CompressionBase* compressor, CryptoHandler* crypto) {
    if (mFailed) return false;
    mBuffer.append(bytes);
    // Called from inside a handler: the running parse takes the bytes up.
    if (mParsing) return true;
    return parse(compressor, crypto);
}

void Parser::cleanup() {
    mBuffer.clear();
    mBuffer.shrink_to_fit();
    mOffset = 0;
    mFailed = false;
    mPartialSince.reset();
    ++mGeneration;
}

uint32_t Parser::length() const {
    if (buffered() < 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(mBuffer.data() + mOffset);
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool Parser::isEnough() const { return buffered() >= 4 && length() <= buffered() - 4; }

void Parser::fail(ConnectionError error, const std::string& text) {
    if (mHandler) mLog.err(LogAreaClient, text);
    endLink(error);
}

void Parser::endLink(ConnectionError error) {
    mBuffer.clear();
    mOffset = 0;
    mFailed = true;
    mPartialSince.reset();
    if (mHandler) mHandler->handleParseFailure(error);
}

bool Parser::checkStall(SteadyClock::time_point now, SteadyClock::duration bound) {
    if (mFailed) return false;
    if (mParsing || !mPartialSince || now - *mPartialSince <= bound) return true;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *mPartialSince).count();
    // The one line of a stalled frame: a frame that arrives in many reads logs nothing per read.
    mLog.warn(LogAreaClient, "Parser: frame of " + util::long2string(length(), 10) + " bytes incomplete after " +
                                 util::long2string(waited, 10) + " ms with " +
                                 util::long2string(static_cast<int64_t>(buffered()), 10) +
                                 " bytes buffered; the link is dead");
    endLink(kConnectionParseFailure);
    return false;
}

bool Parser::parse(CompressionBase* compressor, CryptoHandler* crypto) {
    if (mFailed) return false;
    if (mParsing) return true;
    mParsing = true;
    const uint64_t generation = mGeneration;
    const size_t startOffset = mOffset;

    while (buffered() >= 4) {
        const uint32_t size = length();
        if (size > mMaxFrameLength) {
            fail(kConnectionParseFailure, "Parse: frame length " + util::long2string(size, 10) +
                                              " over the limit " + util::long2string(mMaxFrameLength, 10));
            break;
        }
        if (!isEnough()) break;

        Virlo frame(mBuffer.data() + mOffset + 4, size);
        mOffset += 4 + static_cast<size_t>(size);

        const int32_t command = frame.command();
        if (command == -1) {
            fail(kConnectionParseFailure, "Parse: decompress fail");
            break;
        }
        std::string payload = frame.takePayload();
        const int32_t algorithm = frame.compressAlgorithm();
        if (algorithm >= 1) {
            std::string inflated;
            if (!compressor || !compressor->decompress(payload, inflated)) {
                fail(kConnectionParseFailure, "Parse: decompress fail");
                break;
            }
            payload.swap(inflated);
        } else if (algorithm < 0) {
            payload.clear();
        }
        // The login reply is never encrypted: it is what sets the session key up.
        if (crypto && command != Virlo::PROVISION) {
            std::string plain;
            if (!crypto->symmetricDecrypt(payload, plain)) {
                fail(kConnectionDecryptFailure, "Parse: decrypt fail");
                break;
            }
            payload.swap(plain);
        }
        if (mHandler && !dispatch(frame, command, payload)) break;
    }

    mParsing = false;
    // A handler started a new link (cleanup): whatever is buffered now belongs to that link.
    if (generation != mGeneration) return parse(compressor, crypto);
    if (!mFailed) {
        // The frame left incomplete began in this read when one ended before it, or when none was
        // under way.
        if (buffered() == 0) {
            mPartialSince.reset();
        } else if (mOffset != startOffset || !mPartialSince) {
            mPartialSince = SteadyClock::now();
        }
        // Whole frames go at once rather than one by one, so a read of many frames costs one move.
        mBuffer.erase(0, mOffset);
        mOffset = 0;
    }
    return !mFailed;
}

bool Parser::dispatch(Virlo& frame, int32_t command, const std::string& payload) {
    const uint64_t generation = mGeneration;
    // Asked once per frame: a dump nobody takes would parse every body a second time.
    const bool debugText = mDebugStringEnabled && mHandler->wantsDebugString();
    auto run = [&](auto& exchange, auto handle) {
        if (debugText) {
            mHandler->handleDebugString(frame.debugStringWithPayload(exchange.toString()));
            if (generation != mGeneration) return false;
        }
        handle(exchange);
        return generation == mGeneration;
    };
    switch (command) {
        case Virlo::SYNC: {
            SyncDL exchange(payload);
            if (debugText) {
                // A page's dump costs as much as the rest of its handling: it is built from copies
                // of the record and the payload, by whoever writes it out.
                mHandler->handleDebugStringLater(
                    std::make_shared<LazyText>([record = frame.pb()->SerializeAsString(), payload]() {
                        Virlo copy(record);
                        return copy.debugStringWithPayload(SyncDL(payload).toString());
                    }));
                if (generation != mGeneration) return false;
            }
            mHandler->handleSyncPage(exchange);
            return generation == mGeneration;
        }
        case Virlo::UNREAD: {
            UnreadDL exchange(payload);
            return run(exchange, [this](const UnreadDL& e) { mHandler->handleUnread(e); });
        }
        case Virlo::NOTICE: {
            Notice exchange(payload);
            return run(exchange, [this](const Notice& e) { mHandler->handleNotice(e); });
        }
        case Virlo::PROVISION: {
            Provision exchange(payload);
            return run(exchange, [this](const Provision& e) { mHandler->handleProvision(e); });
        }
        default:
            return true;
    }
}

}  // namespace protocol
}  // namespace kalvexo
