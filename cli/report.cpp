/*
 * Writes the batch report as CSV, JSON or JSON Lines, chosen by the file name's ending, and reads
 * any of these back. ReportJournal writes it: Open writes the planned files as pending, and Add
 * appends each finished row (or, for JSON, keeps it until Close writes the whole report). Close
 * then replaces the journal with a plain report of one row per file. ReadReport parses the text
 * through ReportRows, which uses JsonReader or CsvRecords. It folds the rows into one entry per
 * path and destination, with the outcome of that entry's last row, and pending entries become
 * not-started. File names that are not UTF-8 survive JSON through a "_bytes" member that
 * EscapedBytes makes and UnescapedBytes undoes.
 */
#include "cli/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "base/ascii.h"
#include "base/native_path.h"
#include "cli/console_text.h"
#include "generation/output_file.h"
#include "text/text_kind.h"

namespace {

// The ending is compared ignoring ASCII case, so "REPORT.JSON" is read as JSON.
bool EndsWith(const std::string& path, std::string_view suffix) {
    return path.size() >= suffix.size() &&
           base::EqualsIgnoringAsciiCase(std::string_view(path).substr(path.size() - suffix.size()),
                                         suffix);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out + '"';
}

// A file name as printable ASCII: each other byte as \xHH, a backslash as \\.
std::string EscapedBytes(const std::string& name) {
    // Byte 0xE9 becomes "\xe9". A backslash is doubled so that UnescapedBytes can tell it from an
    // escape.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// The bytes that EscapedBytes wrote; false for text that it cannot have written.
bool UnescapedBytes(std::string_view escaped, std::string& name) {
    // Either case of hex digit is read back. A lone backslash, or \x without two hex digits after
    // it, makes the whole name fail.
    name.clear();
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
        } else if (i + 1 < escaped.size() && escaped[i + 1] == '\\') {
            name += '\\';
            ++i;
        } else if (i + 3 < escaped.size() && escaped[i + 1] == 'x' && hex(escaped[i + 2]) >= 0 &&
                   hex(escaped[i + 3]) >= 0) {
            name += static_cast<char>(hex(escaped[i + 2]) * 16 + hex(escaped[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// A member that holds a file name. JSON holds only Unicode: a name that is not UTF-8 is
// written as U+FFFD for people, and whole as "<name>_bytes" for reading back.
std::string PathMember(const char* name, const std::string& path) {
    // The plain member is always written, so readers that ignore "_bytes" still find the name.
    std::string member = std::string("\"") + name + "\":" + JsonString(path);
    if (!IsUtf8(path)) {
        member += std::string(",\"") + name + "_bytes\":" + JsonString(EscapedBytes(path));
    }
    return member;
}

// A reader of the flat JSON objects that the report's writer makes: members whose values are
// strings, numbers, true, false or null.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Like Take, this skips blanks first, so trailing white space still counts as the end.
    bool AtEnd() {
        SkipBlanks();
        return at_ >= text_.size();
    }
    bool Take(char c) {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // One object's members, numbers and literals as their text.
    bool Object(std::map<std::string, std::string>& members) {
        // An empty object is accepted; a member name given twice keeps its last value.
        if (!Take('{')) return false;
        if (Take('}')) return true;
        do {
            std::string name, value;
            if (!String(name) || !Take(':') || !Value(value)) return false;
            members[name] = value;
        } while (Take(','));
        return Take('}');
    }

private:
    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    bool Value(std::string& value) {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == '"') return String(value);
        // A value that is not a string is taken as its raw run of number and literal characters,
        // without checking that it forms a valid number or literal. The run ends at the first
        // other character, such as ',' or '}'. An empty run fails.
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string_view("+-.0123456789eEtruefalsn").find(text_[at_]) !=
                   std::string_view::npos) {
            ++at_;
        }
        value = text_.substr(start, at_ - start);
        return at_ > start;
    }
    bool Hex4(unsigned int& code) {
        // The position moves on even when a digit is bad; every caller gives up on failure.
        if (at_ + 4 > text_.size()) return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned int>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned int>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned int>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        out.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                // Bytes other than escapes are copied raw, so UTF-8 passes through unchanged.
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    unsigned int code;
                    if (!Hex4(code)) return false;
                    // A surrogate pair stands for one code point above the basic plane.
                    if (code >= 0xD800 && code <= 0xDBFF && at_ + 6 <= text_.size() &&
                        text_[at_] == '\\' && text_[at_ + 1] == 'u') {
                        at_ += 2;
                        unsigned int low;
                        if (!Hex4(low)) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(code, out);
                    break;
                }
                default:
                    out += e;
            }
        }
        // A string with no closing quote fails.
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The records of a CSV text, fields unquoted (RFC 4180, "\r\n" or "\n" between records).
// `openQuote` tells whether the text ended inside a quoted field.
std::vector<std::vector<std::string>> CsvRecords(std::string_view text, bool& openQuote) {
    // A quote opens a quoted field only at the start of a field; elsewhere it is kept as text. A
    // lone "\r" also ends a record.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, fieldStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            record.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
            records.push_back(std::move(record));
            record.clear();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    openQuote = quoted;
    // A text that ends with a line break adds no empty record. A blank line in the middle gives a
    // record with one empty field, which ReportRows skips.
    if (fieldStarted || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    for (auto& r : records) {
        for (std::string& f : r) {
            // This undoes CsvField's guard. Since CsvField also guards a leading apostrophe, a
            // name written as "''x" reads back as "'x".
            if (f.starts_with('\'')) f.erase(0, 1);
        }
    }
    return records;
}

int WriteAll(int fd, const std::string& bytes) {
    // Partial writes are continued and EINTR is retried; the errno of any other failure is
    // returned.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string CsvField(const std::string& field) {
    std::string guarded = field;
    // A leading =, +, -, @, tab, CR or apostrophe gets an apostrophe in front, so a spreadsheet
    // does not take the field for a formula. "-x,y" is written as "'-x,y" in quotes.
    if (!field.empty() && std::string_view("=+-@\t\r'").find(field[0]) != std::string_view::npos) {
        guarded.insert(0, 1, '\'');
    }
    // The field is quoted only when it holds a comma, a quote or a line break; inner quotes are
    // doubled.
    if (guarded.find_first_of(",\"\r\n") == std::string::npos) return guarded;
    std::string quoted = "\"";
    for (char c : guarded) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvHeader() {
    std::string csv;
    // The reader finds the columns by these names, so they must follow the same order as the
    // fields of CsvLine.
    for (std::size_t i = 0; i < kReportColumns.size(); ++i) {
        csv += (i ? "," : "") + kReportColumns[i];
    }
    return csv + "\r\n";
}

std::string CsvLine(const ReportRow& row) {
    // Numbers are written unquoted; seconds are written with three decimals.
    return CsvField(row.path) + ',' + CsvField(row.outcome) + ',' + CsvField(row.reason) + ',' +
           CsvField(row.message) + ',' + std::to_string(row.bytesIn) + ',' +
           std::to_string(row.bytesOut) + ',' + Decimal(row.seconds, "%.3f") + ',' +
           std::to_string(row.attempts) + ',' + CsvField(row.output) + ',' +
           CsvField(row.destination) + "\r\n";
}

std::string CsvReport(const std::vector<ReportRow>& rows) {
    std::string csv = CsvHeader();
    for (const ReportRow& row : rows) csv += CsvLine(row);
    return csv;
}

std::string JsonObjectLine(const ReportRow& row) {
    std::string json = "{" + PathMember("path", row.path);
    json += ",\"outcome\":" + JsonString(row.outcome);
    json += ",\"reason\":" + JsonString(row.reason);
    json += ",\"message\":" + JsonString(row.message);
    json += ",\"bytes_in\":" + std::to_string(row.bytesIn);
    json += ",\"bytes_out\":" + std::to_string(row.bytesOut);
    json += ",\"seconds\":" + Decimal(row.seconds, "%.3f");
    json += ",\"attempts\":" + std::to_string(row.attempts);
    json += "," + PathMember("output", row.output);
    json += "," + PathMember("destination", row.destination) + "}";
    return json;
}

std::string JsonReport(const std::vector<ReportRow>& rows) {
    std::string json = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        json += i ? ",\n  " : "\n  ";
        json += JsonObjectLine(rows[i]);
    }
    // An empty list gives "[]\n".
    return json + (rows.empty() ? "]\n" : "\n]\n");
}

ReportFormat ReportFormatOf(const std::string& path) {
    // "-" means CSV on standard output, and any name not ending in .json or .jsonl means a CSV
    // file.
    if (path == "-") return ReportFormat::CsvStream;
    if (EndsWith(path, ".jsonl")) return ReportFormat::JsonLines;
    if (EndsWith(path, ".json")) return ReportFormat::Json;
    return ReportFormat::Csv;
}

ReportJournal::ReportJournal(std::string path, std::ostream& standardOutput)
    : path_(std::move(path)), standardOutput_(standardOutput), format_(ReportFormatOf(path_)) {}

ReportJournal::~ReportJournal() {
    if (file_ >= 0) ::close(file_);
}

int ReportJournal::Open(const std::vector<ReportRow>& pending) {
    // A link is not followed: it would have the report replace whatever file it leads to.
    struct stat status {};
    // The link check is skipped for standard output, which has no path.
    if (format_ != ReportFormat::CsvStream && ::lstat(path_.c_str(), &status) == 0 &&
        S_ISLNK(status.st_mode)) {
        return ELOOP;
    }
    std::vector<ReportRow> planned = pending;
    // The pending rows carry kPendingOutcome; planned_ records whether there were any to replace
    // at Close.
    for (ReportRow& row : planned) row.outcome = kPendingOutcome;
    planned_ = !planned.empty();
    // The header and the pending rows in one write.
    std::string head;
    switch (format_) {
        case ReportFormat::CsvStream:
            Write(CsvReport(planned));
            return error_;
        case ReportFormat::Json: {
            // Written whole at the end, through a file beside it: the folder must take one.
            // Until then it names the files of this run as pending, so that a run that never
            // gets there leaves no earlier run's report behind to be taken for its own.
            if (planned_) return WriteReport(path_, planned);
            // With nothing planned, Open only checks that the folder lets the file beside the
            // report be created, and returns errno when it does not.
            const NativePath folder = base::FolderOf(path_);
            return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
        }
        case ReportFormat::Csv:
            // The byte order mark goes before the header.
            head = kUtf8Bom + CsvReport(planned);
            break;
        case ReportFormat::JsonLines:
            for (const ReportRow& row : planned) head += JsonObjectLine(row) + "\n";
            break;
    }
    file_ =
        ::open(path_.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (file_ < 0) return errno;
    Write(head);
    return error_;
}

void ReportJournal::Write(const std::string& bytes) {
    if (format_ == ReportFormat::CsvStream) {
        standardOutput_ << bytes;
        standardOutput_.flush();
        // Only the first error is kept; a stream in a failed state after the flush counts as EIO.
        if (!standardOutput_ && error_ == 0) error_ = EIO;
        return;
    }
    // With no open file (Open failed, or the format is JSON), the bytes are dropped.
    if (file_ < 0) return;
    // One write per row: O_APPEND puts it whole at the end.
    if (const int error = WriteAll(file_, bytes); error != 0 && error_ == 0) error_ = error;
}

void ReportJournal::Add(const ReportRow& row) {
    switch (format_) {
        case ReportFormat::Csv:
        case ReportFormat::CsvStream:
            Write(CsvLine(row));
            break;
        case ReportFormat::JsonLines:
            Write(JsonObjectLine(row) + "\n");
            break;
        case ReportFormat::Json:
            break;
    }
    // Rows are also kept for the file formats when a plan was written, so Close can rewrite the
    // file; standard output never keeps them.
    if (format_ == ReportFormat::Json || (planned_ && format_ != ReportFormat::CsvStream)) {
        kept_.push_back(row);
    }
}

int ReportJournal::Close() {
    if (format_ == ReportFormat::Json) {
        // The JSON report is written whole here. Any error counts only if none came before.
        if (const int error = WriteReport(path_, kept_); error != 0 && error_ == 0) error_ = error;
    }
    if (file_ >= 0) {
        if (::close(file_) != 0 && error_ == 0) error_ = errno;
        // Setting -1 keeps the destructor from closing the descriptor a second time.
        file_ = -1;
        // The journal is whole: the plain report, one row per file, takes its place. Should
        // that fail, the journal stays, and reads the same.
        if (planned_ && error_ == 0) {
            std::string plain;
            if (format_ == ReportFormat::Csv) {
                plain = kUtf8Bom + CsvReport(kept_);
            } else {
                // Only JSON Lines reaches this branch, since JSON and standard output have no open
                // file.
                for (const ReportRow& row : kept_) plain += JsonObjectLine(row) + "\n";
            }
            WriteOutputFile(path_, plain);
        }
    }
    return error_;
}

namespace {

// The rows of a report's text, each as it stands, in order; `torn` when the last one was cut
// short and left out. 0, or EINVAL for what is no report.
int ReportRows(std::string_view text, std::vector<ReportEntry>& rows, bool& torn) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // A text with nothing but white space is no report.
    if (first == std::string_view::npos) return EINVAL;

    // The first character that is not white space decides JSON or CSV.
    if (text[first] == '[' || text[first] == '{') {
        // A JSON document is an array of the objects; JSON Lines are the objects one by one.
        const auto entry = [&](JsonReader& reader) {
            std::map<std::string, std::string> members;
            // One object without path or outcome fails the whole read. A missing destination reads
            // as empty through operator[].
            if (!reader.Object(members) || !members.count("path") || !members.count("outcome")) {
                return false;
            }
            // A name that is not UTF-8 is read back from its bytes.
            for (const char* name : {"path", "destination"}) {
                const auto bytes = members.find(std::string(name) + "_bytes");
                if (bytes != members.end() && !UnescapedBytes(bytes->second, members[name])) {
                    return false;
                }
            }
            rows.push_back({members["path"], members["outcome"], members["destination"]});
            return true;
        };
        if (text[first] == '[') {
            JsonReader reader(text);
            reader.Take('[');
            if (reader.Take(']')) return 0;
            do {
                if (!entry(reader)) return EINVAL;
            } while (reader.Take(','));
            // Anything after the closing bracket makes the text no report.
            return reader.Take(']') && reader.AtEnd() ? 0 : EINVAL;
        }
        // One object per line (a JSON string holds no line break). A last line without its
        // line break that does not read whole was cut short as it was written.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            const bool last = end == std::string_view::npos;
            if (last) end = text.size();
            JsonReader reader(text.substr(start, end - start));
            start = end + 1;
            if (reader.AtEnd()) continue;
            if (entry(reader) && reader.AtEnd()) continue;
            // For example, three whole lines and a fourth cut short without its line break give
            // three rows and torn. A bad line anywhere else, or a torn line with no rows before
            // it, gives EINVAL. Blank lines are skipped.
            if (last && !rows.empty()) {
                torn = true;
                return 0;
            }
            return EINVAL;
        }
        return 0;
    }

    bool openQuote = false;
    auto records = CsvRecords(text, openQuote);
    if (records.empty()) return EINVAL;
    std::map<std::string, std::size_t> column;
    // The first record is the header, and columns are found by name, so their order does not
    // matter.
    for (std::size_t i = 0; i < records[0].size(); ++i) column[records[0][i]] = i;
    if (!column.count("path") || !column.count("outcome")) return EINVAL;
    // Every row is written with its line break: a last row without one was cut short.
    if (records.size() > 1 && (openQuote || !(text.ends_with('\n') || text.ends_with('\r')))) {
        torn = true;
        records.pop_back();
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& record = records[r];
        const auto at = [&](const char* name) {
            const auto found = column.find(name);
            // A missing column or a short record reads as an empty string.
            return found != column.end() && found->second < record.size() ? record[found->second]
                                                                          : std::string();
        };
        if (record.size() == 1 && record[0].empty()) continue;  // a blank line
        rows.push_back({at("path"), at("outcome"), at("destination")});
    }
    return 0;
}

}  // namespace

int ReadReport(const std::string& path, std::vector<ReportEntry>& entries, ReportDamage* damage) {
    entries.clear();
    if (damage != nullptr) *damage = {};
    const InputRead read = ReadInputFile(path);
    // A read with no content and no error code reports EIO.
    if (!read.content) return read.error ? read.error : EIO;
    std::string_view text = BytesView(*read.content);
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(3);
    std::vector<ReportEntry> rows;
    bool torn = false;
    if (const int error = ReportRows(text, rows, torn); error != 0) return error;
    // One entry per file, where its first row is; the last row of a file tells its outcome.
    std::map<std::pair<std::string, std::string>, std::size_t> placeOf;
    for (ReportEntry& row : rows) {
        const auto [place, added] =
            placeOf.try_emplace({row.path, row.destination}, entries.size());
        if (added) {
            entries.push_back(std::move(row));
        } else {
            entries[place->second].outcome = std::move(row.outcome);
        }
    }
    std::size_t unfinished = 0;
    for (ReportEntry& entry : entries) {
        if (entry.outcome != kPendingOutcome) continue;
        entry.outcome = "not-started";
        ++unfinished;
    }
    if (damage != nullptr) {
        damage->unfinished = unfinished;
        damage->tornLastRow = torn;
    }
    return 0;
}

int WriteReport(const std::string& path, const std::vector<ReportRow>& rows) {
    const std::string text =
        ReportFormatOf(path) == ReportFormat::Json ? JsonReport(rows) : kUtf8Bom + CsvReport(rows);
    return WriteOutputFile(path, text);
}
