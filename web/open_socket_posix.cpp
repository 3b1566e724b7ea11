/*
 * Opens the HTTP library's sockets on POSIX systems, with close-on-exec set when each is created.
 */
#include "web/open_socket.h"

#include <sys/socket.h>

#include <cerrno>

curl_socket_t OpenLibrarySocket(const curl_sockaddr& address, int& error) {
    // Adding SOCK_CLOEXEC to the type sets close-on-exec in this one call, so no child started
    // meanwhile inherits it.
    const int socket = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (socket < 0) {
        // errno is copied at once, before any other call can overwrite it.
        error = errno;
        return CURL_SOCKET_BAD;
    }
    return socket;
}
