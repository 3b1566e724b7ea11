#include "web/web_access.h"

#include "text/primitives.h"
#include "web/url.h"

namespace {

int Length(const Text& text) { return static_cast<int>(text.size()); }

bool Holds(const Text& text, const Text& part) { return FindText(text, part) != -1; }

}  // namespace

Text RequestAgent(const Text& headers) {
    if (FindText(headers, "User-Agent:", 1, true) == -1) return DefaultUserAgent;
    // The cut counts case; a line spelled otherwise falls back to the first header value.
    Text agent = TrimSpaces(TextBetween(headers + "\r\n", "User-Agent:", "\r\n"));
    if (agent.empty()) agent = HeaderValue(headers);
    return agent;
}

Text ComposeHeaderText(const Text& url, const Text& headers, const Text& cookies) {
    // Every search counts case and looks anywhere in the text. Nothing is removed, so a
    // caller's text ending in "\r\n" leaves empty lines before the defaults.
    Text h = headers;
    if (h.empty()) {
        h = "Accept: */*";
    } else if (!Holds(h, "Accept:")) {
        h += "\r\nAccept: */*";
    }
    if (!Holds(h, "Referer:")) h += "\r\nReferer: " + url;
    if (!Holds(h, "Accept-Language:")) h += "\r\nAccept-Language: zh-cn";
    if (!Holds(h, "Content-Type:")) h += "\r\nContent-Type: application/x-www-form-urlencoded";
    if (!cookies.empty()) {
        // Cookies that already read "Cookie:" stand as a complete line of their own.
        h += Holds(cookies, "Cookie:") ? "\r\n" + cookies : "\r\nCookie: " + cookies;
    }
    return h;
}

Text ExtractCookies(const Text& responseHead) {
    Text cookies;
    for (const Text& piece : SplitText(responseHead, "\r\n")) {
        if (!Holds(piece, "Set-Cookie")) continue;
        // Attributes after the first ";" (path, expiry and the like) are dropped.
        const Text value = Holds(piece, ";")
                               ? TrimSpaces(TextBetween(piece, "Set-Cookie:", ";"))
                               : TrimSpaces(ReplaceText(piece, "Set-Cookie:", Text(), false));
        cookies += value + "; ";
    }
    return LeftText(cookies, Length(cookies) - 2);
}

namespace {

// The request that WebAccess sends (ComposeWebRequest, with the parameters that only WebAccess
// has); `body` as there.
std::optional<HttpRequest> Compose(const Text& url, int method, const Text& formData,
                                   const std::optional<Text>& cookies, const Text& headers,
                                   bool noRedirect, Bytes& body, const Text& proxy) {
    // A line break in the URL would split the request line or the Referer line on the wire.
    if (url.find_first_of("\r\n") != Text::npos) return std::nullopt;
    if (method < kMethodGet || method > kMethodHead) method = kMethodGet;
    const bool secure = LowerAscii(LeftText(url, 8)) == "https://";

    HttpRequest request;
    request.verb = method == kMethodPost   ? HttpVerb::Post
                   : method == kMethodHead ? HttpVerb::Head
                                           : HttpVerb::Get;
    request.secure = secure;
    request.host = UrlHost(url);
    request.port = UrlPort(url);
    request.target = UrlPath(url);
    request.agent = RequestAgent(headers);
    request.headerText = ComposeHeaderText(url, headers, cookies.value_or(Text()));
    request.useCookieStore = !cookies.has_value();
    request.followRedirects = !noRedirect;
    // A plain proxy serves every request; "http=" limits it to plain http. A secure request
    // names the proxy itself and any other the http-only form, so the proxy serves both and
    // a redirect from http to https leaves it.
    if (!proxy.empty()) request.proxy = secure ? proxy : "http=" + proxy;

    // A HEAD sends its body exactly as a POST does; an empty body receives the form.
    if (method != kMethodGet) {
        if (body.empty()) body = TextToBytes(formData);
        request.body = body;
    }
    return request;
}

// The exchange that WebAccess and WebAccessOutcome make: composes the request, sends it and
// hands back the header text and the form body as the caller's in-and-out parameters. Nullopt,
// with every parameter left as the caller had it, when the request cannot be set up.
std::optional<HttpResponse> Exchange(const Text& url, int method, const Text& formData,
                                     const std::optional<Text>& cookies, Text* headers,
                                     bool noRedirect, Bytes* body, const Text& proxy,
                                     const std::atomic<bool>* cancel, bool cancelWakes = false) {
    Bytes form;
    Bytes& bytes = body ? *body : form;
    const bool hadBody = !bytes.empty();
    std::optional<HttpRequest> request = Compose(
        url, method, formData, cookies, headers ? *headers : Text(), noRedirect, bytes, proxy);
    std::optional<HttpResponse> response;
    if (request) {
        request->cancel = cancel;
        request->cancelWakes = cancelWakes;
        response = PerformHttp(*request);
    }
    if (!response) {
        if (!hadBody) bytes.clear();
        return std::nullopt;
    }
    if (headers) *headers = request->headerText;
    return response;
}

}  // namespace

Bytes WebAccess(const Text& url, int method, const Text& formData,
                const std::optional<Text>& cookies, Text* returnedCookies, Text* headers,
                Text* returnedHeaders, bool noRedirect, Bytes* body, const Text& proxy) {
    std::optional<HttpResponse> response =
        Exchange(url, method, formData, cookies, headers, noRedirect, body, proxy, nullptr);
    if (!response) return Bytes();
    const Text head = ReplaceText(response->head, "Set-Cookie", "Set-Cookie", false);
    if (returnedHeaders) *returnedHeaders = head;
    if (returnedCookies) *returnedCookies = ExtractCookies(head);
    // A reply cut short is no reply: returning its first part would pass it off as whole.
    if (!response->complete) return Bytes();
    return std::move(response->body);
}

std::optional<HttpRequest> ComposeWebRequest(const Text& url, int method, const Text& formData,
                                             const Text& headers, Bytes& body) {
    return Compose(url, method, formData, std::nullopt, headers, false, body, Text());
}

WebOutcome WebOutcomeOf(std::optional<HttpResponse> response) {
    WebOutcome outcome;
    if (!response) {
        outcome.failure = WebFailure::CannotConnect;
        outcome.detail = "The request could not be composed";
        return outcome;
    }
    outcome.status = response->status;
    outcome.head = std::move(response->head);
    outcome.failure = response->failure;
    outcome.detail = std::move(response->detail);
    outcome.socketError = response->socketError;
    outcome.refusedRedirect = std::move(response->refusedRedirect);
    // As WebAccess: a reply cut short gives no body.
    if (response->complete) outcome.body = std::move(response->body);
    return outcome;
}

WebOutcome WebAccessOutcome(const Text& url, int method, const Text& formData, Text* headers,
                            Bytes* body, const std::atomic<bool>* cancel, bool cancelWakes) {
    return WebOutcomeOf(Exchange(url, method, formData, std::nullopt, headers, false, body, Text(),
                                 cancel, cancelWakes));
}
