// HTTPS GET over libcurl: the free functions use an easy handle per call, so each of their requests has
// its own connection; a session keeps one easy handle, whose connection cache holds its connections open.
#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/proxy.h"

namespace vtl::platform {
namespace {

// Redirects are followed, but a loop or a long chain fails the request.
constexpr long MAX_REDIRECTS = 10;
// Larger receive blocks than curl's 16 KiB default keep bulk downloads cheap.
constexpr long RECEIVE_BLOCK = 256 * 1024;

// libcurl's global set-up is not thread-safe, so it runs once, whichever thread asks first.
void _init_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("cannot initialise libcurl");
    });
}

// Servers speaking HTTP/2 send no reason phrase; these stand in for the common ones.
std::string_view _standard_reason(long code) {
    struct Reason {
        long code;
        std::string_view text;
    };
    static constexpr Reason REASONS[] = {
        {400, "Bad Request"},         {401, "Unauthorized"},          {403, "Forbidden"},
        {404, "Not Found"},           {408, "Request Timeout"},       {410, "Gone"},
        {429, "Too Many Requests"},   {500, "Internal Server Error"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    for (const Reason& r : REASONS)
        if (r.code == code) return r.text;
    return "";
}

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    const std::function<void(std::optional<std::uint64_t>)>* on_length = nullptr;
    const std::function<void(std::string_view)>* on_block = nullptr;
    std::string reason;  // reason phrase of the latest status line
    bool started = false;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    std::chrono::seconds timeout{};
    const CancelFlag* cancel = nullptr;
    curl_off_t last_count = -1;  // bytes moved when the progress callback last saw progress
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    std::string idle_error;         // set when nothing arrived for the whole time-out
    std::string status_error;       // set when the final answer is not a 2xx status
    long status = 0;                // that answer's status
    std::exception_ptr sink_error;  // a callback's own exception, passed on after curl returns
};

long _status(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string _status_text(long code, const std::string& reason) {
    std::string text = std::to_string(code);
    const std::string_view words = reason.empty() ? _standard_reason(code) : std::string_view(reason);
    if (!words.empty()) text.append(" ").append(words);
    return text;
}

// Runs once the headers of the final answer are in: refuses an error status, announces the length.
bool _start(Transfer& t) {
    t.started = true;
    const long code = _status(t.curl);
    if (code < 200 || code > 299) {
        t.status_error = _status_text(code, t.reason);
        t.status = code;
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) t.announced = static_cast<std::uint64_t>(length);
    if (*t.on_length) (*t.on_length)(t.announced);
    return true;
}

size_t _on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Every answer in a redirect chain starts with a status line: "HTTP/1.1 404 Not Found".
    if (line.substr(0, 5) == "HTTP/") {
        t.reason.clear();
        const auto code_at = line.find(' ');
        const auto reason_at = code_at == line.npos ? line.npos : line.find(' ', code_at + 1);
        if (reason_at != line.npos) {
            line.remove_prefix(reason_at + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
            t.reason = line;
        }
    }
    return size * count;
}

size_t _on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        if (!t.started && !_start(t)) return CURL_WRITEFUNC_ERROR;
        t.received += bytes;
        (*t.on_block)(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        t.sink_error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// curl's own low-speed check averages over several seconds, so a burst followed by silence would
// run past the time-out; this counts the silence itself. curl calls it about once a second even when
// nothing arrives, so a cancel is seen as soon, whether the transfer moves or waits.
int _on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancel && t.cancel->is_set()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (down + up != t.last_count) {
        t.last_count = down + up;
        t.last_progress = now;
    } else if (now - t.last_progress >= t.timeout) {
        t.idle_error = "no data arrived for " + std::to_string(t.timeout.count()) + " seconds";
        return 1;
    }
    return 0;
}

// The certificates a connection trusts, read once per process rather than for every connection
// (OpenSSL 3 takes some 20 ms to read the system's bundle, and an install opens nine connections at
// once): the system's store that curl was built to use, plus the certificates of the request's PEM
// file, which extends the trusted set instead of replacing it. A store is kept per PEM file as it
// stands on the disk, so a file that changes is read again. Null when the file holds no certificate.
X509_STORE* _trust_store(const std::filesystem::path& ca_file) {
    using Key = std::tuple<std::string, std::uintmax_t, std::filesystem::file_time_type>;
    static std::mutex mutex;
    static auto& stores = *new std::map<Key, X509_STORE*>();  // for the life of the process
    Key key{ca_file.string(), 0, {}};
    if (!ca_file.empty()) {
        std::error_code error;
        std::get<1>(key) = std::filesystem::file_size(ca_file, error);
        std::get<2>(key) = std::filesystem::last_write_time(ca_file, error);
    }
    std::scoped_lock lock(mutex);
    if (const auto found = stores.find(key); found != stores.end()) return found->second;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!store) return nullptr;
    // As curl sets up its own store: an anchor may be an intermediate certificate.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // The connection's own handle no longer names them (see _configure): a fresh one does.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> fresh(curl_easy_init(), curl_easy_cleanup);
    const char* bundle = nullptr;
    const char* folder = nullptr;
    if (fresh) {
        curl_easy_getinfo(fresh.get(), CURLINFO_CAINFO, &bundle);
        curl_easy_getinfo(fresh.get(), CURLINFO_CAPATH, &folder);
    }
    if (bundle) X509_STORE_load_file(store.get(), bundle);  // a missing bundle leaves the folder
    if (folder) X509_STORE_load_path(store.get(), folder);
    ERR_clear_error();
    if (!ca_file.empty()) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ca_file.c_str(), "r"), BIO_free);
        if (!bio) return nullptr;
        int added = 0;
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store.get(), cert) == 1) ++added;
            X509_free(cert);
        }
        ERR_clear_error();
        if (added == 0) return nullptr;
    }
    // OpenSSL works out each certificate's extensions on first use and keeps them; done here, before
    // the store is shared, the connections' threads only ever read them.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            X509_check_purpose(cert, -1, 0);
    return stores.emplace(key, store.release()).first->second;
}

// Gives the connection the trust store of its request; curl itself loads none (see _configure).
CURLcode _use_trust_store(CURL*, void* ssl_ctx, void* user) {
    const auto& ca_file = *static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = _trust_store(ca_file);
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

template <class T>
void _set(CURL* curl, CURLoption option, T value) {
    if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK)
        throw HttpError(std::string("cannot set up the request: ") + curl_easy_strerror(rc));
}

// What went wrong in words a player understands where curl's own would name its options; the
// Windows build says the same.
std::string _curl_error_text(CURLcode rc, const char* detail) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:  // Only a redirect can get here: we start https:// only.
            return "the server redirected to an insecure address (not https); refused";
        case CURLE_TOO_MANY_REDIRECTS:
            return "the server redirected more than " + std::to_string(MAX_REDIRECTS) + " times; refused";
        default:
            return detail[0] ? detail : curl_easy_strerror(rc);
    }
}

// True when a request through a proxy failed at the proxy: it could not be resolved or reached (every
// connection goes to the proxy first), or it would not open the tunnel to the server.
bool _proxy_failed(CURL* curl, CURLcode rc) {
    long connect_code = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code != 0 && (connect_code < 200 || connect_code > 299)) return true;
    return rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT || rc == CURLE_PROXY;
}

// `keep`: the connection may be taken from the handle's cache and is left there afterwards.
void _configure(CURL* curl, const HttpRequest& request, Transfer& t, char* error_text, bool keep) {
    const long seconds = static_cast<long>(t.timeout.count());
    _set(curl, CURLOPT_URL, request.url.c_str());
    _set(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    _set(curl, CURLOPT_ERRORBUFFER, error_text);
    // Only HTTPS, also after a redirect: a download never falls back to plain text.
    _set(curl, CURLOPT_PROTOCOLS_STR, "https");
    _set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    _set(curl, CURLOPT_FOLLOWLOCATION, 1L);
    _set(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    _set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    _set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    _set(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    _set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    _set(curl, CURLOPT_SSL_CTX_FUNCTION, _use_trust_store);
    _set(curl, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&request.ca_file));
    // The time-out bounds the connection set-up and every stretch without a single byte arriving.
    _set(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    _set(curl, CURLOPT_NOPROGRESS, 0L);
    _set(curl, CURLOPT_XFERINFOFUNCTION, _on_progress);
    _set(curl, CURLOPT_XFERINFODATA, &t);
    // Without `keep`, our own connection, closed afterwards. HTTP/1.1 as the Windows client speaks by
    // default.
    _set(curl, CURLOPT_FRESH_CONNECT, keep ? 0L : 1L);
    _set(curl, CURLOPT_FORBID_REUSE, keep ? 0L : 1L);
    _set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    _set(curl, CURLOPT_BUFFERSIZE, RECEIVE_BLOCK);
    // Worker threads must not receive signals from name resolution time-outs.
    _set(curl, CURLOPT_NOSIGNAL, 1L);
    _set(curl, CURLOPT_HEADERFUNCTION, _on_header);
    _set(curl, CURLOPT_HEADERDATA, &t);
    _set(curl, CURLOPT_WRITEFUNCTION, _on_body);
    _set(curl, CURLOPT_WRITEDATA, &t);
    // A proxy of the request's own is used for every host, whatever no_proxy says; without one, curl
    // follows the environment's https_proxy, all_proxy and no_proxy. A SOCKS5 proxy resolves the names.
    if (!request.proxy.empty()) {
        const std::string proxy =
            request.proxy.rfind("socks5://", 0) == 0
                ? "socks5h://" + request.proxy.substr(std::string_view("socks5://").size())
                : request.proxy;
        _set(curl, CURLOPT_PROXY, proxy.c_str());
        _set(curl, CURLOPT_NOPROXY, "");
    }
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlHandle _new_handle() {
    _init_curl();
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw HttpError("cannot start a request");
    return curl;
}

// One request on `curl`, whose options are all set here; see _configure for `keep`.
void _perform(CURL* curl, const HttpRequest& request, bool keep,
              const std::function<void(std::optional<std::uint64_t> length)>& on_length,
              const std::function<void(std::string_view block)>& on_block) {
    if (request.url.rfind("https://", 0) != 0) throw HttpError("only https:// addresses are fetched");
    if (request.cancel) request.cancel->check();
    Transfer t;
    t.curl = curl;
    t.on_length = &on_length;
    t.on_block = &on_block;
    t.timeout = std::max(request.timeout, std::chrono::seconds(1));  // curl reads 0 as "no limit"
    t.cancel = request.cancel;
    char error_text[CURL_ERROR_SIZE] = {};
    _configure(curl, request, t, error_text, keep);

    const CURLcode rc = curl_easy_perform(curl);
    if (t.sink_error) std::rethrow_exception(t.sink_error);
    if (request.cancel) request.cancel->check();
    if (!t.status_error.empty()) throw HttpError(t.status_error, static_cast<int>(t.status));
    if (!t.idle_error.empty()) throw HttpError(t.idle_error);
    if (rc != CURLE_OK) {
        if (!request.proxy.empty() && _proxy_failed(curl, rc))
            throw HttpError("the proxy " + proxy_host_port(request.proxy) + " did not pass the request on (" +
                                _curl_error_text(rc, error_text) + ")",
                            0, proxy_host_port(request.proxy));
        throw HttpError(_curl_error_text(rc, error_text));
    }
    // An empty body never reaches the body callback; its status and length are checked here.
    if (!t.started && !_start(t)) throw HttpError(t.status_error, static_cast<int>(t.status));
    if (t.announced && t.received != *t.announced)
        throw HttpError("the answer ended after " + std::to_string(t.received) + " of " +
                        std::to_string(*t.announced) + " bytes");
}

}  // namespace

bool socks_proxy_supported() noexcept { return true; }

void http_get_blocks(const HttpRequest& request,
                     const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                     const std::function<void(std::string_view block)>& on_block) {
    const CurlHandle curl = _new_handle();
    _perform(curl.get(), request, false, on_length, on_block);
}

// The easy handle outlives its requests, and with it curl's cache of open connections and TLS sessions.
struct HttpSession::State {
    CurlHandle curl{nullptr, curl_easy_cleanup};
};

HttpSession::HttpSession() : m_state(std::make_unique<State>()) {}
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

void HttpSession::get_blocks(const HttpRequest& request,
                             const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                             const std::function<void(std::string_view block)>& on_block) {
    if (!m_state->curl)
        m_state->curl = _new_handle();
    else
        curl_easy_reset(m_state->curl.get());  // Options go; open connections and TLS sessions stay.
    _perform(m_state->curl.get(), request, true, on_length, on_block);
}

std::string http_get(const HttpRequest& request) {
    // A hostile length must not make us reserve gigabytes; chunks are far below this.
    constexpr std::uint64_t RESERVE_CEILING = 64ull << 20;
    std::string body;
    http_get_blocks(
        request,
        [&](std::optional<std::uint64_t> length) {
            if (length) body.reserve(static_cast<size_t>(std::min(*length, RESERVE_CEILING)));
        },
        [&](std::string_view block) { body.append(block); });
    return body;
}

}  // namespace vtl::platform
