// Text on its way to a terminal or a log: what the tool did not write itself shown safely, in
// the terminal's encoding, measured and wrapped in the terminal's columns.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"
#include "generation/outcome.h"

// `text` (UTF-8, or any bytes, such as a file name) as one line of a terminal or a log may
// show it: control characters (C0, DEL) and bytes that are not UTF-8 as \xNN, the C1 controls
// U+0080 to U+009F as \u00NN, so that a name or a service's text can neither start an escape
// sequence nor break the line.
std::string Shown(std::string_view text);

// Shown, but line feeds and tabs stay: for a whole text, such as an article, on a terminal.
std::string ShownKeepingLines(std::string_view text);

// A failure as a line of the tool says it: the user's words, shown safely, and its code, as
// "连接中断 [broken]".
std::string FailureLine(const Failure& failure);

// `value` written with the printf `format` of one number, such as "%.1f".
std::string Decimal(double value, const char* format);

// A count with its thousands grouped by commas: "1,996".
std::string Grouped(std::size_t count);

// A UTF-8 text in the console's encoding.
std::string ForConsole(const std::string& utf8, Encoding console);

// The tool's line for an error or a note: "chengyi-cli: " and `utf8`, in the console's
// encoding, with its line feed.
std::string ErrorLine(const std::string& utf8, Encoding console);

// The terminal columns that a UTF-8 text takes: two for East Asian wide characters, one for
// the rest.
int DisplayWidth(std::string_view utf8);

// The longest start of `utf8` that takes at most `columns` columns, cut between characters.
std::string FitWidth(std::string_view utf8, int columns);

// `utf8` broken into lines of at most `width` columns, each but the first preceded by `indent`
// blanks (the caller writes the first line's): between words, and between Chinese characters,
// never before a closing punctuation mark. Each line ends with "\n".
std::string Wrap(std::string_view utf8, int indent, int width);
