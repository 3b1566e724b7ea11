/*
 * Picks the file content and name out of a multipart upload body by fixed markers, and builds the
 * JSON replies the local peer's scripts send back.
 */
#include "tests/support/uploads.h"

#include <fstream>
#include <iterator>

#include "tools/json_text.h"

namespace test_support {

std::string UploadedContent(const std::string& body) {
    const std::string marker = "Content-Type: text/plain\r\n\r\n";
    const auto begin = body.find(marker) + marker.size();
    // The content runs from after the text/plain part's blank line to the last CRLF that starts a
    // "------" boundary line.
    return body.substr(begin, body.rfind("\r\n------") - begin);
}

std::string UploadedName(const std::string& body) {
    const std::string marker = "filename=\"";
    const auto begin = body.find(marker) + marker.size();
    // The name ends at the first quote followed by CRLF, so a quote inside it is kept.
    return body.substr(begin, body.find("\"\r\n", begin) - begin);
}

Reply EchoReply(const Request& request, std::size_t /*index*/) {
    return Reply::Full(
        200, standin::JsonObjectOf({{"str", "R:" + UploadedContent(request.body)}, {"ck", "c"}}));
}

Reply RewriteReply(const std::string& text) {
    return Reply::Full(200, standin::JsonObjectOf({{"str", text}}));
}

}  // namespace test_support
