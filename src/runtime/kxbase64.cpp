#include "runtime/kxbase64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KX_BASE64_AVX2 1
#endif

namespace kalvexo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 72;                // characters per line
constexpr size_t kLineBytes = kLineChars / 4 * 3;  // bytes per full line
constexpr uint32_t kInvalid = 0x01000000u;       // above every 24-bit group

// Two characters per 12 bits, in memory order, so one 16-bit store writes both.
struct EncodeTable {
    uint16_t pairs[4096];
    constexpr EncodeTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            const auto hi = static_cast<unsigned char>(kAlphabet[i >> 6]);
            const auto lo = static_cast<unsigned char>(kAlphabet[i & 63]);
            // Little-endian layout of the store below.
            pairs[i] = static_cast<uint16_t>(hi | (lo << 8));
        }
    }
};

// One table per position in the group, each already shifted into place; anything outside the
// alphabet sets kInvalid, so one OR of four lookups tests and decodes a whole group.
struct DecodeTables {
    uint32_t at[4][256];
    constexpr DecodeTables() : at() {
        for (int c = 0; c < 256; ++c) {
            for (int k = 0; k < 4; ++k) at[k][c] = kInvalid;
        }
        for (uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(kAlphabet[v]);
            at[0][c] = v << 18;
            at[1][c] = v << 12;
            at[2][c] = v << 6;
            at[3][c] = v;
        }
    }
};

constexpr EncodeTable kEncode;
constexpr DecodeTables kDecode;

inline void put3(unsigned char* out, uint32_t group) {
    out[0] = static_cast<unsigned char>(group >> 16);
    out[1] = static_cast<unsigned char>(group >> 8);
    out[2] = static_cast<unsigned char>(group);
}

// `groups` whole groups of three bytes, no line break.
inline char* encodeGroups(const unsigned char* in, size_t groups, char* out) {
    for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        const uint16_t first = kEncode.pairs[v >> 12];
        const uint16_t second = kEncode.pairs[v & 0xfff];
        std::memcpy(out, &first, 2);
        std::memcpy(out + 2, &second, 2);
    }
    return out;
}

// The last one or two bytes, padded with "=".
inline char* encodeTail(const unsigned char* in, size_t left, char* out) {
    if (left == 0) return out;
    const uint32_t v = (uint32_t{in[0]} << 16) | (left == 2 ? uint32_t{in[1]} << 8 : 0u);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

#ifdef KX_BASE64_AVX2
// 32 characters of the alphabet to 24 bytes; false, with nothing written, when any character is
// outside it. Writes 32 bytes at `out` (the last 8 are scratch).
__attribute__((target("avx2"))) bool decodeBlockAvx2(const char* in, unsigned char* out) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // Nibble classes: a character is in the alphabet when its two classes share no bit.
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(text, mask2F);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (!_mm256_testz_si256(lo, hi)) return false;
    const __m256i eq2F = _mm256_cmpeq_epi8(text, mask2F);
    const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
    const __m256i values = _mm256_add_epi8(text, roll);
    // Four 6-bit values to one 24-bit group per 32-bit lane, then the groups' bytes in order.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    groups = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    groups = _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), groups);
    return true;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

size_t KXBase64::encodedLength(size_t length, bool lineBreaks) {
    const size_t chars = 4 * ((length + 2) / 3);
    return lineBreaks ? chars + chars / kLineChars + 1 : chars;
}

void KXBase64::encode(const unsigned char* data, size_t length, bool lineBreaks, char* out) {
    if (!lineBreaks) {
        out = encodeGroups(data, length / 3, out);
        encodeTail(data + length / 3 * 3, length % 3, out);
        return;
    }
    size_t left = length;
    for (; left >= kLineBytes; left -= kLineBytes, data += kLineBytes) {
        out = encodeGroups(data, kLineBytes / 3, out);
        *out++ = '\n';
    }
    out = encodeGroups(data, left / 3, out);
    out = encodeTail(data + left / 3 * 3, left % 3, out);
    // A last line that the padded group fills gets its break like any other full line.
    if (left > kLineBytes - 3) *out++ = '\n';
    *out = '\n';
}

std::string KXBase64::encode(const unsigned char* data, size_t length, bool lineBreaks) {
    std::string out(encodedLength(length, lineBreaks), '\0');
    if (!out.empty()) encode(data, length, lineBreaks, &out[0]);
    return out;
}

size_t KXBase64::decode(const char* text, size_t length, unsigned char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = in + length;
    unsigned char* const start = out;
    uint32_t group = 0;  // the pending characters' bits
    int pending = 0;     // characters in `group`
    while (in < end) {
        if (pending == 0) {
#ifdef KX_BASE64_AVX2
            if (kHasAvx2) {
                while (end - in >= 32 && decodeBlockAvx2(reinterpret_cast<const char*>(in), out)) {
                    in += 32;
                    out += 24;
                }
            }
#endif
            while (end - in >= 4) {
                const uint32_t v = kDecode.at[0][in[0]] | kDecode.at[1][in[1]] | kDecode.at[2][in[2]] |
                                   kDecode.at[3][in[3]];
                if (v & kInvalid) break;
                put3(out, v);
                out += 3;
                in += 4;
            }
            if (in == end) break;
        }
        // One character at a time around whatever lies outside the alphabet.
        const uint32_t v = kDecode.at[3][*in++];
        if (v & kInvalid) continue;
        group = (group << 6) | v;
        if (++pending == 4) {
            put3(out, group);
            out += 3;
            group = 0;
            pending = 0;
        }
    }
    if (pending == 2) {
        *out++ = static_cast<unsigned char>(group >> 4);
    } else if (pending == 3) {
        *out++ = static_cast<unsigned char>(group >> 10);
        *out++ = static_cast<unsigned char>(group >> 2);
    }
    return static_cast<size_t>(out - start);
}

}  // namespace kalvexo
