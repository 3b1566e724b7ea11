#include "generation/protocol.h"

#include "text/base64.h"
#include "text/codepage.h"
#include "text/digest.h"
#include "text/primitives.h"

namespace {

const Text kBodyHead =
    "------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE\r\n"
    "Content-Disposition: form-data; name=\"num\"\r\n"
    "\r\n"
    "1\r\n"
    "------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"";
const Text kAfterName = "\"\r\nContent-Type: text/plain\r\n\r\n";
const Text kBodyTail = "\r\n------EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE--";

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

Text EncodeArticle(const Text& article) {
    // Base64Encode pads the value it is given; this one is ours alone and dropped afterwards.
    Bytes utf8 = TextToBytes(GbkToUtf8(article));
    return Base64Encode(utf8);
}

Text SignArticle(const Text& encoded) { return Md5Hex(TextToBytes(SigningKey + encoded)); }

Text BuildArticleForm(const Text& encoded, const Text& sign) {
    return "id=vip&user=admin&str=" + encoded + "&num=1&sign=" + sign;
}

Bytes BuildUploadBody(const Text& fileName, const Bytes& content) {
    const Text head = kBodyHead + QuotableName(fileName) + kAfterName;
    Bytes body;
    body.reserve(head.size() + content.size() + kBodyTail.size());
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), content.begin(), content.end());
    body.insert(body.end(), kBodyTail.begin(), kBodyTail.end());
    return body;
}

Text DecodeReply(const Bytes& reply) { return Utf8ToGbk(BytesToText(reply)); }
