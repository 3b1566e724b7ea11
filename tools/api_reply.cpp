#include "tools/api_reply.h"

#include "base/ascii.h"
#include "text/codepage.h"
#include "tools/article_form.h"
#include "tools/demo_rewrite.h"
#include "tools/json_text.h"
#include "tools/upload_form.h"
#include "tools/utf8.h"

namespace standin {

namespace {

std::string_view MediaType(std::string_view contentType) {
    return base::TrimBlanks(contentType.substr(0, contentType.find(';')));
}

bool IsType(std::string_view contentType, std::string_view type) {
    return base::EqualsIgnoringAsciiCase(MediaType(contentType), type);
}

// GBK bytes as UTF-8. The conversion stops at a zero byte, so each stretch between zero
// bytes is converted on its own and the zero bytes are kept.
std::string GbkBytesToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (;;) {
        const std::size_t zero = bytes.find('\0');
        out += GbkToUtf8(std::string(bytes.substr(0, zero)));
        if (zero == std::string_view::npos) return out;
        out += '\0';
        bytes.remove_prefix(zero + 1);
    }
}

Reply JsonReply(std::string body) { return Reply{200, std::string(kJsonType), std::move(body)}; }

Reply AnswerForm(std::string_view body) {
    OrRefusal<std::string> article = ReadArticleForm(body);
    if (const Refusal* refusal = std::get_if<Refusal>(&article)) {
        return ErrorReply(refusal->status, refusal->reason);
    }
    const DemoRewrite rewrite =
        RewriteForDemo(std::get<std::string>(article), LineBreaks::EscapePairs);
    return JsonReply(JsonObjectOf({{"str", rewrite.text}, {"ck", rewrite.check}}));
}

Reply AnswerUpload(std::string_view boundary, std::string_view body) {
    OrRefusal<UploadedFile> upload = ReadUpload(boundary, body);
    if (const Refusal* refusal = std::get_if<Refusal>(&upload)) {
        return ErrorReply(refusal->status, refusal->reason);
    }
    const UploadedFile& file = std::get<UploadedFile>(upload);
    const bool utf8 = IsValidUtf8(file.content);
    std::string_view content = file.content;
    std::string converted;
    if (!utf8) content = converted = GbkBytesToUtf8(file.content);
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);

    const DemoRewrite rewrite = RewriteForDemo(content, LineBreaks::Stored);
    return JsonReply(JsonObjectOf({{"str", rewrite.text},
                                   {"ck", rewrite.check},
                                   {"file", GbkBytesToUtf8(file.name)},
                                   {"encoding", utf8 ? "UTF-8" : "GBK"}}));
}

}  // namespace

Reply ErrorReply(int status, std::string_view reason) {
    // A reason may quote bytes of the request; the reply stays UTF-8 whatever they were.
    std::string text(reason);
    if (!IsValidUtf8(text)) {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
    }
    return Reply{status, std::string(kJsonType), JsonObjectOf({{"error", text}})};
}

Reply AnswerApi(const std::vector<std::string>& contentTypes, std::string_view body) {
    if (contentTypes.empty()) return ErrorReply(415, "no Content-Type");
    if (contentTypes.size() > 1) return ErrorReply(400, "more than one Content-Type");
    const std::string& contentType = contentTypes.front();
    if (IsType(contentType, "application/x-www-form-urlencoded")) return AnswerForm(body);
    if (IsType(contentType, "multipart/form-data")) {
        const std::string boundary = MultipartBoundary(contentType);
        if (boundary.empty()) return ErrorReply(400, "multipart Content-Type without a boundary");
        return AnswerUpload(boundary, body);
    }
    return ErrorReply(415, "Content-Type must be a form or a multipart upload");
}

std::string RequestSubject(const std::vector<std::string>& contentTypes, std::string_view body) {
    if (contentTypes.size() != 1) return std::string();
    const std::string& contentType = contentTypes.front();
    if (IsType(contentType, "application/x-www-form-urlencoded")) {
        OrRefusal<std::string> article = ReadArticleForm(body);
        if (std::string* text = std::get_if<std::string>(&article)) return std::move(*text);
        return std::string();
    }
    if (IsType(contentType, "multipart/form-data")) {
        OrRefusal<UploadedFile> upload = ReadUpload(MultipartBoundary(contentType), body);
        if (UploadedFile* file = std::get_if<UploadedFile>(&upload)) {
            return GbkBytesToUtf8(file->name);
        }
    }
    return std::string();
}

}  // namespace standin
