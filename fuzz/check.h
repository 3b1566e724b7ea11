// The check that a fuzz target makes of a property of the code under test.
#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the process with a message naming the property when `condition` does not hold: the
// fuzzer keeps the input as a crash, and a replay fails.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
