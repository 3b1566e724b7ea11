/*
 * Starts Xvfb, which writes its chosen display number to standard output, and names the display
 * from it.
 */
#include "virtual_display.h"

namespace app_test {

VirtualDisplay::VirtualDisplay(const std::string& xvfb)
    : server_({xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) {
    const std::string line = server_.ReadLine();
    // Empty output leaves the name empty.
    if (!line.empty()) name_ = ":" + line.substr(0, line.find('\n'));
}

}  // namespace app_test
