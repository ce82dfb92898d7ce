// The engine's Base64 codec against libb64 (which it replaced, same forms) and OpenSSL's block
// codec (no line breaks, so slightly less work), on the frame cipher's sizes.

#include <b64/decode.h>
#include <b64/encode.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/kxbase64.h"

namespace {

using kalvexo::KXBase64;

std::string bytesOf(size_t length) {
    std::mt19937 generator(42);
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xff);
    return out;
}

const unsigned char* data(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void BM_Base64Encode(benchmark::State& state) {
    const std::string bytes = bytesOf(static_cast<size_t>(state.range(0)));
    std::string text(KXBase64::encodedLength(bytes.size(), true), '\0');
    for (auto _ : state) {
        KXBase64::encode(data(bytes), bytes.size(), true, &text[0]);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Decode(benchmark::State& state) {
    const std::string bytes = bytesOf(static_cast<size_t>(state.range(0)));
    const std::string text = KXBase64::encode(data(bytes), bytes.size(), true);
    std::vector<unsigned char> out(KXBase64::decodeBound(text.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(KXBase64::decode(text.data(), text.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Libb64Encode(benchmark::State& state) {
    const std::string bytes = bytesOf(static_cast<size_t>(state.range(0)));
    std::string text(KXBase64::encodedLength(bytes.size(), true) + 2, '\0');
    for (auto _ : state) {
        base64::base64_encodestate codec;
        base64::base64_init_encodestate(&codec);
        char* cursor = &text[0];
        cursor += base64::base64_encode_block(bytes.data(), static_cast<int>(bytes.size()), cursor, &codec);
        cursor += base64::base64_encode_blockend(cursor, &codec);
        benchmark::DoNotOptimize(cursor);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Libb64Decode(benchmark::State& state) {
    const std::string bytes = bytesOf(static_cast<size_t>(state.range(0)));
    const std::string text = KXBase64::encode(data(bytes), bytes.size(), true);
    std::string out(text.size() + 1, '\0');
    for (auto _ : state) {
        base64::base64_decodestate codec;
        base64::base64_init_decodestate(&codec);
        benchmark::DoNotOptimize(base64::base64_decode_block(text.data(), static_cast<int>(text.size()), &out[0], &codec));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpensslEncode(benchmark::State& state) {
    const std::string bytes = bytesOf(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(text.data(), data(bytes), static_cast<int>(bytes.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpensslDecode(benchmark::State& state) {
    const std::string bytes = bytesOf(static_cast<size_t>(state.range(0)));
    const std::string text = KXBase64::encode(data(bytes), bytes.size(), false);
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), data(text), static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Base64Encode)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Libb64Encode)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_OpensslEncode)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Base64Decode)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Libb64Decode)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_OpensslDecode)->Arg(1024)->Arg(64 * 1024);

}  // namespace
