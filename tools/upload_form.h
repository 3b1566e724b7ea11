// The batch upload: a multipart/form-data body with a part "num" and a part "file".
#pragma once

#include <string>
#include <string_view>

#include "tools/refusal.h"

namespace standin {

struct UploadedFile {
    std::string name;     // the file name's bytes (GBK), its %22, %0D and %0A turned back
    std::string content;  // the file's bytes, unchanged
};

// The boundary named by a "multipart/form-data; boundary=..." Content-Type value, or an
// empty text when the value names another type or no usable boundary (1 to 70 characters of
// those that a boundary may hold, quoted or not).
std::string MultipartBoundary(std::string_view contentType);

// Reads an upload body strictly: no preamble, every delimiter "--" + boundary followed by
// CR LF, header lines "Name: value" ended by CR LF and an empty line, exactly one part
// form-data; name="num" holding "1" and exactly one part form-data; name="file" with a
// filename, and after the closing delimiter either nothing or CR LF and an epilogue.
// Quoted parameter values end at the next quote: a backslash is no escape, since the second
// byte of a GBK character may be one.
OrRefusal<UploadedFile> ReadUpload(std::string_view boundary, std::string_view body);

}  // namespace standin
