// The command line of chengyi-cli: two commands, rewrite and batch, read with CLI11.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "generation/protocol.h"
#include "text/types.h"

// The encoding of text that the tool reads or writes outside the program's own code page.
enum class Encoding { Gbk, Utf8 };

struct RewriteOptions {
    std::string input = "-";  // a file, or "-" for standard input
    int passes = 1;
    std::string output;     // empty: standard output
    std::string checkData;  // empty: standard error
    Encoding encoding = Encoding::Utf8;
    Text service;
};

struct BatchOptions {
    std::vector<std::string> inputs;  // files and folders as given
    std::string out;
    int jobs = 64;
    int retries = 3;
    double timeout = 120;  // seconds for one attempt; 0 for none
    bool skipExisting = false;
    bool inPlace = false;
    bool recursive = false;
    Encoding encoding = Encoding::Gbk;  // of the written files
    std::string report;                 // empty: none
    Text service;
};

struct CommandLine {
    enum class Kind { Rewrite, Batch, Done } kind = Kind::Done;
    RewriteOptions rewrite;
    BatchOptions batch;
    int exitStatus = 0;  // for Done: help or version shown (0), or a usage error (2)
};

// The program's version, as --version shows it.
extern const char* const kCliVersion;

// The exit status of a usage error.
inline constexpr int kUsageError = 2;

// Reads the arguments. --help and --version write to `out` and give Done with status 0; an
// unknown option, a missing value or a value out of range writes a one-line message and the
// usage to `err` and gives Done with kUsageError. `defaultEncoding` is what rewrite reads and
// writes when --encoding is not given.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, Encoding defaultEncoding,
                             std::ostream& out, std::ostream& err);

// The encoding that the user's locale names: GBK for the GB code sets, UTF-8 otherwise.
Encoding LocaleEncoding();
