/*
 * Builds the text that --help prints, for the whole tool or for one command. HelpText joins the
 * usage lines, paragraphs wrapped at 80 columns, the option rows of OptionTable filtered by scope,
 * the exit statuses, the environment variables and the examples, with every string taken from Say
 * in the chosen language. Tagged lays out each option, status and variable as a tag followed by
 * its wrapped text. The topic decides which command's sections appear.
 */
#include "cli/help.h"

#include "cli/console_text.h"
#include "cli/option_table.h"
#include "generation/protocol.h"

namespace {

// Lines are at most this wide; descriptions of options begin at this column.
constexpr int kWidth = 80;
constexpr int kOptionColumn = 28;

// "  tag  text..." with the text wrapped at `column`, or on the next line when the tag is too
// wide for it: the layout that help2man reads as a tagged paragraph.
std::string Tagged(const std::string& tag, const std::string& text, int column) {
    // Worked example: "-q, --quiet" becomes "  -q, --quiet", which is 13 columns. Since 13 + 2 <=
    // 28, 15 blanks bring the text to column 28, and a padded tag is always followed by at least
    // two blanks.
    std::string line = "  " + tag;
    const int used = DisplayWidth(line);
    if (used + 2 <= column) {
        line += std::string(static_cast<std::size_t>(column - used), ' ');
    } else {
        line += "\n" + std::string(static_cast<std::size_t>(column), ' ');
    }
    // Wrap indents the text's later lines by the same column, so every line of a description
    // starts under its first.
    return line + Wrap(text, column, kWidth);
}

std::string OptionLines(Language language, OptionScope scope) {
    std::string lines;
    for (const OptionRow& row : OptionTable()) {
        if (row.scope != scope) continue;
        // Four blanks take the place of "-x, ", so long names line up whether or not the option
        // also has a short one.
        std::string names = row.shortName ? std::string("-") + row.shortName + ", " : "    ";
        names += row.name;
        if (row.takesValue) names += " " + Say(language, row.valueName);
        // The service's help has a {1} slot for the default URL, and Say leaves a slot with no
        // argument empty.
        const std::string help = row.help == Msg::HelpService
                                     ? Say(language, row.help, {ServiceUrl})
                                     : Say(language, row.help);
        lines += Tagged(names, help, kOptionColumn);
    }
    return lines;
}

std::string Paragraph(Language language, Msg id) { return Wrap(Say(language, id), 0, kWidth); }

std::string Example(Language language, Msg description, const std::string& command) {
    // Two blanks are written here for the description's first line, and Wrap indents its later
    // lines by two. The command then follows on a line of its own and is never wrapped.
    return "  " + Wrap(Say(language, description), 2, kWidth) + "    $ " + command + "\n";
}

}  // namespace

std::string UsageLines(Language language) {
    const std::string file = Say(language, Msg::ValueFile);
    const std::string dir = Say(language, Msg::ValueDir);
    const std::string option = "[" + Say(language, Msg::ValueOption) + "]...";
    const std::string orPrefix = Say(language, Msg::HelpUsageOr) + " ";
    return Say(language, Msg::HelpUsage) + " chengyi-cli rewrite [" + file + "|-] " + option +
           "\n" + orPrefix + "chengyi-cli batch " + file + "|" + dir + "... --out " + dir + " " +
           option + "\n" + orPrefix + "chengyi-cli batch --retry-failed " +
           Say(language, Msg::ValueReport) + " [--out " + dir + "] " + option + "\n";
}

std::string HelpText(Language language, HelpTopic topic) {
    // Everything makes both flags true. A single-command topic leaves out the other command's
    // description, options and examples, and batch alone adds exit status 3.
    const bool rewrite = topic != HelpTopic::Batch;
    const bool batch = topic != HelpTopic::Rewrite;
    std::string help = UsageLines(language);
    help += Paragraph(language, Msg::HelpDescription) + "\n";
    if (rewrite) help += Paragraph(language, Msg::HelpRewriteDescription) + "\n";
    if (batch) help += Paragraph(language, Msg::HelpBatchDescription) + "\n";

    help += Say(language, Msg::HelpOptions) + "\n" + OptionLines(language, OptionScope::Common);
    if (rewrite) {
        help += "\n" + Say(language, Msg::HelpRewriteOptions) + "\n" +
                OptionLines(language, OptionScope::Rewrite);
    }
    if (batch) {
        help += "\n" + Say(language, Msg::HelpBatchOptions) + "\n" +
                OptionLines(language, OptionScope::Batch);
    }

    help += "\n" + Say(language, Msg::HelpExitStatus) + "\n";
    help += Tagged("0", Say(language, Msg::HelpExit0), 8);
    help += Tagged("1", Say(language, Msg::HelpExit1), 8);
    help += Tagged("2", Say(language, Msg::HelpExit2), 8);
    if (batch) help += Tagged("3", Say(language, Msg::HelpExit3), 8);
    // "  129, 130, 143" is 15 columns, so these rows take column 19 instead of 8 to keep the
    // two-blank gap after the tag.
    help += Tagged("129, 130, 143", Say(language, Msg::HelpExitSignals), 19);

    help += "\n" + Say(language, Msg::HelpEnvironment) + "\n";
    help += Tagged("LANG, LC_ALL, LC_MESSAGES", Say(language, Msg::HelpEnvironmentLocale),
                   kOptionColumn);
    help += Tagged("NO_COLOR", Say(language, Msg::HelpEnvironmentNoColor), kOptionColumn);

    // Each command short enough for a man page's line, so that it is never filled.
    help += "\n" + Say(language, Msg::HelpExamples) + "\n";
    if (rewrite) {
        help += Example(language, Msg::HelpExampleRewrite,
                        "chengyi-cli rewrite a.txt --passes 2 --output new.txt");
        help +=
            Example(language, Msg::HelpExampleStdin, "cat a.txt | chengyi-cli rewrite > new.txt");
    }
    if (batch) {
        help += Example(language, Msg::HelpExampleFolder,
                        "chengyi-cli batch ~/articles --out out --skip-existing");
        help += Example(language, Msg::HelpExampleBatch,
                        "chengyi-cli batch in -r --keep-tree --out out --report r.csv");
        help += Example(language, Msg::HelpExampleRetry,
                        "chengyi-cli batch --retry-failed r.csv --report r2.csv");
    }
    return help;
}
