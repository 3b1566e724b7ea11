// A virtual X display (Xvfb) for a test that shows a program's window on it.
#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace app_test {

// An Xvfb server of 1280 x 1024 on a display number of its own choice, stopped by the
// destructor.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& xvfb);
    // ":N", or empty when the server did not start.
    const std::string& Name() const { return name_; }

private:
    test_support::ChildProcess server_;
    std::string name_;
};

}  // namespace app_test
