#include "protocol/zlibcompressor.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace kalvexo {
namespace protocol {

namespace {

// Owns one inflate stream for the length of a call.
class InflateStream {
public:
    InflateStream() { mOk = inflateInit(&mStream) == Z_OK; }
    ~InflateStream() {
        if (mOk) inflateEnd(&mStream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    bool ok() const { return mOk; }
    z_stream* get() { return &mStream; }

private:
    z_stream mStream{};
    bool mOk = false;
};

// First guess for the inflated size; the buffer doubles from there up to the bound.
constexpr size_t kInitialFactor = 4;
constexpr size_t kMinInitialOutput = 256;

}  // namespace

CompressionZlib::CompressionZlib() { mType = 1; }

bool CompressionZlib::compress(const std::string& input, std::string& output) {
    if (input.empty() || input.size() > ULONG_MAX) return false;
    // One byte less than the input: a result that does not shrink fails with Z_BUF_ERROR.
    if (input.size() < 2) return false;
    std::string scratch(input.size() - 1, '\0');
    uLongf produced = static_cast<uLongf>(scratch.size());
    int rc = ::compress(reinterpret_cast<Bytef*>(&scratch[0]), &produced,
                        reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()));
    if (rc != Z_OK) return false;
    scratch.resize(produced);
    output.swap(scratch);
    return true;
}

bool CompressionZlib::decompress(const std::string& input, std::string& output) {
    if (input.empty() || input.size() > UINT_MAX) return false;
    const size_t limit = maxOutputSize();
    // One byte beyond the bound tells "exactly at the bound" from "too large".
    const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    InflateStream stream;
    if (!stream.ok()) return false;
    z_stream* zs = stream.get();
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs->avail_in = static_cast<uInt>(input.size());

    std::string scratch(std::min(std::max(kMinInitialOutput, input.size() * kInitialFactor), cap), '\0');
    size_t produced = 0;
    for (;;) {
        if (produced == scratch.size()) {
            if (scratch.size() >= cap) return false;
            scratch.resize(scratch.size() > cap / 2 ? cap : scratch.size() * 2);
        }
        const size_t room = std::min<size_t>(scratch.size() - produced, UINT_MAX);
        zs->next_out = reinterpret_cast<Bytef*>(&scratch[produced]);
        zs->avail_out = static_cast<uInt>(room);
        const int rc = inflate(zs, Z_NO_FLUSH);
        produced += room - zs->avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // No progress with room left means the input ended before the stream did.
        if (rc == Z_BUF_ERROR && zs->avail_out == 0) continue;
        return false;
    }
    if (produced > limit) return false;
    scratch.resize(produced);
    output.swap(scratch);
    return true;
}

}  // namespace protocol
}  // namespace kalvexo
