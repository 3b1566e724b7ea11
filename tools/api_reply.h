// What the stand-in service answers, apart from the HTTP server that carries it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
};

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// {"error":reason} with `status`: the form of every refusal, which never has a "str".
Reply ErrorReply(int status, std::string_view reason);

// The answer to a POST of "/api.php" carrying the given Content-Type values and body.
// A signed form is answered with {"str":...,"ck":...}, the rewrite of its article with
// backslash-n pairs as line breaks. An upload is answered with {"str":...,"ck":...,"file":...,
// "encoding":...}: the rewrite of the file's content, read as UTF-8 when it is well-formed
// UTF-8 and as GBK otherwise (a leading byte-order mark dropped), the file name in UTF-8 and
// "UTF-8" or "GBK". Anything else is refused with ErrorReply.
Reply AnswerApi(const std::vector<std::string>& contentTypes, std::string_view body);

// What a POST of "/api.php" is about, in UTF-8: the uploaded file's name, or the article of a
// signed form; empty when the request is not one of the two or is refused.
std::string RequestSubject(const std::vector<std::string>& contentTypes, std::string_view body);

}  // namespace standin
