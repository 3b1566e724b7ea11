#include "cli/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "generation/output_file.h"

namespace {

std::string Seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// The length of the UTF-8 sequence that starts at `i`, or 0 when none valid does.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned int minimum;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    unsigned int code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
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

bool EndsWithJson(const std::string& path) {
    return path.size() >= 5 &&
           base::EqualsIgnoringAsciiCase(std::string_view(path).substr(path.size() - 5), ".json");
}

}  // namespace

std::string CsvReport(const std::vector<ReportRow>& rows) {
    std::string csv;
    for (std::size_t i = 0; i < kReportColumns.size(); ++i) {
        csv += (i ? "," : "") + kReportColumns[i];
    }
    csv += "\r\n";
    for (const ReportRow& row : rows) {
        csv += CsvField(row.path) + ',' + CsvField(row.outcome) + ',' + CsvField(row.reason) + ',' +
               CsvField(row.message) + ',' + std::to_string(row.bytesIn) + ',' +
               std::to_string(row.bytesOut) + ',' + Seconds(row.seconds) + ',' +
               std::to_string(row.attempts) + ',' + CsvField(row.output) + "\r\n";
    }
    return csv;
}

std::string JsonReport(const std::vector<ReportRow>& rows) {
    std::string json = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ReportRow& row = rows[i];
        json += i ? ",\n  {" : "\n  {";
        json += "\"path\":" + JsonString(row.path);
        json += ",\"outcome\":" + JsonString(row.outcome);
        json += ",\"reason\":" + JsonString(row.reason);
        json += ",\"message\":" + JsonString(row.message);
        json += ",\"bytes_in\":" + std::to_string(row.bytesIn);
        json += ",\"bytes_out\":" + std::to_string(row.bytesOut);
        json += ",\"seconds\":" + Seconds(row.seconds);
        json += ",\"attempts\":" + std::to_string(row.attempts);
        json += ",\"output\":" + JsonString(row.output) + "}";
    }
    return json + (rows.empty() ? "]\n" : "\n]\n");
}

bool WriteReport(const std::string& path, const std::vector<ReportRow>& rows, std::string& error) {
    const std::string text = EndsWithJson(path) ? JsonReport(rows) : CsvReport(rows);
    errno = 0;
    if (WriteWholeFile(path, Bytes(text.begin(), text.end()))) return true;
    error = errno ? std::strerror(errno) : "cannot write the file";
    return false;
}
