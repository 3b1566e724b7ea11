// Recognises script text that is pure data: a literal that evaluates without running any code.
#pragma once

#include "text/types.h"

// True when `script`, in UTF-8, is one object or array literal, a number, or one of the value
// names NaN, Infinity, undefined, true, false and null, with nothing around it but ASCII white
// space. Inside, it allows what the language's literals allow beyond JSON: strings in single
// quotes, bare member names, holes and trailing commas, and signed, fractional, hexadecimal,
// octal and binary numbers. It refuses everything else: any other name as a value (a global
// such as eval or Date would run when a later read stringifies the value), operators, member
// access (also after a number, as in "1..constructor"), calls, parentheses, comments,
// statements, a string at the top, which evaluating would run as code in turn, and objects and
// arrays nested more than 1,000 deep, past what the engine can write back as JSON. The check
// itself uses no recursion.
bool IsDataLiteral(const Text& script);
