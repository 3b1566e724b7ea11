// A network of its own for a test that must listen on a fixed port of 127.0.0.1 (the port
// that the program is built to talk to), which another process on the machine may hold.
#pragma once

namespace test_support {

// Moves the calling thread into a new network namespace whose loopback interface is up. The
// threads and processes that it starts afterwards share that network; every other process
// keeps its own, so fixed ports are free there. Needs the privilege to make a namespace
// (root, as in CI): false where none can be made, and the thread's network is unchanged.
bool EnterPrivateNetwork();

}  // namespace test_support
