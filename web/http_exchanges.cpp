#include "web/http_exchanges.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/no_destructor.h"
#include "text/primitives.h"
#include "web/open_socket.h"
#include "web/socket_poller.h"

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct StringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using LibraryString = std::unique_ptr<char, StringDeleter>;

// The library's process-wide state: its global initialisation, done once before any other
// call, and the cookie store that every exchange on every thread shares. The share handle
// asks us to lock each kind of data it holds; one mutex per kind. It is never torn down: the
// program may end while worker threads are still inside an exchange, and they must not find
// the store or the library released under them.
class CurlRuntime {
public:
    CurlRuntime() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_.reset(curl_share_init());
        if (share_) {
            curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlRuntime::Lock);
            curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlRuntime::Unlock);
            curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        }
    }
    CurlRuntime(const CurlRuntime&) = delete;
    CurlRuntime& operator=(const CurlRuntime&) = delete;

    CURLSH* Share() const { return share_.get(); }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CurlRuntime*>(self)->locks_[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CurlRuntime*>(self)->locks_[data].unlock();
    }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    ShareHandle share_;
};

CurlRuntime& Runtime() {
    static base::NoDestructor<CurlRuntime> runtime;
    return *runtime;
}

// Why an exchange was abandoned on this side rather than ended by the library.
enum class Abandoned { No, Stalled, OverTime, Cancelled, TooLarge, OutOfMemory };

// What the callbacks of one hop collect, and the clock of its stall limit.
struct Transfer {
    CURL* easy = nullptr;
    // The time of the loop's current turn, read once per turn rather than in every callback:
    // the limits are looked at every 50 ms at most, so a turn's time is close enough.
    const Clock::time_point* now = nullptr;
    bool secure = false;
    std::size_t bodyLimit = 0;  // the most bytes of a body taken
    bool expectBody = true;     // false for a HEAD, whose head announces a body that never comes
    Abandoned abandoned = Abandoned::No;
    // With TooLarge: the size announced (`announced`) or the bytes so far; with OutOfMemory:
    // the bytes that the body was to hold.
    std::uint64_t refusedSize = 0;
    bool announced = false;
    // The connection is open; until then the connect time-out rules and the stall clock waits.
    bool connected = false;
    // When a byte last moved: a whole head line or body bytes arrived, or request bytes left.
    Clock::time_point lastActivity;
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;

    Bytes body;
    Text head;
    bool inHead = false;  // between a status line and the empty line that ends its head
    int status = 0;       // of the last status line
    Text location;        // the Location of the last head
    // The Content-Length of the last head (nullopt when it has none or it is no number, the
    // largest value when it is too long to read) and whether its body is chunked.
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    // A HEAD that carries a body goes out as a POST under the name HEAD, so the library
    // would wait for a reply body that never comes: the transfer ends with the final head.
    bool stopAfterHead = false;
    bool finalHeadEnded = false;
};

std::string Trim(std::string_view s) { return std::string(base::TrimBlanks(s)); }

// The number that a Content-Length value holds: nullopt when it is not all digits, the largest
// value when it is too long for one.
std::optional<std::uint64_t> ContentLengthValue(std::string_view value) {
    value = base::TrimBlanks(value);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || end != value.data() + value.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    if (error != std::errc()) return std::nullopt;
    return number;
}

// Whether a reply with this head will be followed by a body that the reply limit refuses: its
// Content-Length says so. A chunked body tells its length only as it arrives, and a HEAD, an
// interim reply, a 204 and a 304 have none.
bool AnnouncesTooMuch(const Transfer& transfer) {
    return transfer.expectBody && transfer.status >= 200 && transfer.status != 204 &&
           transfer.status != 304 && !transfer.chunked && transfer.contentLength &&
           *transfer.contentLength > transfer.bodyLimit;
}

// Gives up the bytes of the body held so far.
void ReleaseBody(Transfer& transfer) { Bytes().swap(transfer.body); }

size_t OnHeaderLine(Transfer& transfer, char* data, size_t length) {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Every reply (a "100 Continue", a redirect, the final one) begins with a status
        // line; only the last head is kept.
        transfer.head.clear();
        transfer.location.clear();
        transfer.contentLength.reset();
        transfer.chunked = false;
        transfer.inHead = true;
        const size_t space = line.find(' ');
        transfer.status = space == std::string_view::npos
                              ? 0
                              : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    }
    if (line.empty()) {
        if (transfer.inHead && transfer.stopAfterHead && transfer.status >= 200) {
            transfer.inHead = false;
            transfer.finalHeadEnded = true;
            return 0;  // ends the transfer
        }
        if (transfer.inHead && AnnouncesTooMuch(transfer)) {
            transfer.abandoned = Abandoned::TooLarge;
            transfer.refusedSize = *transfer.contentLength;
            transfer.announced = true;
            return 0;  // ends the transfer before a byte of the body is read
        }
        transfer.inHead = false;
    } else if (transfer.inHead) {
        // Lines after the head has ended are trailers of a chunked body: not part of it.
        transfer.head.append(line);
        transfer.head.append("\r\n");
        if (base::StartsWithIgnoringAsciiCase(line, "location:")) {
            transfer.location = Trim(line.substr(9));
        } else if (base::StartsWithIgnoringAsciiCase(line, "content-length:")) {
            transfer.contentLength = ContentLengthValue(line.substr(15));
        } else if (base::StartsWithIgnoringAsciiCase(line, "transfer-encoding:")) {
            const std::string coding = LowerAscii(Trim(line.substr(18)));
            transfer.chunked = coding.find("chunked") != std::string::npos;
        }
    }
    return length;
}

// The library's header callback. It is C: no exception may leave it, and memory that runs out
// for the head fails this exchange alone.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.lastActivity = *transfer.now;
    try {
        return OnHeaderLine(transfer, data, length);
    } catch (const std::bad_alloc&) {
        transfer.abandoned = Abandoned::OutOfMemory;
        transfer.refusedSize = transfer.head.size() + length;
        return 0;
    }
}

// A declared Content-Length reserved up front, so that a large body is not copied again and
// again while it grows and its vector ends at its own size instead of up to twice it. A length
// beyond the reply limit is not trusted: the vector then grows as the bytes arrive, up to it.
void ReserveForBody(Transfer& transfer) {
    curl_off_t declared = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) !=
            CURLE_OK ||
        declared <= 0 || static_cast<std::uint64_t>(declared) > transfer.bodyLimit) {
        return;
    }
    try {
        transfer.body.reserve(static_cast<size_t>(declared));
    } catch (const std::bad_alloc&) {
        // Growing as the bytes arrive may still succeed for a body shorter than declared.
    }
}

// The library's body callback. A body that grows past the reply limit is given up at once,
// and so is one that memory cannot hold: either fails this exchange alone. It is C: no
// exception may leave it.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.lastActivity = *transfer.now;
    // The body never holds more than the limit, so the room left cannot underflow.
    if (length > transfer.bodyLimit - transfer.body.size()) {
        transfer.abandoned = Abandoned::TooLarge;
        transfer.refusedSize = std::uint64_t{transfer.body.size()} + length;
        ReleaseBody(transfer);
        return 0;  // ends the transfer
    }
    try {
        if (transfer.body.empty()) ReserveForBody(transfer);
        transfer.body.insert(transfer.body.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        transfer.abandoned = Abandoned::OutOfMemory;
        transfer.refusedSize = std::uint64_t{transfer.body.size()} + length;
        ReleaseBody(transfer);
        return 0;
    }
    return length;
}

// Starts the stall clock once the hop's connection is open (TLS included), as the library
// tells: its time to connect, or, on a connection kept from an earlier exchange (which has
// none), its time until the request goes out.
void NoteConnection(Transfer& transfer, Clock::time_point now) {
    if (transfer.connected) return;
    curl_off_t connectTime = 0;
    curl_off_t requestTime = 0;
    curl_easy_getinfo(transfer.easy,
                      transfer.secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                      &connectTime);
    curl_easy_getinfo(transfer.easy, CURLINFO_PRETRANSFER_TIME_T, &requestTime);
    if (connectTime <= 0 && requestTime <= 0) return;
    transfer.connected = true;
    transfer.lastActivity = now;
}

// Called by the library while the hop runs. The stall clock restarts with every byte that
// moves either way; the clocks themselves are looked at by the sweeps of HttpExchanges.
int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const Clock::time_point now = *transfer.now;
    if (downloaded != transfer.downloaded || uploaded != transfer.uploaded) {
        transfer.downloaded = downloaded;
        transfer.uploaded = uploaded;
        transfer.lastActivity = now;
    }
    NoteConnection(transfer, now);
    return 0;
}

// Opens each socket of the library, keeping the system's error when it cannot (`user` points
// to where it is kept).
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    return OpenLibrarySocket(*address, *static_cast<int*>(user));
}

// How a hop that did not end in a whole reply failed, and the words for it.
void Classify(CURLcode result, const Transfer& transfer, const HttpLimits& limits,
              const char* libraryWords, HttpResponse& response) {
    if (transfer.abandoned == Abandoned::Cancelled) {
        response.failure = HttpFailure::Cancelled;
        response.detail = "Cancelled by the caller";
        return;
    }
    if (transfer.abandoned == Abandoned::Stalled) {
        response.failure = HttpFailure::TimedOut;
        response.detail =
            "Nothing received or sent for " + std::to_string(limits.stall.count()) + " ms";
        return;
    }
    if (transfer.abandoned == Abandoned::OverTime) {
        response.failure = HttpFailure::TimedOut;
        response.detail = "The exchange took longer than its limit of " +
                          std::to_string(limits.total.count()) + " ms in all";
        return;
    }
    const std::string size = std::to_string(transfer.refusedSize);
    if (transfer.abandoned == Abandoned::TooLarge) {
        const std::string limit = std::to_string(transfer.bodyLimit);
        response.failure = HttpFailure::TooLarge;
        response.detail = transfer.announced
                              ? "The reply announces a body of " + size +
                                    " bytes, more than the limit of " + limit + " bytes"
                              : "The reply's body grew past the limit of " + limit + " bytes (" +
                                    size + " bytes so far)";
        return;
    }
    if (transfer.abandoned == Abandoned::OutOfMemory) {
        response.failure = HttpFailure::Broken;
        response.detail = "Out of memory for the reply (" + size + " bytes)";
        return;
    }
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        // A server that cannot prove who it is was never talked to.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            response.failure = HttpFailure::CannotConnect;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            response.failure = HttpFailure::TimedOut;
            break;
        default:
            response.failure = HttpFailure::Broken;
            break;
    }
    response.detail = libraryWords != nullptr && libraryWords[0] != '\0'
                          ? std::string(libraryWords)
                          : std::string(curl_easy_strerror(result));
    // The words may quote a host name or a server's text: they stay printable ASCII.
    for (char& c : response.detail) {
        if (c < ' ' || c > '~') c = '?';
    }
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Whether `text` holds a carriage return or line feed that is not part of a "\r\n" pair.
bool HasStrayLineBreak(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    }
    return false;
}

// The non-empty lines of a header text, in order.
std::vector<std::string_view> HeaderLines(std::string_view headerText) {
    std::vector<std::string_view> lines;
    while (!headerText.empty()) {
        const size_t end = headerText.find("\r\n");
        const std::string_view line = headerText.substr(0, end);
        headerText =
            end == std::string_view::npos ? std::string_view() : headerText.substr(end + 2);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Whether `line` is a header line of the lower-case `name`, spelled in any case, as the
// library tells: the name followed by ':' (or by the ';' of an empty value).
bool IsHeaderLine(std::string_view line, std::string_view name) {
    return base::StartsWithIgnoringAsciiCase(line, name) && line.size() > name.size() &&
           (line[name.size()] == ':' || line[name.size()] == ';');
}

// The value of the header text's first User-Agent line; nullopt when it has none.
std::optional<std::string> AgentLineValue(std::string_view headerText) {
    constexpr std::string_view kName = "user-agent";
    for (const std::string_view line : HeaderLines(headerText)) {
        if (IsHeaderLine(line, kName)) return Trim(line.substr(kName.size() + 1));
    }
    return std::nullopt;
}

// The header text as the library's list: one entry per non-empty line, in order, then entries
// that stop the library from adding headers of its own. A line whose value is blank would
// read to the library as "remove this header", so it goes in the form "Name;" that the
// library sends as "Name:". Without `withCredentials` the Cookie and Authorization lines are
// left out, with the continuation lines (those that begin with a blank) that follow them.
HeaderList BuildHeaderList(const Text& headerText, bool withCredentials) {
    HeaderList list;
    auto add = [&list](const std::string& entry) {
        curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
        if (grown == nullptr) return false;
        (void)list.release();
        list.reset(grown);
        return true;
    };
    bool leftOut = false;
    for (const std::string_view line : HeaderLines(headerText)) {
        if (line.front() != ' ' && line.front() != '\t') {
            leftOut = !withCredentials &&
                      (IsHeaderLine(line, "cookie") || IsHeaderLine(line, "authorization"));
        }
        if (leftOut) continue;
        std::string entry(line);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && IsBlank(line.substr(colon + 1))) {
            entry = std::string(line.substr(0, colon)) + ";";
        }
        if (!add(entry)) return nullptr;
    }
    // An empty value removes what the library would add by itself: its own Accept, the form
    // Content-Type of a POST, "Expect: 100-continue" before a large body and the
    // Proxy-Connection line of a request sent through a proxy.
    for (const char* suppressed : {"Accept:", "Content-Type:", "Expect:", "Proxy-Connection:"}) {
        if (!add(suppressed)) return nullptr;
    }
    return list;
}

// The proxy for a request of the given security, or the empty text for a direct connection.
Text ProxyFor(const Text& proxy, bool secure) {
    if (base::StartsWithIgnoringAsciiCase(proxy, "http=")) return secure ? Text() : proxy.substr(5);
    return proxy;
}

// Scheme, host and port of a URL: a redirect that changes any of them leaves the host.
struct Origin {
    bool secure = false;
    Text host;  // in lower case
    long port = 0;

    bool operator==(const Origin&) const = default;
};

// One hop of an exchange: what changes from the first request to a redirected one.
struct Hop {
    Text url;
    Origin origin;          // origin.secure: TLS
    bool useTarget = true;  // send the object name of the request exactly as it stands
    HttpVerb verb = HttpVerb::Get;
    bool withBody = false;
    // Send the Cookie and Authorization lines of the header text: only while the exchange
    // stays at the origin of its first request, so that a redirect cannot hand them on.
    bool withCredentials = true;
};

bool SetHop(CURL* easy, const HttpRequest& request, const Hop& hop, curl_slist* headers) {
    static const char kEmpty[] = "";
    const Text proxy = ProxyFor(request.proxy, hop.origin.secure);
    // Through a proxy without a tunnel the request line names the whole URL. It is composed
    // here rather than by the library's URL parser, which would refuse some object names
    // that go out direct (a space) and drop a fragment: both ways carry the same bytes.
    const bool viaPlainProxy = !proxy.empty() && !hop.origin.secure;
    Text target;
    if (hop.useTarget && viaPlainProxy) {
        const Text port = request.port == 80 ? Text() : ":" + std::to_string(request.port);
        target = "http://" + request.host + port + request.target;
    } else if (hop.useTarget) {
        target = request.target;
    }
    const void* body =
        request.body.empty() ? kEmpty : static_cast<const void*>(request.body.data());

    bool ok = curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET,
                               target.empty() ? nullptr : target.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (!ok) return false;
    // A HEAD with a body is sent as a POST renamed; the transfer then ends with the head.
    const bool renamedHead = hop.verb == HttpVerb::Head && hop.withBody;
    ok =
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, renamedHead ? "HEAD" : nullptr) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOBODY,
                         hop.verb == HttpVerb::Head && !renamedHead ? 1L : 0L) == CURLE_OK;
    if (ok && hop.withBody) {
        ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    }
    return ok;
}

// Where a redirect leads.
struct Location {
    Text url;  // absolute
    Origin origin;
};

// The http or https URL that `location` names when read against `base`; nullopt when neither
// parses or it names another scheme.
std::optional<Location> ResolveLocation(const Text& base, const Text& location) {
    UrlHandle url(curl_url());
    if (!url) return std::nullopt;
    const unsigned int flags = CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags | CURLU_PATH_AS_IS) !=
        CURLUE_OK) {
        curl_url_set(url.get(), CURLUPART_URL, nullptr, 0);
    }
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&url](CURLUPart which, unsigned int getFlags) -> std::optional<Text> {
        char* text = nullptr;
        if (curl_url_get(url.get(), which, &text, getFlags) != CURLUE_OK) return std::nullopt;
        LibraryString owned(text);
        return Text(owned.get());
    };
    const std::optional<Text> whole = part(CURLUPART_URL, 0);
    const std::optional<Text> scheme = part(CURLUPART_SCHEME, 0);
    const std::optional<Text> host = part(CURLUPART_HOST, 0);
    const std::optional<Text> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!whole || !scheme || !host || !port) return std::nullopt;
    const Text lowerScheme = LowerAscii(*scheme);
    if (lowerScheme != "http" && lowerScheme != "https") return std::nullopt;
    return Location{*whole, {lowerScheme == "https", LowerAscii(*host), std::atol(port->c_str())}};
}

// The buffers of each exchange: small, so that thousands of exchanges under way at once cost
// little memory beyond their bodies: about 16 KiB each, and 16 KiB more for a body of 64 KiB or
// more, which the library sends through its upload buffer (this is the smallest it takes).
constexpr long kReceiveBuffer = 4 * 1024;
constexpr long kUploadBuffer = 16 * 1024;

// One exchange as set up for the library: its request, body and handle and what its callbacks
// report to, at addresses that stay put while the library holds them. Members are released in
// reverse order: the handle first, then the header lists it points to and what it reports to.
struct Exchange {
    HttpExchanges::Id id = 0;
    HttpRequest request;  // its body refers to `body`
    Bytes body;
    HttpLimits limits;
    Clock::time_point started;
    Origin origin;  // of the first request
    Hop hop;        // the one under way
    int redirects = 0;
    int openError = 0;  // the system's error when the library last could not open a socket
    Transfer transfer;  // refilled for every hop
    std::array<char, CURL_ERROR_SIZE> libraryWords{};
    HeaderList headers;
    HeaderList headersWithoutCredentials;  // made when a redirect first leaves the origin
    EasyHandle easy;
};

// Builds the library's handle and the options that stay the same for every hop from the
// exchange's request and limits. False, with nothing sent, when the request holds a stray line
// break or the library refuses it.
bool SetUpTransfer(Exchange& exchange) {
    const HttpRequest& request = exchange.request;
    // A carriage return or line feed that is not a line break of the header text would end
    // a line on the wire early and let the rest pass for lines of their own.
    const auto breaksLines = [](std::string_view text) {
        return text.find_first_of("\r\n") != std::string_view::npos;
    };
    // A User-Agent line of the header text goes out in place of the request's agent, which
    // then reaches the wire nowhere; the line's value names the agent of a proxy's CONNECT.
    const std::optional<std::string> agentLine = AgentLineValue(request.headerText);
    const std::string agent = agentLine ? *agentLine : request.agent;
    if (breaksLines(request.host) || breaksLines(request.target) || breaksLines(agent) ||
        HasStrayLineBreak(request.headerText)) {
        return false;
    }
    CurlRuntime& runtime = Runtime();
    exchange.easy.reset(curl_easy_init());
    exchange.headers = BuildHeaderList(request.headerText, true);
    if (!exchange.easy || !exchange.headers) return false;
    CURL* easy = exchange.easy.get();
    Transfer* transfer = &exchange.transfer;

    bool ok =
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &exchange) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
        // A proxy's answer to CONNECT belongs to no reply: it never reaches the header
        // callback, so it can neither end a HEAD early nor pass for the final head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &exchange.openError) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.libraryWords.data()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(exchange.limits.connect.count())) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (ok && !request.caFile.empty()) {
        ok = curl_easy_setopt(easy, CURLOPT_CAINFO, request.caFile.c_str()) == CURLE_OK;
    }
    if (ok && request.useCookieStore) {
        // An empty cookie file name turns the cookie engine on without reading any file.
        ok = runtime.Share() != nullptr &&
             curl_easy_setopt(easy, CURLOPT_SHARE, runtime.Share()) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") == CURLE_OK;
    }
    return ok;
}

// The first hop of the exchange: the request as the caller composed it.
Hop FirstHop(const HttpRequest& request) {
    Hop hop;
    hop.url = Text(request.secure ? "https://" : "http://") + request.host + ":" +
              std::to_string(request.port);
    hop.verb = request.verb;
    hop.withBody = request.verb != HttpVerb::Get;
    hop.origin = {request.secure, LowerAscii(request.host), request.port};
    return hop;
}

// Sets the options of the exchange's hop under way and refills its transfer for it, the hop
// starting at `*now` (the loop's time of the turn, which the transfer keeps reading). False when
// the library refuses them.
bool PrepareHop(Exchange& exchange, const Clock::time_point* now) {
    const Hop& hop = exchange.hop;
    if (!hop.withCredentials && !exchange.headersWithoutCredentials) {
        exchange.headersWithoutCredentials = BuildHeaderList(exchange.request.headerText, false);
    }
    curl_slist* hopHeaders =
        hop.withCredentials ? exchange.headers.get() : exchange.headersWithoutCredentials.get();
    if (hopHeaders == nullptr || !SetHop(exchange.easy.get(), exchange.request, hop, hopHeaders)) {
        return false;
    }
    Transfer& transfer = exchange.transfer;
    transfer = Transfer{};
    transfer.easy = exchange.easy.get();
    transfer.now = now;
    transfer.secure = hop.origin.secure;
    transfer.lastActivity = *now;
    transfer.stopAfterHead = hop.verb == HttpVerb::Head && hop.withBody;
    transfer.expectBody = hop.verb != HttpVerb::Head;
    transfer.bodyLimit = exchange.limits.replyLimit;
    exchange.libraryWords[0] = '\0';
    exchange.openError = 0;
    return true;
}

// The reply that the hop's transfer ended with, `result` being the library's word for it:
// whole, or how it failed.
HttpResponse HopResponse(Exchange& exchange, CURLcode result) {
    Transfer& transfer = exchange.transfer;
    HttpResponse response;
    response.complete =
        transfer.abandoned == Abandoned::No &&
        (result == CURLE_OK || (result == CURLE_WRITE_ERROR && transfer.finalHeadEnded));
    response.body = std::move(transfer.body);
    response.head = std::move(transfer.head);
    // An interim "100 Continue" is no reply of its own.
    response.status = transfer.status >= 200 ? transfer.status : 0;
    if (!response.complete) {
        Classify(result, transfer, exchange.limits, exchange.libraryWords.data(), response);
    }
    if (response.failure == HttpFailure::CannotConnect) response.socketError = exchange.openError;
    return response;
}

// The hop that a whole reply with `status` and `location` sends the exchange on to; nullopt
// when the reply is the final one.
std::optional<Hop> Redirected(const Hop& hop, int status, const Text& location,
                              const HttpRequest& request, const Origin& origin) {
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location.empty()) return std::nullopt;
    // Only http and https are followed; a redirect elsewhere is the reply itself.
    const std::optional<Location> next =
        ResolveLocation(hop.useTarget ? hop.url + request.target : hop.url, location);
    if (!next) return std::nullopt;

    Hop redirected = hop;
    redirected.url = next->url;
    redirected.origin = next->origin;
    redirected.useTarget = false;
    // The caller's credentials go to the first request's origin only, wherever a reply sends
    // the exchange; the cookie store's own cookies keep their domain rules.
    redirected.withCredentials = next->origin == origin;
    // As browsers do: 303 turns every request but HEAD into a GET, 301 and 302 turn a POST
    // into one, and a body goes along only with 307 and 308.
    if (status == 303 || ((status == 301 || status == 302) && hop.verb == HttpVerb::Post)) {
        if (hop.verb != HttpVerb::Head) redirected.verb = HttpVerb::Get;
    }
    if (status != 307 && status != 308) redirected.withBody = false;
    return redirected;
}

// Why the redirect from `hop` to `next` must not be followed; nullptr when it may. TLS once
// asked for is never given up, and a body goes only to the origin it was meant for, the first
// request's: a reply cannot send the article or the uploaded file elsewhere.
const char* RedirectRefusal(const Hop& hop, const Hop& next, const Origin& origin) {
    if (hop.origin.secure && !next.origin.secure) return "it leaves https for plain http";
    if (next.withBody && next.origin != origin) {
        return "it would carry the request's body to another scheme, host or port";
    }
    return nullptr;
}

// A URL in printable ASCII: every other byte (a blank, a control byte, a byte of a GBK or
// UTF-8 character) percent-encoded.
Text PrintableUrl(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text printable;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7F) {
            printable += c;
        } else {
            printable += '%';
            printable += kHex[byte >> 4];
            printable += kHex[byte & 0xF];
        }
    }
    return printable;
}

// The reply of a redirect that is not followed turned into the exchange's failure.
void RefuseRedirect(HttpResponse& response, const Text& target, const char* why) {
    response.complete = false;
    response.failure = HttpFailure::RedirectRefused;
    response.refusedRedirect = PrintableUrl(target);
    response.detail = "The redirect to " + response.refusedRedirect + " was not followed: " + why;
    // Its body is no reply to the request.
    Bytes().swap(response.body);
}

// The connections that the cache keeps at least. It grows to the most exchanges under way at
// once and stays there, so that the next wave of them finds its connections open.
constexpr long kMinCachedConnections = 16;
// How often at most the clocks of all exchanges are looked at.
constexpr std::chrono::milliseconds kSweepGap{50};

// The exchange that a handle of the library belongs to.
Exchange& ExchangeOf(CURL* easy) {
    char* pointer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pointer);
    return *static_cast<Exchange*>(static_cast<void*>(pointer));
}

// When the library wants to be called again without a socket being ready, as its timer
// callback tells, reckoned from the loop's time of the turn (`now`, which may lag the true time
// a little: the call then comes a little early, and the library sets its timer again).
struct LibraryTimer {
    const Clock::time_point* now = nullptr;
    Clock::time_point due = Clock::time_point::max();
};

// The library's socket callback: the sockets of its exchanges and what each waits for, kept
// in the poller. A socket watched already carries a mark (curl_multi_assign), which the library
// forgets with the socket.
struct SocketWatch {
    SocketPoller* poller = nullptr;
    CURLM* multi = nullptr;
};

int OnSocket(CURL*, curl_socket_t socket, int what, void* user, void* mark) {
    auto& watch = *static_cast<SocketWatch*>(user);
    if (what == CURL_POLL_REMOVE) {
        watch.poller->Forget(socket);
        return 0;
    }
    unsigned interest = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) interest |= SocketPoller::kReadable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) interest |= SocketPoller::kWritable;
    // A socket that cannot be watched would never be served: the library then fails it.
    if (!watch.poller->Watch(socket, interest, mark != nullptr)) return -1;
    if (mark == nullptr) curl_multi_assign(watch.multi, socket, &watch);
    return 0;
}

// The library's timer callback.
int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto& timer = *static_cast<LibraryTimer*>(user);
    timer.due = timeoutMs < 0 ? Clock::time_point::max()
                              : *timer.now + std::chrono::milliseconds(timeoutMs);
    return 0;
}

}  // namespace

// The multi handle keeps the connections of every exchange in one cache, so that the next
// exchange to the same server goes out on a connection already open. The loop waits for the
// sockets in a poller of its own and tells the library which of them are ready
// (curl_multi_socket_action), so that a turn costs in proportion to the sockets that moved, not
// to the exchanges under way; without a poller it falls back to the library's own wait, which
// goes over every exchange on each turn.
struct HttpExchanges::State {
    // The time of the current turn, read once when it starts and once after its wait.
    Clock::time_point now = Clock::now();
    SocketPoller poller;  // released after the multi handle, which tells it of its sockets
    LibraryTimer timer{&now};
    SocketWatch watch{&poller};
    bool ownPoller = false;  // the poller serves the library (it could be set up)
    MultiHandle multi;       // released before the rest: the exchanges' handles leave it first
    std::unordered_map<Id, std::unique_ptr<Exchange>> exchanges;
    std::vector<Ended> ended;  // since the last Run
    std::vector<SocketPoller::Event> events;
    Id nextId = 1;
    long cachedConnections = kMinCachedConnections;
    // No limit of an exchange under way runs out before this: the next sweep is due then. Bytes
    // that move only put the limits off, so it stays right until the sweep finds it again.
    Clock::time_point nearestDeadline = Clock::time_point::max();
    Clock::time_point lastSweep{};

    // Hands the exchange's end to the next Run and forgets the exchange.
    void Finish(Exchange& exchange, HttpResponse response) {
        const Id id = exchange.id;
        ended.push_back({id, std::move(response), now - exchange.started});
        exchanges.erase(id);
    }

    // Takes what the library did to the exchange out of it, after `result`: ends it, or sends
    // it on to where its reply redirects it.
    void Completed(Exchange& exchange, CURLcode result) {
        curl_multi_remove_handle(multi.get(), exchange.easy.get());
        HttpResponse response = HopResponse(exchange, result);
        if (response.complete && exchange.request.followRedirects &&
            exchange.redirects < kMaxRedirects) {
            const std::optional<Hop> next =
                Redirected(exchange.hop, exchange.transfer.status, exchange.transfer.location,
                           exchange.request, exchange.origin);
            if (next) {
                if (const char* why = RedirectRefusal(exchange.hop, *next, exchange.origin)) {
                    RefuseRedirect(response, next->url, why);
                } else {
                    exchange.hop = *next;
                    ++exchange.redirects;
                    if (PrepareHop(exchange, &now) &&
                        curl_multi_add_handle(multi.get(), exchange.easy.get()) == CURLM_OK) {
                        return;
                    }
                    // Past the first hop something was sent: the exchange is then cut short.
                    response = HttpResponse();
                    response.failure = HttpFailure::Broken;
                    response.detail = "The redirect could not be followed";
                }
            }
        }
        Finish(exchange, std::move(response));
    }

    // Takes the hops that the library ended.
    void TakeEnded() {
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The message goes with its handle's removal: what it says is taken first.
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            Completed(ExchangeOf(easy), result);
        }
    }

    // Lets the library do what it has to after the wait that filled `events` (none: only what
    // is due on time), and takes the hops that it ended.
    void Drive() {
        int running = 0;
        if (!ownPoller) {
            curl_multi_perform(multi.get(), &running);
        } else {
            for (const SocketPoller::Event& event : events) {
                int mask = 0;
                if (event.ready & SocketPoller::kReadable) mask |= CURL_CSELECT_IN;
                if (event.ready & SocketPoller::kWritable) mask |= CURL_CSELECT_OUT;
                if (event.ready & SocketPoller::kFailed) mask |= CURL_CSELECT_ERR;
                curl_multi_socket_action(multi.get(), event.socket, mask, &running);
            }
            events.clear();
            if (timer.due <= now) {
                timer.due = Clock::time_point::max();
                curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
            }
        }
        TakeEnded();
    }

    // Ends the exchanges whose time is up: in all, or without a byte moving. Looks at every
    // exchange, so only once a limit may have run out, and at most every kSweepGap.
    void SweepIfDue() {
        if (now < nearestDeadline || now < lastSweep + kSweepGap) return;
        lastSweep = now;
        nearestDeadline = Clock::time_point::max();
        std::vector<Exchange*> over;
        for (const auto& [id, exchange] : exchanges) {
            Transfer& transfer = exchange->transfer;
            const HttpLimits& limits = exchange->limits;
            if (limits.total > std::chrono::milliseconds::zero()) {
                const Clock::time_point end = exchange->started + limits.total;
                if (now >= end) {
                    transfer.abandoned = Abandoned::OverTime;
                    over.push_back(exchange.get());
                    continue;
                }
                nearestDeadline = std::min(nearestDeadline, end);
            }
            if (limits.stall > std::chrono::milliseconds::zero()) {
                NoteConnection(transfer, now);
                // A connection still opening starts its stall clock no sooner than now.
                const Clock::time_point end =
                    (transfer.connected ? transfer.lastActivity : now) + limits.stall;
                if (now > end) {
                    transfer.abandoned = Abandoned::Stalled;
                    over.push_back(exchange.get());
                    continue;
                }
                nearestDeadline = std::min(nearestDeadline, end);
            }
        }
        for (Exchange* exchange : over) {
            curl_multi_remove_handle(multi.get(), exchange->easy.get());
            Finish(*exchange, HopResponse(*exchange, CURLE_ABORTED_BY_CALLBACK));
        }
    }

    // How long a Run may wait for the sockets: `wait`, but not past the next sweep that is due
    // nor, with the poller, past the library's timer.
    std::chrono::milliseconds WaitFor(std::chrono::milliseconds wait) const {
        Clock::duration left = wait;
        if (nearestDeadline != Clock::time_point::max()) {
            left = std::min(left, std::max(nearestDeadline, lastSweep + kSweepGap) - now);
        }
        if (ownPoller && timer.due != Clock::time_point::max())
            left = std::min(left, timer.due - now);
        return std::chrono::ceil<std::chrono::milliseconds>(
            std::max(left, Clock::duration::zero()));
    }

    void WaitForSockets(std::chrono::milliseconds wait) {
        const std::chrono::milliseconds left = WaitFor(wait);
        if (ownPoller) {
            poller.Wait(left, events);
        } else {
            const auto ms = std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX);
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(ms), nullptr);
        }
    }
};

HttpExchanges::HttpExchanges() : state_(std::make_unique<State>()) {
    Runtime();  // the library's global initialisation comes first
    State& state = *state_;
    state.multi.reset(curl_multi_init());
    if (!state.multi) return;
    CURLM* multi = state.multi.get();
    state.watch.multi = multi;
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMinCachedConnections);
    state.ownPoller = state.poller.Valid() &&
                      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &OnSocket) == CURLM_OK &&
                      curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &state.watch) == CURLM_OK &&
                      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &OnTimer) == CURLM_OK &&
                      curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &state.timer) == CURLM_OK;
    if (!state.ownPoller) {
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
    }
}

HttpExchanges::~HttpExchanges() {
    for (const auto& [id, exchange] : state_->exchanges) {
        curl_multi_remove_handle(state_->multi.get(), exchange->easy.get());
    }
}

HttpExchanges::Id HttpExchanges::Start(const HttpRequest& request, Bytes body,
                                       const HttpLimits& limits) {
    State& state = *state_;
    if (!state.multi) return 0;
    // The exchange's clocks start now: its connection opens no sooner, nor its stall clock.
    state.now = Clock::now();
    auto exchange = std::make_unique<Exchange>();
    exchange->request = request;
    exchange->request.cancel = nullptr;
    exchange->request.cancelWakes = false;
    exchange->body = std::move(body);
    exchange->request.body = exchange->body;
    exchange->limits = limits;
    exchange->hop = FirstHop(request);
    exchange->origin = exchange->hop.origin;
    if (!SetUpTransfer(*exchange) || !PrepareHop(*exchange, &state.now)) return 0;
    const Id id = state.nextId++;
    exchange->id = id;
    exchange->started = state.now;
    CURL* easy = exchange->easy.get();
    state.exchanges.emplace(id, std::move(exchange));
    if (curl_multi_add_handle(state.multi.get(), easy) != CURLM_OK) {
        state.exchanges.erase(id);
        return 0;
    }
    // Enough connections stay cached for every exchange under way to find its own again.
    if (state.exchanges.size() > static_cast<std::size_t>(state.cachedConnections)) {
        state.cachedConnections = static_cast<long>(state.exchanges.size());
        curl_multi_setopt(state.multi.get(), CURLMOPT_MAXCONNECTS, state.cachedConnections);
    }
    for (const std::chrono::milliseconds limit : {limits.stall, limits.total}) {
        if (limit > std::chrono::milliseconds::zero()) {
            state.nearestDeadline = std::min(state.nearestDeadline, state.now + limit);
        }
    }
    return id;
}

void HttpExchanges::Abort(Id id) {
    State& state = *state_;
    const auto found = state.exchanges.find(id);
    if (found == state.exchanges.end()) return;
    Exchange& exchange = *found->second;
    curl_multi_remove_handle(state.multi.get(), exchange.easy.get());
    exchange.transfer.abandoned = Abandoned::Cancelled;
    state.Finish(exchange, HopResponse(exchange, CURLE_ABORTED_BY_CALLBACK));
}

std::vector<HttpExchanges::Ended> HttpExchanges::Run(std::chrono::milliseconds wait) {
    State& state = *state_;
    if (state.multi) {
        state.now = Clock::now();
        state.Drive();
        state.SweepIfDue();
        if (state.ended.empty() && wait > std::chrono::milliseconds::zero()) {
            state.WaitForSockets(wait);
            state.now = Clock::now();
            state.Drive();
            state.SweepIfDue();
        }
    }
    return std::exchange(state.ended, {});
}

void HttpExchanges::Wake() {
    State& state = *state_;
    if (state.ownPoller) {
        state.poller.Wake();
    } else if (state.multi) {
        curl_multi_wakeup(state.multi.get());
    }
}

std::size_t HttpExchanges::Count() const { return state_->exchanges.size(); }

// Declared with the settings of every exchange (http_client.h); the store is the library's.
void ClearHttpCookies() {
    CurlRuntime& runtime = Runtime();
    EasyHandle easy(curl_easy_init());
    if (!easy || runtime.Share() == nullptr) return;
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, runtime.Share());
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}
