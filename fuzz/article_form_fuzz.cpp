// The stand-in service's reading of the signed article form. Each input is read as it is, and
// once more with its first sign field replaced by the right signature of its first str field,
// so that the fuzzer gets past the signature to the Base64 and UTF-8 checks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "generation/protocol.h"
#include "text/base64.h"
#include "tools/article_form.h"
#include "tools/utf8.h"

namespace {

// The value of the first field `name` of `form`, or nullopt.
std::optional<std::string_view> Field(std::string_view form, std::string_view name,
                                      std::size_t* start = nullptr) {
    std::size_t at = 0;
    while (at <= form.size()) {
        const std::size_t end = std::min(form.find('&', at), form.size());
        const std::string_view pair = form.substr(at, end - at);
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            if (start) *start = at + name.size() + 1;
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// Reads `form` and checks what an accepted form yields.
void Read(std::string_view form) {
    const auto read = standin::ReadArticleForm(form);
    if (const auto* article = std::get_if<std::string>(&read)) {
        // The article is well-formed UTF-8 whose Base64 is exactly the str that was signed.
        FUZZ_CHECK(standin::IsValidUtf8(*article));
        Bytes bytes(article->begin(), article->end());
        const std::optional<std::string_view> str = Field(form, "str");
        FUZZ_CHECK(str && Base64Encode(bytes) == *str);
        FUZZ_CHECK(Field(form, "sign") == SignArticle(Text(*str)));
    } else {
        const standin::Refusal& refusal = std::get<standin::Refusal>(read);
        FUZZ_CHECK((refusal.status == 400 || refusal.status == 403) && !refusal.reason.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view form(reinterpret_cast<const char*>(data), size);
    Read(form);

    std::size_t signStart = 0;
    const std::optional<std::string_view> str = Field(form, "str");
    const std::optional<std::string_view> sign = Field(form, "sign", &signStart);
    if (!str || !sign) return 0;
    std::string signedForm(form);
    signedForm.replace(signStart, sign->size(), SignArticle(Text(*str)));
    Read(signedForm);
    return 0;
}
