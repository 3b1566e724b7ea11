/*
 * Answers a request path with the content type and the built-in bytes of one of three pages;
 * matching is by exact string, so any other spelling, case or trailing slash yields nullopt.
 */
#include "tools/assets.h"

namespace standin {

namespace embedded {
std::string_view IndexPage();
std::string_view YouPage();
std::string_view ApiDocument();
}  // namespace embedded

std::optional<Asset> FindAsset(std::string_view path) {
    constexpr std::string_view kHtml = "text/html; charset=utf-8";
    if (path == "/gg/index.html") return Asset{kHtml, embedded::IndexPage()};
    if (path == "/gg/you.html") return Asset{kHtml, embedded::YouPage()};
    if (path == "/api/api.docx") {
        return Asset{"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                     embedded::ApiDocument()};
    }
    return std::nullopt;
}

}  // namespace standin
