// One complete HTTP or HTTPS exchange with the system's default request headers.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "text/types.h"
#include "web/http_client.h"

// The request methods of WebAccess.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;

// The agent that a request names when its header text has no "User-Agent:" line.
inline const Text DefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Sends one request to `url` and returns the body of the final reply, empty when the exchange
// fails or breaks off, or the body is over base::kMaxReplyBytes (it is given up as it arrives).
// `method`: 0 GET, 1 POST, 2 HEAD, anything else GET; a POST and a HEAD send `body`, or the
// bytes of `formData` when `body` is empty (and `body` then receives them). `cookies`, when
// supplied at all, keeps this request away from the process's cookie store and, when not
// empty, goes out as a cookie line. `headers` holds extra "\r\n"-separated header lines and
// receives the complete header text that is sent. `returnedHeaders` receives the head of the
// final reply, `returnedCookies` the name=value pairs that it sets, joined by "; ".
// `noRedirect` takes a redirect reply as it stands; a redirect followed to another scheme, host
// or port gets no Cookie or Authorization line of the header text, so that a reply cannot hand
// the caller's credentials to another server. A redirect from https to http, and a 307 or 308
// of a POST or HEAD to another scheme, host or port (which would carry the body there), is not
// followed: the exchange fails, with the redirect's head in `returnedHeaders`. `proxy` empty
// means a direct connection. A null pointer stands for an omitted parameter.
Bytes WebAccess(const Text& url, int method = kMethodGet, const Text& formData = Text(),
                const std::optional<Text>& cookies = std::nullopt, Text* returnedCookies = nullptr,
                Text* headers = nullptr, Text* returnedHeaders = nullptr, bool noRedirect = false,
                Bytes* body = nullptr, const Text& proxy = Text());

// How an exchange ended, for callers that tell the user why: the HTTP layer's own words
// (TooLarge: past base::kMaxReplyBytes; RedirectRefused: a redirect that WebAccess does not
// follow, see there).
using WebFailure = HttpFailure;

struct WebOutcome {
    Bytes body;      // exactly what WebAccess returns for the same call
    int status = 0;  // HTTP status of the final reply; 0 when no head arrived
    Text head;       // status line and header lines of the final reply; empty when none arrived
    WebFailure failure = WebFailure::None;  // None when the final reply arrived whole
    std::string detail;    // why the exchange failed (ASCII); empty when it did not
    int socketError = 0;   // with CannotConnect: errno when no socket could be opened, else 0
    Text refusedRedirect;  // with RedirectRefused: the URL it named (printable ASCII), else empty
};

// WebAccess(url, method, formData, std::nullopt, nullptr, headers, nullptr, false, body) with the
// very same bytes on the wire, telling how it ended: ComposeWebRequest, PerformHttp and
// WebOutcomeOf. `cancel`, when not null, is watched during the exchange: once it reads true
// the exchange is aborted within 100 ms and reported as Cancelled. With `cancelWakes`, whoever
// raises it calls WakeExchanges(cancel) after it (HttpRequest::cancelWakes). A request that
// cannot even be composed (nothing is sent) is CannotConnect.
WebOutcome WebAccessOutcome(const Text& url, int method, const Text& formData,
                            Text* headers = nullptr, Bytes* body = nullptr,
                            const std::atomic<bool>* cancel = nullptr, bool cancelWakes = false);

// The request that WebAccessOutcome(url, method, formData, &headers, &body) sends, composed
// without sending it: the same header text (the one that WebAccessOutcome hands back in
// `headers`), agent, cookie store, redirects and proxy; no cancel flag. A POST or HEAD sends
// `body` or, when that is empty, the bytes of `formData`, which are then put in it. The
// request's body refers to `body`, which must stay put while the request is sent (or be moved
// into HttpExchanges::Start, which takes the bytes instead). Nullopt when the URL cannot be
// composed into a request; nothing is to be sent then.
std::optional<HttpRequest> ComposeWebRequest(const Text& url, int method, const Text& formData,
                                             const Text& headers, Bytes& body);

// What WebAccessOutcome tells of an exchange that ended with `response`; nullopt, an exchange
// that could not be set up, is CannotConnect.
WebOutcome WebOutcomeOf(std::optional<HttpResponse> response);

// The header text that a request to `url` sends: the caller's `headers` followed by the
// default lines that they lack, joined by "\r\n".
Text ComposeHeaderText(const Text& url, const Text& headers, const Text& cookies);

// The agent of a request with the given caller header text.
Text RequestAgent(const Text& headers);

// The cookies that a response head sets, as name=value pairs joined by "; ".
Text ExtractCookies(const Text& responseHead);
