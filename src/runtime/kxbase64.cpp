#include "runtime/kxbase64.h"

#include <array>
#include <cstdint>
#include <cstddef>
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

// The pending-group part shared by both decoders: one character at a time around whatever lies
// outside the alphabet. Advances `in`; a full group goes out.
inline void decodeOne(const unsigned char*& in, unsigned char*& out, uint32_t& group, int& pending) {
    const uint32_t v = kDecode.at[3][*in++];
    if (v & kInvalid) return;
    group = (group << 6) | v;
    if (++pending == 4) {
        put3(out, group);
        out += 3;
        group = 0;
        pending = 0;
    }
}

// Whole groups while they are whole and in the alphabet.
inline void decodeQuads(const unsigned char*& in, const unsigned char* end, unsigned char*& out) {
    while (end - in >= 4) {
        const uint32_t v =
            kDecode.at[0][in[0]] | kDecode.at[1][in[1]] | kDecode.at[2][in[2]] | kDecode.at[3][in[3]];
        if (v & kInvalid) return;
        put3(out, v);
        out += 3;
        in += 4;
    }
}

inline size_t finish(unsigned char* out, unsigned char* start, uint32_t group, int pending) {
    if (pending == 2) {
        *out++ = static_cast<unsigned char>(group >> 4);
    } else if (pending == 3) {
        *out++ = static_cast<unsigned char>(group >> 10);
        *out++ = static_cast<unsigned char>(group >> 2);
    }
    return static_cast<size_t>(out - start);
}

size_t decodeScalar(const unsigned char* in, const unsigned char* end, unsigned char* out) {
    unsigned char* const start = out;
    uint32_t group = 0;  // the pending characters' bits
    int pending = 0;     // characters in `group`
    while (in < end) {
        if (pending == 0) {
            decodeQuads(in, end, out);
            if (in == end) break;
        }
        decodeOne(in, out, group, pending);
    }
    return finish(out, start, group, pending);
}

#ifdef KX_BASE64_AVX2
#define KX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Nibble classes of 32 characters: a lane is zero exactly when its character is in the alphabet.
KX_AVX2 __m256i classesAvx2(__m256i text, __m256i& hiNibbles) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(text, mask2F);
    return _mm256_and_si256(_mm256_shuffle_epi8(lutLo, loNibbles), _mm256_shuffle_epi8(lutHi, hiNibbles));
}

// 32 characters of the alphabet to 24 bytes, written with 8 scratch bytes behind them.
KX_AVX2 void storeGroupsAvx2(__m256i text, __m256i hiNibbles, unsigned char* out) {
    // What each class adds to a character to get its value ("/" has its own entry).
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i eq2F = _mm256_cmpeq_epi8(text, _mm256_set1_epi8(0x2f));
    const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles)));
    // Four 6-bit values to one 24-bit group per 32-bit lane, then the groups' bytes in order.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    groups = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    groups = _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), groups);
}

KX_AVX2 __m256i load32(const unsigned char* in) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)); }

// Lines of 72 characters and a "\n" (the line form the engine writes) go three overlapping blocks
// at a time; anything else 32 characters at a time, and a block that holds a character outside the
// alphabet is decoded up to the last whole group before it, the character-wise path taking over
// from there. Writes up to 8 bytes past the decoded ones, inside decodeBound().
__attribute__((target("avx2"))) size_t decodeAvx2(const unsigned char* in, const unsigned char* end,
                                                  unsigned char* out) {
    const __m256i zero = _mm256_setzero_si256();
    const auto lineSpan = static_cast<std::ptrdiff_t>(kLineChars);
    unsigned char* const start = out;
    uint32_t group = 0;
    int pending = 0;
    while (in < end) {
        if (pending == 0) {
            if (end - in > lineSpan && in[kLineChars] == '\n') {
                const __m256i a = load32(in);
                const __m256i b = load32(in + 32);
                const __m256i c = load32(in + kLineChars - 32);
                __m256i hiA, hiB, hiC;
                const __m256i classes = _mm256_or_si256(
                    _mm256_or_si256(classesAvx2(a, hiA), classesAvx2(b, hiB)), classesAvx2(c, hiC));
                if (_mm256_testz_si256(classes, classes)) {
                    storeGroupsAvx2(a, hiA, out);
                    storeGroupsAvx2(b, hiB, out + 24);
                    storeGroupsAvx2(c, hiC, out + kLineBytes - 24);
                    in += kLineChars + 1;
                    out += kLineBytes;
                    continue;
                }
            }
            if (end - in >= 32) {
                const __m256i text = load32(in);
                __m256i hiNibbles;
                const __m256i classes = classesAvx2(text, hiNibbles);
                if (_mm256_testz_si256(classes, classes)) {
                    storeGroupsAvx2(text, hiNibbles, out);
                    in += 32;
                    out += 24;
                    continue;
                }
                // Lanes outside the alphabet: take the whole groups before the first one.
                const auto outside = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)));
                const unsigned first = static_cast<unsigned>(__builtin_ctz(outside));
                for (unsigned q = 0; q < first / 4; ++q) {
                    put3(out, kDecode.at[0][in[0]] | kDecode.at[1][in[1]] | kDecode.at[2][in[2]] |
                                  kDecode.at[3][in[3]]);
                    out += 3;
                    in += 4;
                }
                if (first % 4 == 0) {
                    ++in;  // the foreign character itself, between two groups
                    continue;
                }
                // A group cut by a foreign character: character-wise from here.
            } else {
                decodeQuads(in, end, out);
                if (in == end) break;
            }
        }
        decodeOne(in, out, group, pending);
    }
    return finish(out, start, group, pending);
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
#ifdef KX_BASE64_AVX2
    if (kHasAvx2) return decodeAvx2(in, in + length, out);
#endif
    return decodeScalar(in, in + length, out);
}

}  // namespace kalvexo
