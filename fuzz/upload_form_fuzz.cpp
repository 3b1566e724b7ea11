// The stand-in service's reading of an upload: the input's first line is the Content-Type
// value, the rest the body. A value that names no usable boundary makes the body be read with
// the client's own boundary, so that bodies like the client's are explored either way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "tools/upload_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view contentType = input.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

    std::string boundary = standin::MultipartBoundary(contentType);
    if (!boundary.empty()) {
        // 1 to 70 characters, none of them a line break or quote, the last no blank.
        FUZZ_CHECK(boundary.size() <= 70 && boundary.back() != ' ');
        FUZZ_CHECK(boundary.find_first_of("\"\r\n;") == std::string::npos);
        FUZZ_CHECK(contentType.find(boundary) != std::string_view::npos);
    } else {
        boundary = "----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE";
    }

    const auto read = standin::ReadUpload(boundary, body);
    if (const auto* file = std::get_if<standin::UploadedFile>(&read)) {
        // What was read lies in the body: the content whole and before the closing delimiter.
        const std::size_t at = body.find(file->content);
        FUZZ_CHECK(at != std::string_view::npos);
        FUZZ_CHECK(body.starts_with("--" + boundary + "\r\n"));
        FUZZ_CHECK(body.find("\r\n--" + boundary + "--") != std::string_view::npos);
        FUZZ_CHECK(file->name.size() <= body.size());
    } else {
        const standin::Refusal& refusal = std::get<standin::Refusal>(read);
        FUZZ_CHECK(refusal.status == 400 && !refusal.reason.empty());
    }
    return 0;
}
