/*
 * Checks the wire format for the rewrite service: the fixed texts, how an article is encoded,
 * signed and put into a form, how an upload body is laid out byte for byte, and how a reply is
 * decoded. Expected upload bodies are built from the local pieces below rather than written out
 * whole, so a change to the boundary shows up in every case at once.
 */
#include "generation/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/codepage.h"
#include "text/primitives.h"

namespace {

// Both helpers copy byte for byte, so zero bytes and high bytes survive the round trip and compare
// exactly.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The pieces of an upload body, written out here from the boundary's named constant.
const std::string kDelimiter = "--" + UploadBoundary;
// Everything before the file name: the fixed "num" part, then the start of the file part, ending
// just inside the opening quote of the filename.
const std::string kHead = kDelimiter + "\r\n" +
                          "Content-Disposition: form-data; name=\"num\"\r\n"
                          "\r\n"
                          "1\r\n" +
                          kDelimiter + "\r\n" +
                          "Content-Disposition: form-data; name=\"file\"; filename=\"";
const std::string kAfterName = "\"\r\nContent-Type: text/plain\r\n\r\n";
const std::string kTail = "\r\n" + kDelimiter + "--";

TEST(ProtocolTest, FixedTextsHaveTheirValuesAndLengths) {
    // The boundary and the header text byte for byte: every other piece is built from them.
    EXPECT_EQ(UploadBoundary, "----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE");
    EXPECT_EQ(UploadHeaders,
              "Content-Type:multipart/form-data; boundary=----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE"
              "\r\n\r\n");
    // The header name and boundary parameter take 43 bytes, the boundary 38 and the two line
    // breaks 4, which makes 85.
    EXPECT_EQ(UploadHeaders.size(), 85u);
    EXPECT_EQ(kHead.size(), 188u);
    EXPECT_EQ(kAfterName.size(), 31u);
    EXPECT_EQ(kTail.size(), 44u);
    EXPECT_EQ(SigningKey, "c1f06a2d7b3e58f");
    EXPECT_EQ(LeftText(ServiceUrl, 7), "http://");
    EXPECT_EQ(RightText(ServiceUrl, 8), "/api.php");
}

TEST(ProtocolTest, ArticlesEncodeSignAndFormWithNothingEscaped) {
    struct Case {
        const char* name;
        Text article;
        Text encoded;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", "YWJj"},
        {"plus stays", "?>>", "Pz4+"},
        {"pad stays", "ab", "YWI="},
        {"empty", "", ""},
        {"GBK goes out as UTF-8", "\xD6\xD0\xCE\xC4", "5Lit5paH"},
        {"escape pair", "A\\nB", "QVxuQg=="},
    };
    // Each case goes through encoding, then signing of that encoded text, then the form, so a
    // wrong encoding also shows up in the signature and the form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text encoded = EncodeArticle(c.article);
        EXPECT_EQ(encoded, c.encoded);
        // The UTF-8 form of the article gives the same, and so does a zero byte and what follows.
        EXPECT_EQ(EncodeUtf8Article(GbkToUtf8(c.article)), c.encoded);
        EXPECT_EQ(EncodeUtf8Article(GbkToUtf8(c.article) + Text("\0x", 2)), c.encoded);
        const Text sign = SignArticle(encoded);
        ASSERT_EQ(sign.size(), 32u);
        // The signature is always 32 lowercase hex digits, whatever its input, the empty text
        // included.
        EXPECT_EQ(sign.find_first_not_of("0123456789abcdef"), Text::npos);
        EXPECT_EQ(BuildArticleForm(encoded, sign),
                  "id=vip&user=admin&str=" + c.encoded + "&num=1&sign=" + sign);
    }
    // Characters that GBK lacks go out as they are in UTF-8 (U+D55C, U+1F600).
    EXPECT_EQ(EncodeUtf8Article("\xED\x95\x9C\xF0\x9F\x98\x80"), "7ZWc8J+YgA==");
    // The signature covers the key followed by the encoded text, and the key alone when empty.
    EXPECT_EQ(SignArticle(""), "029a61e2e0331caaa41c48b4519c3bdd");
    EXPECT_EQ(SignArticle("YWJj"), "f01f754edf4c4199e2c513fa87ba4c07");
}

TEST(ProtocolTest, UploadBodyIsByteExact) {
    struct Case {
        const char* name;
        Text fileName;
        std::string content;
        std::string wireName;
    };
    // In the last case a quote, CR and LF in the name are percent-escaped, so they cannot close
    // the quoted filename. A GBK second byte of 0x5C is sent unchanged.
    const std::vector<Case> cases = {
        {"empty file", "b.txt", "", "b.txt"},
        {"content kept whole, zero bytes and line breaks included", "a.txt",
         std::string("x\r\ny\0z\n", 7), "a.txt"},
        {"GBK name with a 5C second byte", "\x81\x5C.txt", "\xD6\xD0", "\x81\x5C.txt"},
        {"quote and line breaks cannot end the name", "a\"b\r\nc.txt", "q", "a%22b%0D%0Ac.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsString(BuildUploadBody(c.fileName, AsBytes(c.content))),
                  kHead + c.wireName + kAfterName + c.content + kTail);
    }
    // An empty file with a five-byte name takes 188 + 5 + 31 + 0 + 44 = 268 bytes.
    EXPECT_EQ(BuildUploadBody("b.txt", Bytes()).size(), 268u);
}

TEST(ProtocolTest, RepliesDecodeUpToTheFirstZeroByte) {
    struct Case {
        const char* name;
        std::string reply;
        Text text;
    };
    const std::vector<Case> cases = {
        {"plain", "{\"str\":\"x\",\"ck\":\"y\"}", "{\"str\":\"x\",\"ck\":\"y\"}"},
        {"UTF-8 becomes GBK", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {"cut at a zero byte", std::string("ab\0cd", 5), "ab"},
        {"empty", "", ""},
        {"a character GBK lacks", "\xF0\x9F\x98\x80", "?"},
    };
    // Anything from the first zero byte on is dropped before the UTF-8 reply becomes GBK, and a
    // character that GBK lacks comes out as '?'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeReply(AsBytes(c.reply)), c.text);
    }
}

}  // namespace
