// The stand-in launcher of tests/support, under the names the window tests use.
#pragma once

#include "tests/support/standin.h"

namespace app_test {
using test_support::StandIn;
using test_support::StandInBuilt;
}  // namespace app_test
