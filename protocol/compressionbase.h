#ifndef KALVEXO_COMPRESSIONBASE_H
#define KALVEXO_COMPRESSIONBASE_H

#include <cstdint>
#include <string>

namespace kalvexo {
namespace protocol {

// The frame payload compressor as the frame writer and parser see it. Owned by the chat client;
// called from the receive thread (decompress) and from every sending thread (compress), so
// implementations keep no state between calls, or guard it themselves.
class CompressionBase {
public:
    CompressionBase() = default;
    virtual ~CompressionBase() = default;
    CompressionBase(const CompressionBase&) = delete;
    CompressionBase& operator=(const CompressionBase&) = delete;

    virtual bool init() = 0;
    // On success `output` is replaced by the result; on failure it is left as it was.
    [[nodiscard]] virtual bool compress(const std::string& input, std::string& output) = 0;
    [[nodiscard]] virtual bool decompress(const std::string& input, std::string& output) = 0;
    // Drops any state kept between calls.
    virtual void cleanup() = 0;

    // The compression kind, in the values of Provision::CompressType.
    int32_t type() const { return mType; }

protected:
    int32_t mType = 0;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_COMPRESSIONBASE_H
