// A stored message's JSON text (the store's column, written once by a peer's message): decoded,
// and a decoded message is stable from then on: its text decodes to a message with the same text.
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
        const std::string text = KXMessageEncoder::encodeToJson(*decoded, withLocal);
        const auto again = KXMessageEncoder::decodeFromJson(text);
        if (!again) fuzz::fail("an encoded message does not decode: " + text);
        const std::string second = KXMessageEncoder::encodeToJson(*again, withLocal);
        if (second != text) fuzz::fail("a decoded message encodes otherwise:\n" + text + "\n" + second);
    }
    return 0;
}
