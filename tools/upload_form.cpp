/*
 * Reads a multipart/form-data upload that must hold exactly two parts, "num" with the text 1 and
 * "file" with a filename. MultipartBoundary takes the boundary from the Content-Type value, and
 * ReadUpload walks the body from one delimiter to the next, handing each part's header lines to
 * ReadPart. Both use SplitParameters to split header values into a type and parameters. Parts are
 * views into the body until the end, when the file's content is copied and its name unescaped.
 */
#include "tools/upload_form.h"

#include <optional>
#include <vector>

#include "base/ascii.h"

namespace standin {

namespace {

// Every refusal made in this file carries status 400.
Refusal Refuse(std::string reason) { return Refusal{400, std::move(reason)}; }

struct Parameter {
    std::string_view name;
    std::string_view value;
};

// The parameters of a header value "type; a=b; c=\"d\"" after its leading type, which goes
// to `type`; nullopt when one of them is malformed or a name repeats.
std::optional<std::vector<Parameter>> SplitParameters(std::string_view value,
                                                      std::string_view& type) {
    // With no ";" the whole value is the type; "form-data; name=\"file\"; filename=\"a.txt\""
    // gives type form-data and the parameters name=file and filename=a.txt.
    const std::size_t semicolon = value.find(';');
    type = base::TrimBlanks(value.substr(0, semicolon));
    std::vector<Parameter> parameters;
    if (semicolon == std::string_view::npos) return parameters;
    std::string_view rest = value.substr(semicolon + 1);
    for (;;) {
        rest = base::TrimLeadingBlanks(rest);
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        Parameter parameter{base::TrimBlanks(rest.substr(0, equals)), {}};
        if (parameter.name.empty()) return std::nullopt;
        rest = base::TrimLeadingBlanks(rest.substr(equals + 1));
        // A quoted value runs to the next quote, with no escapes, and may be empty; an unquoted
        // value may not be empty.
        if (rest.starts_with('"')) {
            const std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) return std::nullopt;
            parameter.value = rest.substr(1, close - 1);
            rest.remove_prefix(close + 1);
        } else {
            // find gives npos when no ";" follows, and min turns that into the end of the text.
            const std::size_t end = std::min(rest.find(';'), rest.size());
            parameter.value = base::TrimBlanks(rest.substr(0, end));
            if (parameter.value.empty()) return std::nullopt;
            rest.remove_prefix(end);
        }
        // Names are compared ignoring case, so "Name" after "name" counts as a repeat.
        for (const Parameter& earlier : parameters) {
            if (base::EqualsIgnoringAsciiCase(earlier.name, parameter.name)) return std::nullopt;
        }
        parameters.push_back(parameter);
        // A value is followed by blanks and then either the end or the next ";".
        rest = base::TrimLeadingBlanks(rest);
        if (rest.empty()) return parameters;
        if (!rest.starts_with(';')) return std::nullopt;
        rest.remove_prefix(1);
    }
}

// Returns the only match, since SplitParameters refuses repeated names; nullptr when the name is
// absent.
const Parameter* Find(const std::vector<Parameter>& parameters, std::string_view name) {
    for (const Parameter& p : parameters) {
        if (base::EqualsIgnoringAsciiCase(p.name, name)) return &p;
    }
    return nullptr;
}

// The characters that RFC 2046 allows in a boundary; together with the length of 1 to 70 and no
// trailing space, checked by MultipartBoundary.
bool IsBoundaryCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// The client writes a quote, CR and LF of a file name as %22, %0D and %0A; any other "%"
// stands for itself.
std::string UnescapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // substr stops at the end of the name, so a "%" in the last two places matches no code and
        // is kept as it is; "a%0d%0Ab" becomes a, CR, LF, b.
        const std::string_view code = name.substr(i, 3);
        if (code == "%22") {
            out += '"';
        } else if (base::EqualsIgnoringAsciiCase(code, "%0D")) {
            out += '\r';
        } else if (base::EqualsIgnoringAsciiCase(code, "%0A")) {
            out += '\n';
        } else {
            out += name[i];
            continue;
        }
        // Skips the two characters of the code just replaced.
        i += 2;
    }
    return out;
}

struct Part {
    std::string_view name;
    std::optional<std::string_view> fileName;
    std::string_view content;
};

// A part from its header lines (each ended by CR LF) and its content.
OrRefusal<Part> ReadPart(std::string_view headerLines, std::string_view content) {
    std::optional<std::string_view> disposition;
    // ReadUpload passes the header lines with the CR LF of the last one included, so every line's
    // end is found.
    while (!headerLines.empty()) {
        const std::size_t lineEnd = headerLines.find("\r\n");
        const std::string_view line = headerLines.substr(0, lineEnd);
        headerLines.remove_prefix(lineEnd + 2);
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, std::min(colon, line.size()));
        if (colon == std::string_view::npos || name.empty() ||
            name.find_first_of(" \t") != std::string_view::npos) {
            return Refuse("malformed part header line");
        }
        // Other header lines, such as a part's Content-Type, are accepted and ignored.
        if (base::EqualsIgnoringAsciiCase(name, "Content-Disposition")) {
            if (disposition) return Refuse("part with two Content-Disposition lines");
            disposition = line.substr(colon + 1);
        }
    }
    if (!disposition) return Refuse("part without Content-Disposition");
    std::string_view type;
    const std::optional<std::vector<Parameter>> parameters = SplitParameters(*disposition, type);
    if (!parameters || !base::EqualsIgnoringAsciiCase(type, "form-data")) {
        return Refuse("malformed Content-Disposition");
    }
    const Parameter* name = Find(*parameters, "name");
    if (!name) return Refuse("part without a name");
    Part result{name->value, std::nullopt, content};
    if (const Parameter* fileName = Find(*parameters, "filename")) {
        result.fileName = fileName->value;
    }
    return result;
}

}  // namespace

// An empty string means no usable boundary: the wrong type, no boundary parameter, or a boundary
// that breaks the length or character rules.
std::string MultipartBoundary(std::string_view contentType) {
    std::string_view type;
    const std::optional<std::vector<Parameter>> parameters = SplitParameters(contentType, type);
    if (!parameters || !base::EqualsIgnoringAsciiCase(type, "multipart/form-data")) return {};
    const Parameter* boundary = Find(*parameters, "boundary");
    if (!boundary || boundary->value.empty() || boundary->value.size() > 70 ||
        boundary->value.back() == ' ') {
        return {};
    }
    for (char c : boundary->value) {
        if (!IsBoundaryCharacter(c)) return {};
    }
    return std::string(boundary->value);
}

OrRefusal<UploadedFile> ReadUpload(std::string_view boundary, std::string_view body) {
    // The first boundary line has no CR LF before it; every later delimiter starts with one, which
    // belongs to the delimiter rather than to the content before it.
    const std::string dashes = "--" + std::string(boundary);
    const std::string delimiter = "\r\n" + dashes;
    if (!body.starts_with(dashes + "\r\n")) {
        return Refuse("body does not begin with the boundary");
    }
    std::size_t at = dashes.size() + 2;
    std::optional<Part> num;
    std::optional<Part> file;
    for (;;) {
        // The header lines end at the first empty line, and the content is searched for the
        // next delimiter only after it: a file that begins with the delimiter's own text is
        // still content, since the empty line's CR LF cannot also start a delimiter.
        std::string_view headerLines;
        // A part that begins with an empty line has no header lines, and ReadPart then refuses it
        // for lacking Content-Disposition.
        std::size_t contentStart = at + 2;
        if (!body.substr(at).starts_with("\r\n")) {
            const std::size_t headersEnd = body.find("\r\n\r\n", at);
            // A delimiter found before the empty line means the header block would run into the
            // next part.
            if (headersEnd == std::string_view::npos || body.find(delimiter, at) < headersEnd) {
                return Refuse("part without an empty line after its headers");
            }
            headerLines = body.substr(at, headersEnd + 2 - at);
            contentStart = headersEnd + 4;
        }
        const std::size_t end = body.find(delimiter, contentStart);
        if (end == std::string_view::npos) return Refuse("part without a closing delimiter");
        OrRefusal<Part> read = ReadPart(headerLines, body.substr(contentStart, end - contentStart));
        if (const Refusal* refusal = std::get_if<Refusal>(&read)) return *refusal;
        Part& part = std::get<Part>(read);
        // Part names are compared exactly, case included.
        if (part.name != "num" && part.name != "file") {
            return Refuse("unexpected part \"" + std::string(part.name) + "\"");
        }
        std::optional<Part>& slot = part.name == "num" ? num : file;
        if (slot) return Refuse("part \"" + std::string(part.name) + "\" repeated");
        slot = part;

        // After a delimiter, CR LF starts another part and "--" closes the body.
        at = end + delimiter.size();
        const std::string_view after = body.substr(at);
        if (after.starts_with("\r\n")) {
            at += 2;
            continue;
        }
        if (after.starts_with("--")) {
            const std::string_view epilogue = after.substr(2);
            // After the closing delimiter only nothing, or an epilogue that begins with CR LF, is
            // allowed.
            if (!epilogue.empty() && !epilogue.starts_with("\r\n")) {
                return Refuse("bytes after the closing delimiter");
            }
            break;
        }
        return Refuse("delimiter followed by neither CR LF nor \"--\"");
    }
    if (!num) return Refuse("missing part \"num\"");
    if (!file) return Refuse("missing part \"file\"");
    if (num->fileName) return Refuse("part \"num\" carries a filename");
    // The content must be exactly the one character 1, with no blanks or line breaks around it.
    if (num->content != "1") return Refuse("part \"num\" must hold 1");
    if (!file->fileName) return Refuse("part \"file\" without a filename");
    // Copies the content out of the body, since the parts only view it.
    return UploadedFile{UnescapeName(*file->fileName), std::string(file->content)};
}

}  // namespace standin
