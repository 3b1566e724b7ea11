// The files that the stand-in service serves by GET, built into the program from assets/.
#pragma once

#include <optional>
#include <string_view>

namespace standin {

struct Asset {
    std::string_view contentType;
    std::string_view bytes;
};

// The file served at `path` ("/gg/index.html", "/gg/you.html", "/api/api.docx").
std::optional<Asset> FindAsset(std::string_view path);

}  // namespace standin
