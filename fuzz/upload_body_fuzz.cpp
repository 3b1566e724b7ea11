// The multipart body of an upload built for a hostile file name and content. The input up to
// its first zero byte is the name (a text holds none), the rest is the content. The body must
// keep its fixed head and tail, the name must stay inside its quoted field, and the stand-in
// service must read back the content and, where the escaping is not ambiguous, the name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "generation/protocol.h"
#include "tools/upload_form.h"

namespace {

constexpr std::string_view kHead =
    "------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE\r\n"
    "Content-Disposition: form-data; name=\"num\"\r\n"
    "\r\n"
    "1\r\n"
    "------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"";
constexpr std::string_view kAfterName = "\"\r\nContent-Type: text/plain\r\n\r\n";
constexpr std::string_view kTail = "\r\n------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE--";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const Text name(input.substr(0, nul));
    const std::string_view content =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const Bytes built = BuildUploadBody(name, Bytes(content.begin(), content.end()));
    const std::string_view body(reinterpret_cast<const char*>(built.data()), built.size());

    static_assert(kHead.size() == 188 && kAfterName.size() == 31 && kTail.size() == 44);
    FUZZ_CHECK(body.size() >= kHead.size() + kAfterName.size() + content.size() + kTail.size());
    FUZZ_CHECK(body.starts_with(kHead));
    FUZZ_CHECK(body.ends_with(kTail));
    // The content stands whole just before the tail, the part's header just before it.
    const std::size_t contentStart = body.size() - kTail.size() - content.size();
    FUZZ_CHECK(body.substr(contentStart, content.size()) == content);
    FUZZ_CHECK(body.substr(0, contentStart).ends_with(kAfterName));
    // The name's field ends at its closing quote and holds nothing that could end it or its
    // header line early.
    const std::string_view field =
        body.substr(kHead.size(), contentStart - kAfterName.size() - kHead.size());
    FUZZ_CHECK(field.find_first_of("\"\r\n") == std::string_view::npos);
    FUZZ_CHECK(field.size() >= name.size());

    // The service reads the body as it was meant: a content that holds the closing delimiter
    // itself cannot be told from the end of the part, so it is not checked.
    const std::string boundary = standin::MultipartBoundary(
        "multipart/form-data; boundary=----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE");
    FUZZ_CHECK(!boundary.empty());
    if (content.find("\r\n--" + boundary) != std::string_view::npos) return 0;
    const auto read = standin::ReadUpload(boundary, body);
    FUZZ_CHECK(std::holds_alternative<standin::UploadedFile>(read));
    const standin::UploadedFile& file = std::get<standin::UploadedFile>(read);
    FUZZ_CHECK(file.content == content);
    // A name with "%" of its own may read back with a %22, %0D or %0A of it turned into the
    // character it stands for.
    if (name.find('%') == Text::npos) FUZZ_CHECK(file.name == name);
    return 0;
}
