// The help of chengyi-cli, in English or Chinese, laid out so that help2man makes the man pages
// from it: usage lines, description, options, exit status, environment and examples.
#pragma once

#include <string>

#include "cli/messages.h"

enum class HelpTopic { Everything, Rewrite, Batch };

// The whole help (--help), or that of one command (rewrite --help).
std::string HelpText(Language language, HelpTopic topic);

// The usage lines alone, as a usage error shows them after its message.
std::string UsageLines(Language language);
