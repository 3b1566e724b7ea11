// The batch report: one row per input, written as files finish so that a run cut short keeps
// every finished row, and read back to run the failed files again.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// One input's row. Texts are UTF-8, except paths, which keep the file system's bytes.
struct ReportRow {
    std::string path;    // the input as named
    std::string output;  // the file written; empty when none was
    // "written", "failed", "skipped" or "not-started"; "pending" in the journal's first rows,
    // which name the files of the run before any is sent
    std::string outcome;
    std::string reason;   // a short ASCII code of the failure; empty otherwise
    std::string message;  // the user's words for it
    std::size_t bytesIn = 0;
    std::size_t bytesOut = 0;
    double seconds = 0;       // from the first attempt's start to the last one's end
    int attempts = 0;         // uploads tried
    std::string destination;  // where its output goes, also when none was written
};

// The column names, in order, as the CSV's first line has them and as the JSON's member names.
inline const std::vector<std::string> kReportColumns{
    "path",      "outcome", "reason",   "message", "bytes_in",
    "bytes_out", "seconds", "attempts", "output",  "destination"};

// The byte-order mark that starts a CSV report file, so that spreadsheet programs read it as
// UTF-8.
inline constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// One CSV field: quoted when it holds a comma, a double quote or a line break (quotes doubled),
// and preceded by an apostrophe when it begins with = + - @, a tab, a carriage return or an
// apostrophe, so that a spreadsheet takes it as text rather than as a formula. Reading drops
// that apostrophe again.
std::string CsvField(const std::string& field);

// The CSV header line, and one row's line; both end in "\r\n".
std::string CsvHeader();
std::string CsvLine(const ReportRow& row);

// A whole CSV document (RFC 4180, no byte-order mark): the header, then one line per row.
std::string CsvReport(const std::vector<ReportRow>& rows);

// One row as a JSON object on one line, members named as the columns, without a line break. A
// byte sequence that is not UTF-8 is written as U+FFFD; a path that holds one also gets a member
// "<column>_bytes" (path_bytes, output_bytes, destination_bytes) with its exact bytes, each
// byte outside printable ASCII as \xHH and a backslash as \\, which ReadReport reads back.
std::string JsonObjectLine(const ReportRow& row);

// A JSON array with one object per row.
std::string JsonReport(const std::vector<ReportRow>& rows);

enum class ReportFormat {
    Csv,        // a file: byte-order mark, header, a line per row as it finishes
    CsvStream,  // standard output ("-"): header and lines, no byte-order mark
    JsonLines,  // ".jsonl": an object per line as it finishes
    Json,       // ".json": one document, written whole at the end
};

// The format that a report's name asks for.
ReportFormat ReportFormatOf(const std::string& path);

// The outcome of a journal's row that names a file of the run before it is sent.
inline constexpr const char* kPendingOutcome = "pending";

// A report being written, as a journal of the run. Open writes a "pending" row for every file
// the run covers before anything is sent; then CSV and JSON Lines rows reach the file as each
// file finishes, each in one write, so that a signal or a crash keeps every finished row whole,
// and a journal cut short still names the files that never got a row of their own (the last
// row of a file counts). Close replaces the journal with the plain report, one row per file,
// written whole through a rename; a JSON document holds the pending rows until then. On
// standard output the journal's rows stay as they came.
class ReportJournal {
public:
    // `path` "-" writes to `standardOutput`.
    ReportJournal(std::string path, std::ostream& standardOutput);
    ~ReportJournal();
    ReportJournal(const ReportJournal&) = delete;
    ReportJournal& operator=(const ReportJournal&) = delete;

    // Creates or empties the file and writes what comes before the rows, then the `pending`
    // rows (their outcome set to kPendingOutcome). 0, or the errno of what failed: ELOOP when
    // `path` is a symbolic link, which is never followed.
    int Open(const std::vector<ReportRow>& pending = {});
    // Adds one row.
    void Add(const ReportRow& row);
    // Ends the report: writes a JSON document, and replaces a journal that began with pending
    // rows with the rows added (should that fail, the journal stays, which reads the same).
    // 0, or the errno of the first write that failed.
    int Close();

private:
    void Write(const std::string& bytes);

    std::string path_;
    std::ostream& standardOutput_;
    ReportFormat format_;
    int file_ = -1;
    int error_ = 0;
    bool planned_ = false;         // Open wrote pending rows
    std::vector<ReportRow> kept_;  // the rows added, for the plain report at the end
};

// What --retry-failed needs of a report's row.
struct ReportEntry {
    std::string path;
    std::string outcome;
    std::string destination;  // empty in reports that do not have the column
};

// What reading a report found beside its rows.
struct ReportDamage {
    // Files whose last row is a pending one: the run that wrote the journal ended (a kill, a
    // crash, a power cut) before it wrote their outcome. They read as not-started.
    std::size_t unfinished = 0;
    // The last row was cut short part-way (its write never ended) and was left out.
    bool tornLastRow = false;
};

// Reads a report that chengyi-cli wrote, in any of its formats (told from its content): one
// entry per file (path and destination), in the order of their first rows, each with the
// outcome of its last row ("not-started" for one still pending). 0 and the entries; the errno
// when it cannot be read; EINVAL when it is no such report. `damage`, when not null, tells what
// was found cut.
int ReadReport(const std::string& path, std::vector<ReportEntry>& entries,
               ReportDamage* damage = nullptr);

// Writes the report whole, or not at all, to `path`: a JSON document when the name ends in
// ".json" (any case), CSV with a byte-order mark otherwise. 0, or the errno of what failed.
int WriteReport(const std::string& path, const std::vector<ReportRow>& rows);
