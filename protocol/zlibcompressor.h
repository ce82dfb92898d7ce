#ifndef KALVEXO_ZLIBCOMPRESSOR_H
#define KALVEXO_ZLIBCOMPRESSOR_H

#include <atomic>
#include <cstddef>
#include <string>

#include "protocol/compressionbase.h"

namespace kalvexo {
namespace protocol {

// zlib stream format (RFC 1950) payload compression, kind 1 (COMPRESS_ZLIB). Every call is
// independent, so one compressor serves the receive thread and the sending threads at once; the
// output bound is an atomic setting.
class CompressionZlib : public CompressionBase {
public:
    // A payload from the peer never inflates beyond this many bytes.
    static constexpr size_t kDefaultMaxOutputSize = 8u * 1024u * 1024u;

    CompressionZlib();
    ~CompressionZlib() override = default;

    bool init() override { return true; }
    // Default level. Succeeds only when the result is shorter than the input (so never for an
    // empty input): a payload that does not shrink travels as it is.
    [[nodiscard]] bool compress(const std::string& input, std::string& output) override;
    // Streaming inflate of one whole zlib stream; fails on damaged, truncated or empty input and
    // when the result would exceed maxOutputSize().
    [[nodiscard]] bool decompress(const std::string& input, std::string& output) override;
    void cleanup() override {}

    void setMaxOutputSize(size_t bytes) { mMaxOutputSize.store(bytes); }
    size_t maxOutputSize() const { return mMaxOutputSize.load(); }

private:
    std::atomic<size_t> mMaxOutputSize{kDefaultMaxOutputSize};
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_ZLIBCOMPRESSOR_H
