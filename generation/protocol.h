// The generation service's wire format: where requests go, how the two request forms are
// composed and how a reply body becomes text. Nothing here sends or keeps state.
#pragma once

#include "text/types.h"

// "http://" + ProductHost + "/api.php": the one URL of both request forms.
extern const Text ServiceUrl;

// The text that every single-article signature begins with, used as its character bytes.
inline const Text SigningKey = "c1f06a2d7b3e58f";

// The boundary that separates the parts of an upload. The header text and the body's
// delimiter lines are all built from it.
inline const Text UploadBoundary = "----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE";

// The header text of an upload: its content type with the boundary, no blank after the colon,
// and two line breaks at the end.
inline const Text UploadHeaders =
    "Content-Type:multipart/form-data; boundary=" + UploadBoundary + "\r\n\r\n";

// Base64 of the UTF-8 form of a GBK article.
Text EncodeArticle(const Text& article);

// Base64 of an article in UTF-8, up to its first zero byte: EncodeArticle of a text in GBK gives
// the same as this of its UTF-8 form.
Text EncodeUtf8Article(const Text& utf8Article);

// The 32 lower-case hex digits of the MD5 of SigningKey followed by `encoded`.
Text SignArticle(const Text& encoded);

// "id=vip&user=admin&str=" + encoded + "&num=1&sign=" + sign; nothing is percent-encoded.
Text BuildArticleForm(const Text& encoded, const Text& sign);

// The multipart body of an upload: a part "num" holding 1, then a part "file" declared
// text/plain with the file name and the content unchanged, then the closing delimiter with no
// line break after its final "--". A double quote, CR or LF in the name goes out as %22, %0D or
// %0A so that it cannot end the name.
Bytes BuildUploadBody(const Text& fileName, const Bytes& content);

// The GBK text of a UTF-8 reply body, read up to its first zero byte.
Text DecodeReply(const Bytes& reply);
