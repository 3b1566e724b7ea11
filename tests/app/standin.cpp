// The launcher is built in test_support (tests/support/standin.cpp); this unit only checks that
// the window tests' header still compiles on its own.
#include "standin.h"
