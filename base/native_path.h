// Paths as the host's file system names them, and the few ways the program takes them apart.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <string>
#include <string_view>

// A path as the host's file system names it (UTF-8 bytes here). Its GBK form is what the batch
// searches and sends; files are opened by the native path.
using NativePath = std::string;

namespace base {

// The host's path separator.
inline constexpr char kPathSeparator = '/';

// What follows the last separator of `path`; the whole path when it has none.
inline NativePath NameOf(std::string_view path) {
    const auto slash = path.rfind(kPathSeparator);
    return NativePath(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The folder that holds `path`: what precedes its last separator, "/" for a path right under
// the root, "." for a path without a separator.
inline NativePath FolderOf(std::string_view path) {
    const auto slash = path.rfind(kPathSeparator);
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return NativePath(1, kPathSeparator);
    return NativePath(path.substr(0, slash));
}

// `name` inside `folder`, with exactly one separator between them (the root "/" included);
// `name` alone for an empty folder, `folder` alone for an empty name.
inline NativePath JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return NativePath(name);
    NativePath path(folder);
    if (name.empty()) return path;
    if (path.back() != kPathSeparator) path += kPathSeparator;
    path += name;
    return path;
}

}  // namespace base

// The folder that holds the running program; empty when it cannot be told.
inline NativePath RunDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return NativePath();
    return base::FolderOf(std::string_view(buffer, static_cast<std::size_t>(n)));
}
