// Base64 encoding of arbitrary bytes, checked by decoding it again with the strict decoder of
// the stand-in service: the encoding must be canonical and stand for exactly the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "text/base64.h"
#include "tools/strict_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    Bytes padded = input;
    const Text encoded = Base64Encode(padded);

    // Four characters per group of three bytes, the value given grown with zero bytes to whole
    // groups.
    const std::size_t groups = (size + 2) / 3;
    FUZZ_CHECK(encoded.size() == 4 * groups);
    FUZZ_CHECK(padded.size() == 3 * groups);
    FUZZ_CHECK(std::equal(input.begin(), input.end(), padded.begin()));
    for (std::size_t i = size; i < padded.size(); ++i) FUZZ_CHECK(padded[i] == 0);

    const std::optional<std::string> decoded = standin::DecodeBase64Strict(encoded);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(decoded->size() == size);
    FUZZ_CHECK(
        std::equal(decoded->begin(), decoded->end(), input.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

    // The same bytes read as Base64 text: whatever the strict decoder accepts encodes back to
    // the very same text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::string> read = standin::DecodeBase64Strict(text)) {
        Bytes bytes(read->begin(), read->end());
        FUZZ_CHECK(Base64Encode(bytes) == text);
    }
    return 0;
}
