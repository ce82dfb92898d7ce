/*
 * Times encoding chat messages to JSON and decoding them back, each over the same fixed mix of
 * messages. One builder makes a body from an index, a second wraps the bodies into messages, and
 * both benchmarks take their input from that second one before their timed loops start. One
 * iteration is a full pass over the set, so the reported milliseconds are per pass and the item
 * rate is messages per second.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessageencoder.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"

namespace kalvexo {
namespace {

// Messages in one pass; a pass of 12 ms would mean 1.2 µs a message.
constexpr int kMessages = 10000;

// The kind of body depends only on the index, so every run measures the same mix: 10000 = 7 * 1428
// + 4, which gives cases 0 to 3 1429 bodies each and the other three 1428. The index also goes
// into a text, path, coordinate or parameter, so bodies of one kind differ.
std::shared_ptr<KXMessageBody> makeBody(int i) {
    switch (i % 7) {
        case 0:
            return std::make_shared<KXTextMessageBody>("message number " + std::to_string(i) +
                                                       " with some text");
        case 1: {
            auto image = std::make_shared<KXImageMessageBody>();
            image->setRemotePath("https://files.example/chat/" + std::to_string(i));
            image->setDisplayName("photo.jpg");
            image->setSecretKey("secret");
            image->setSize(KXImageMessageBody::Size(1024.0, 768.0));
            image->setFileLength(204800);
            image->setLocalPath("/data/photo.jpg");
            image->setThumbnailRemotePath("https://files.example/thumb/" + std::to_string(i));
            image->setThumbnailSize(KXImageMessageBody::Size(128.0, 96.0));
            return image;
        }
        case 2: {
            auto video = std::make_shared<KXVideoMessageBody>();
            video->setRemotePath("https://files.example/v/" + std::to_string(i));
            video->setSize(KXVideoMessageBody::Size(1920.0, 1080.0));
            video->setDuration(42);
            video->setFileLength(9000000);
            return video;
        }
        case 3:
            return std::make_shared<KXLocationMessageBody>(39.9042 + i * 1e-6, 116.4074, "Somewhere 1");
        case 4: {
            auto voice = std::make_shared<KXVoiceMessageBody>();
            voice->setRemotePath("https://files.example/a/" + std::to_string(i));
            voice->setDuration(7);
            voice->setFileLength(12000);
            return voice;
        }
        case 5: {
            auto file = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
            file->setRemotePath("https://files.example/f/" + std::to_string(i));
            file->setDisplayName("report.pdf");
            file->setFileLength(555555);
            return file;
        }
        // Only remainder 6 gets here, for example i = 13.
        default: {
            auto command = std::make_shared<KXCmdMessageBody>("refresh");
            command->setParams({{"scope", "all"}, {"n", std::to_string(i)}});
            return command;
        }
    }
}

std::vector<std::shared_ptr<KXMessage>> makeMessages() {
    std::vector<std::shared_ptr<KXMessage>> messages;
    messages.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        auto message = KXMessage::createSendMessage("alice", "bob", makeBody(i), KXMessage::SINGLE);
        // Indexes 0, 3, 6 and so on carry attributes, 3334 of the 10000. As 3 and 7 share no
        // factor, every kind of body occurs both with and without them.
        if (i % 3 == 0) {
            message->setAttribute("priority", i % 5);
            message->setAttribute("meta", KXJsonString("{\"source\":\"bench\"}"));
        }
        messages.push_back(message);
    }
    return messages;
}

void BM_EncodeStoredMessages(benchmark::State& state) {
    const auto messages = makeMessages();
    for (auto _ : state) {
        for (const auto& message : messages) {
            // Without this the compiler could drop the unused result, and the work with it.
            benchmark::DoNotOptimize(KXMessageEncoder::encodeToJson(*message, true));
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_EncodeStoredMessages)->Unit(benchmark::kMillisecond);

void BM_DecodeStoredMessages(benchmark::State& state) {
    std::vector<std::string> texts;
    texts.reserve(kMessages);
    // Encoded with the same flag as in the encode benchmark, so decoding reads the very texts that
    // one produces. The messages are freed when this loop ends, leaving just the strings for the
    // timed part.
    for (const auto& message : makeMessages())
        texts.push_back(KXMessageEncoder::encodeToJson(*message, true));
    for (auto _ : state) {
        for (const auto& text : texts) {
            benchmark::DoNotOptimize(KXMessageEncoder::decodeFromJson(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_DecodeStoredMessages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvexo
