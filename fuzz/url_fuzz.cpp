// URL decomposition and the header and marker cuts of web/url.h on arbitrary text. The first
// byte chooses the optional arguments, the second is the label count; the rest is the URL (and
// the line and text that the other cuts read, with markers taken from its first bytes).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/check.h"
#include "text/primitives.h"
#include "web/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const int labelValue = data[1] < 128 ? data[1] : data[1] - 256;  // the byte read as signed
    const Text url(reinterpret_cast<const char*>(data) + 2, size - 2);

    const bool rootDomain = flags & 1;
    const bool keepPort = flags & 2;
    const std::optional<int> labelCount = flags & 4 ? std::optional<int>(labelValue) : std::nullopt;

    // A host always comes back in lower case.
    const Text host = UrlHost(url, rootDomain, keepPort, labelCount);
    FUZZ_CHECK(LowerAscii(host) == host);
    // Without the port, the host holds no colon character (a colon byte may still be the
    // second byte of a double-byte character).
    if (!keepPort) FUZZ_CHECK(FindText(host, ":") == -1);

    UrlPort(url);

    // The path is "/" or the URL's own bytes from a slash on.
    const Text path = UrlPath(url);
    FUZZ_CHECK(!path.empty() && path[0] == '/');
    FUZZ_CHECK(path == "/" || url.ends_with(path));

    // A header value is the line's own bytes after its first colon, trimmed.
    const Text value = HeaderValue(url);
    FUZZ_CHECK(value.empty() || url.find(value) != Text::npos);

    // Markers of up to four bytes each from the front of the text; what lies between them is a
    // stretch of the text itself.
    const Text left = url.substr(0, flags >> 6);
    const Text right = url.substr(left.size(), (flags >> 4) & 3);
    const Text between = TextBetween(url, left, right, labelValue, flags & 8);
    FUZZ_CHECK(between.size() <= url.size());
    FUZZ_CHECK(between.empty() || url.find(between) != Text::npos);
    return 0;
}
