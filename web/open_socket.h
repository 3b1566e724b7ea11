// The socket that the HTTP library connects with, opened by us: the one part of the exchanges
// that differs between systems.
#pragma once

#include <curl/curl.h>

// Opens a socket for `address` as the library would itself, but one that child processes do
// not inherit. CURL_SOCKET_BAD when it cannot, with the system's error number in `error`
// (EMFILE or ENFILE when the descriptors ran out), so that a process out of them can tell
// that from a refused connection.
curl_socket_t OpenLibrarySocket(const curl_sockaddr& address, int& error);
