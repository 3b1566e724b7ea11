// One HTTP or HTTPS exchange, redirects included, performed to its end on the calling thread
// (over HttpExchanges, http_exchanges.h), and what describes an exchange and its end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "text/types.h"

// How long opening a connection (TLS handshake included) may take.
inline constexpr std::chrono::milliseconds kConnectTimeout{60'000};
// How long an open exchange may go without a byte sent or received before it is abandoned.
inline constexpr std::chrono::milliseconds kStallTimeout{60'000};
// Redirects followed in one exchange; the reply after the last one is taken as it stands.
inline constexpr int kMaxRedirects = 20;

struct HttpTimeouts {
    std::chrono::milliseconds connect = kConnectTimeout;
    std::chrono::milliseconds stall = kStallTimeout;
};

// Time-outs of every PerformHttp that starts from now on, in every thread (HttpExchanges takes
// the limits of each exchange instead). Tests shorten them.
void SetHttpTimeouts(const HttpTimeouts& timeouts);
HttpTimeouts GetHttpTimeouts();

// The largest reply body that PerformHttp takes (base::kMaxReplyBytes), for every exchange that
// starts from now on, in every thread. Tests lower it.
void SetHttpReplyLimit(std::size_t bytes);
std::size_t GetHttpReplyLimit();

// Forgets every cookie of the process-wide cookie store.
void ClearHttpCookies();

enum class HttpVerb { Get, Post, Head };

struct HttpRequest {
    HttpVerb verb = HttpVerb::Get;
    bool secure = false;  // TLS, with the peer's certificate and host name verified
    Text host;
    int port = 80;
    Text target = "/";  // the object name, sent exactly as it stands
    // Sent as User-Agent unless `headerText` has a line of that name, in any case; then that
    // line alone names the agent, to a tunnelling proxy too, and this one is not used.
    Text agent;
    // Header lines separated by "\r\n", sent in order; empty lines are skipped. Beyond these
    // only Host, User-Agent and, with a body, Content-Length are added. Its Cookie and
    // Authorization lines go only to the scheme, host and port of the first request: a
    // redirect elsewhere leaves them behind.
    Text headerText;
    // Sent with POST and HEAD (a HEAD too carries it); a GET sends no body.
    std::span<const std::uint8_t> body;
    // Send the stored cookies that match and store those that the replies set, in the store
    // that every exchange of the process shares.
    bool useCookieStore = true;
    // Redirects are followed up to kMaxRedirects, except two kinds that fail the exchange as
    // RedirectRefused: one from https to http, and a 307 or 308 that would carry the body (of
    // a POST or HEAD) to another scheme, host or port. A 301, 302 or 303 that drops the body
    // may lead anywhere.
    bool followRedirects = true;
    // Empty: a direct connection, whatever the environment says. "http=" + P: proxy P for
    // http requests only. Any other text: that proxy for every request.
    Text proxy;
    // A PEM file of certificates to trust instead of the system's; empty for the system's.
    Text caFile;
    // When not null, watched during the exchange: once it reads true the exchange is aborted
    // within 100 ms, whether bytes are moving or not.
    const std::atomic<bool>* cancel = nullptr;
    // Whoever raises `cancel` calls WakeExchanges(cancel) after it: the exchange then waits
    // for its sockets without waking every so often to look at the flag, so that thousands of
    // exchanges that wait for slow replies cost no processor time. (A flag raised where no
    // call can be made, in a signal handler, must leave this false.)
    bool cancelWakes = false;
};

// How an exchange ended.
enum class HttpFailure {
    None,             // the final reply arrived whole
    CannotConnect,    // the host could not be resolved, the connection was refused or TLS failed
    TimedOut,         // opening the connection took too long, the exchange fell silent, or it
                      // went past its limit in all
    Cancelled,        // the request's cancel flag was raised
    Broken,           // anything else that cut the exchange short, memory for the reply included
    TooLarge,         // the reply's body announced or grew past the reply limit
    RedirectRefused,  // a redirect that the request's protection forbids (see followRedirects)
};

struct HttpResponse {
    // The final reply arrived whole; false when the exchange failed or broke off part-way.
    bool complete = false;
    // The body of the final reply: what arrived of it when `complete` is false; empty after
    // TooLarge and RedirectRefused.
    Bytes body;
    // The head of the final reply (no redirect or "100 Continue" before it; with
    // RedirectRefused the refused redirect's): status line and header lines, each ended by
    // "\r\n"; empty when no head arrived.
    Text head;
    // The status of the final reply's status line; 0 when none arrived.
    int status = 0;
    // None exactly when `complete` is true.
    HttpFailure failure = HttpFailure::None;
    // Why the exchange failed, in the library's words or ours (ASCII); empty when it did not.
    std::string detail;
    // With CannotConnect: the system's error number when no socket could be opened (EMFILE or
    // ENFILE when the descriptors ran out); 0 otherwise.
    int socketError = 0;
    // With RedirectRefused: the absolute URL that the redirect named, in printable ASCII (other
    // bytes percent-encoded); empty otherwise.
    Text refusedRedirect;
};

// Performs the exchange on this thread, with the limits of SetHttpTimeouts and
// SetHttpReplyLimit; nullopt when it cannot even be set up (nothing was sent then).
std::optional<HttpResponse> PerformHttp(const HttpRequest& request);

// Wakes the exchanges under way that watch `cancel` with cancelWakes, so that they see it
// raised at once.
void WakeExchanges(const std::atomic<bool>* cancel);
