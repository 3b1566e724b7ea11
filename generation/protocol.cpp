#include "generation/protocol.h"

#include <algorithm>
#include <string_view>

#include "text/base64.h"
#include "text/codepage.h"
#include "text/digest.h"
#include "text/primitives.h"

namespace {

// The fixed pieces of an upload body around the file name and the content, all built here
// from UploadBoundary.
struct UploadFrame {
    Text head;       // the part "num", then the part "file" up to the opening quote of its name
    Text afterName;  // the closing quote of the name, the part's type and the blank line
    Text tail;       // the line break before the closing delimiter, and that delimiter
};

const UploadFrame& Frame() {
    static const UploadFrame frame = [] {
        const Text delimiter = "--" + UploadBoundary;
        return UploadFrame{
            delimiter + "\r\n" +
                "Content-Disposition: form-data; name=\"num\"\r\n"
                "\r\n"
                "1\r\n" +
                delimiter + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"",
            "\"\r\nContent-Type: text/plain\r\n\r\n",
            "\r\n" + delimiter + "--",
        };
    }();
    return frame;
}

// The name as it may stand between the quotes of a part header: a quote or a line break
// would end the name or the header early, so they go out percent-escaped.
Text QuotableName(const Text& name) {
    Text quoted;
    quoted.reserve(name.size());
    for (char c : name) {
        switch (c) {
            case '"':
                quoted += "%22";
                break;
            case '\r':
                quoted += "%0D";
                break;
            case '\n':
                quoted += "%0A";
                break;
            default:
                quoted += c;
        }
    }
    return quoted;
}

}  // namespace

Text EncodeArticle(const Text& article) { return EncodeUtf8Article(GbkToUtf8(article)); }

Text EncodeUtf8Article(const Text& utf8Article) {
    // Base64Encode pads the value it is given; this one is ours alone and dropped afterwards.
    const std::string_view text(utf8Article.data(),
                                std::min(utf8Article.find('\0'), utf8Article.size()));
    Bytes utf8(text.begin(), text.end());
    return Base64Encode(utf8);
}

Text SignArticle(const Text& encoded) { return Md5Hex(TextToBytes(SigningKey + encoded)); }

Text BuildArticleForm(const Text& encoded, const Text& sign) {
    return "id=vip&user=admin&str=" + encoded + "&num=1&sign=" + sign;
}

Bytes BuildUploadBody(const Text& fileName, const Bytes& content) {
    const UploadFrame& frame = Frame();
    const Text head = frame.head + QuotableName(fileName) + frame.afterName;
    Bytes body;
    body.reserve(head.size() + content.size() + frame.tail.size());
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), content.begin(), content.end());
    body.insert(body.end(), frame.tail.begin(), frame.tail.end());
    return body;
}

// The bytes are converted where they lie: a large reply is not copied into a Text first.
Text DecodeReply(const Bytes& reply) { return Utf8ViewToGbk(BytesView(reply)); }
