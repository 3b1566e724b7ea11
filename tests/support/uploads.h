// Reading the batch's uploads as the local peer receives them, and the files around them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/local_peer.h"
#include "tests/support/temp_path.h"

namespace test_support {

// The content of the file part of an upload body.
std::string UploadedContent(const std::string& body);
// The file name of an upload body, as it stands on the wire.
std::string UploadedName(const std::string& body);
// A reply whose "str" is "R:" followed by the uploaded content; a script of the local peer as
// it stands (the request's number is not needed).
Reply EchoReply(const Request& request, std::size_t index = 0);
// A 200 reply whose "str" is `text`.
Reply RewriteReply(const std::string& text);

}  // namespace test_support
