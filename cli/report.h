// The batch report: one row per input, as CSV or as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One input's row. Texts are UTF-8, except paths, which keep the file system's bytes.
struct ReportRow {
    std::string path;     // the input as named
    std::string output;   // the file written; empty when none was
    std::string outcome;  // "written", "failed", "skipped" or "not-started"
    std::string reason;   // a short ASCII code of the failure; empty otherwise
    std::string message;  // the user's words for it
    std::size_t bytesIn = 0;
    std::size_t bytesOut = 0;
    double seconds = 0;  // from the first attempt's start to the last one's end
    int attempts = 0;    // uploads tried
};

// The column names, in order, as the CSV's first line has them and as the JSON's member names.
inline const std::vector<std::string> kReportColumns{"path",    "outcome",  "reason",
                                                     "message", "bytes_in", "bytes_out",
                                                     "seconds", "attempts", "output"};

// CSV (RFC 4180): a header line, then one line per row, ended by "\r\n"; a field that holds a
// comma, a double quote or a line break is quoted, its quotes doubled.
std::string CsvReport(const std::vector<ReportRow>& rows);

// A JSON array with one object per row, members named as the columns. A byte sequence that is
// not UTF-8 (a path can hold one) is written as U+FFFD.
std::string JsonReport(const std::vector<ReportRow>& rows);

// Writes the report whole, or not at all, to `path`: JSON when the name ends in ".json" (any
// case), CSV otherwise. False with the system's reason in `error` when it could not be written.
bool WriteReport(const std::string& path, const std::vector<ReportRow>& rows, std::string& error);
