// A stored message's JSON text (the store's column, written once by a peer's message): decoded,
// encoded and decoded again, and from then on the text stays as it is. One normalisation is
// allowed: a text that names an empty thumbnail path is written without it, and a text without one
// takes the picture's path (the older stored form), so the first encoding may still change once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessageencoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    static const bool quiet = (fuzz::quietLog(), true);
    static_cast<void>(quiet);
    const auto decoded = KXMessageEncoder::decodeFromJson(fuzz::asText(data, size));
    if (!decoded) return 0;
    for (const bool withLocal : {true, false}) {
        std::string text = KXMessageEncoder::encodeToJson(*decoded, withLocal);
        for (int round = 0; round < 2; ++round) {
            const auto again = KXMessageEncoder::decodeFromJson(text);
            if (!again) fuzz::fail("an encoded message does not decode: " + text);
            const std::string next = KXMessageEncoder::encodeToJson(*again, withLocal);
            if (round == 1 && next != text) {
                fuzz::fail("a stored message keeps changing:\n" + text + "\n" + next);
            }
            text = next;
        }
    }
    return 0;
}
