// The library's sockets on Windows: overlapped as the library's own, and not inherited by
// child processes. The system's error is given as the errno value that means the same, so
// that running out of sockets reads as it does on Linux.
#include <winsock2.h>

#include <cerrno>

#include "web/open_socket.h"

namespace {

int ErrnoOf(int wsaError) {
    switch (wsaError) {
        case WSAEMFILE:
            return EMFILE;  // this process holds as many as it may
        case WSAENOBUFS:
            return ENFILE;  // the system has no room for another
        default:
            return wsaError;
    }
}

}  // namespace

curl_socket_t OpenLibrarySocket(const curl_sockaddr& address, int& error) {
    const SOCKET socket = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        error = ErrnoOf(WSAGetLastError());
        return CURL_SOCKET_BAD;
    }
    return socket;
}
