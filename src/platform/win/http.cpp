// HTTPS GET over WinHTTP: the system's proxy settings (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) or the
// request's own http:// proxy (a named proxy, which WinHTTP tunnels through with CONNECT), the
// system's certificate store, redirects followed but never down to http://. The free functions open
// a WinHTTP session per call, so each of their requests has its own connection; an HttpSession keeps
// its session and connect handles, whose connections WinHTTP keeps open between requests. Time-outs
// are set on each request and also enforced here (see Waiter), because some WinHTTP implementations
// ignore them; a set cancel flag ends a wait for the server the same way. Extra trust anchors
// (ca_file) are checked by building the server's chain with them added, after WinHTTP's own checks of
// name and dates, before any of the answer is used. (WinHTTP cannot be stopped between the handshake and the
// sending of the request, so the request itself does reach a server that is then refused.)
#include "platform/http.h"

#include "platform/fs.h"
#include "platform/proxy.h"
#include "platform/win/text.h"

#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vtl::platform {
namespace {

class Internet {
public:
    explicit Internet(HINTERNET h) : m_h(h) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() { close(); }
    HINTERNET get() const { return m_h; }
    void close() {
        if (HINTERNET h = std::exchange(m_h, nullptr)) ::WinHttpCloseHandle(h);
    }

private:
    HINTERNET m_h;
};

std::string _error_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "the server did not answer in time";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "cannot connect to the server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name could not be resolved";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate could not be verified";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "the secure channel could not be set up (certificate not trusted?)";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "a redirect left https://";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "the server did not answer in time";
        default:
            break;
    }
    return "the request failed (WinHTTP error " + std::to_string(code) + ")";
}

[[noreturn]] void _fail(DWORD code) { throw HttpError(_error_text(code)); }

// True for a failure of sending a request that, through a named proxy, is the proxy's: every
// connection goes to the proxy, which resolves the server's name and opens the tunnel itself. WinHTTP
// tells no tunnel refused apart (Wine: a secure channel that cannot be set up), and a channel that fails
// through a proxy is most often the proxy's own doing too (one that reads the traffic).
bool _proxy_code(DWORD code) {
    return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
           code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == ERROR_WINHTTP_CONNECTION_ERROR ||
           code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
}

// Makes a request's waits for the server (sending, receiving the headers, each read) on a thread of its
// own, while the request's thread times them and watches the cancel flag. Only the waits for the server
// are timed, so our own work in between (hashing, disk writes, a slow disk) is never taken for server
// silence. When the time-out passes or the flag is set during a wait, the request's thread stops
// waiting and closes the request handle: on Windows that ends the call; Wine's WinHTTP lets a closed
// request's read run on to its own time-out, and the waiting thread, which owns what the call uses,
// then ends by itself. Either way the request's thread is free within a fraction of a second and never
// touches the handle again. Used from the request's thread only; the waiting thread is its own.
class Waiter {
public:
    enum class Call { Send, Receive, Read };

    /// `proxy`: host:port of the request's named proxy, whose failures are told as its own; empty: none.
    Waiter(HINTERNET request, std::chrono::seconds limit, const CancelFlag* cancel, std::string proxy)
        : m_shared(std::make_shared<Shared>()), m_limit(limit), m_cancel(cancel), m_proxy(std::move(proxy)) {
        m_shared->request = request;
        m_thread = std::thread([shared = m_shared] { _serve(*shared); });
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    /// Closes the request handle unless an abandoned wait has closed it already.
    ~Waiter() {
        if (!m_thread.joinable()) return;  // abandoned: the handle is closed
        {
            std::scoped_lock lock(m_shared->mutex);
            m_shared->stopping = true;
        }
        m_shared->wake.notify_all();
        m_thread.join();
        ::WinHttpCloseHandle(m_shared->request);
    }

    /// One wait for the server. Throws Cancelled or HttpError (the time-out, or the call's own failure).
    void wait(Call call) {
        std::unique_lock lock(m_shared->mutex);
        m_shared->call = call;
        m_shared->pending = true;
        m_shared->done = false;
        m_shared->wake.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + m_limit;
        while (!m_shared->done) {
            const auto now = std::chrono::steady_clock::now();
            const bool cancelled = m_cancel && m_cancel->is_set();
            if (cancelled || now >= deadline) {
                abandon(lock);
                if (cancelled) throw Cancelled();
                throw HttpError("the server did not answer in time");
            }
            m_shared->wake.wait_until(lock, m_cancel ? std::min(deadline, now + CANCEL_POLL) : deadline);
        }
        if (m_shared->ok) return;
        if (!m_proxy.empty() && call == Call::Send && _proxy_code(m_shared->code))
            throw HttpError(
                "the proxy " + m_proxy + " did not pass the request on (" + _error_text(m_shared->code) + ")",
                0, m_proxy);
        _fail(m_shared->code);
    }

    /// The bytes of the last read.
    std::string_view block() const { return {m_shared->buffer.data(), m_shared->read}; }

private:
    // How often a wait looks at the cancel flag.
    static constexpr std::chrono::milliseconds CANCEL_POLL{200};

    struct Shared {
        std::mutex mutex;  // guards every member but `request` and `buffer`
        std::condition_variable wake;
        HINTERNET request = nullptr;
        // Written by the waiting thread during a read, read by the request's thread between waits.
        std::vector<char> buffer = std::vector<char>(1 << 16);
        Call call = Call::Send;
        bool pending = false;    // a call is asked for and not started
        bool running = false;    // the waiting thread is in a call
        bool done = false;       // the call asked for has ended: ok, code and read hold its outcome
        bool stopping = false;   // the request has ended normally
        bool abandoned = false;  // the request's thread has left; the handle is closed or to close
        bool closed = false;     // the request handle has been closed
        BOOL ok = FALSE;
        DWORD code = 0;
        DWORD read = 0;
    };

    static void _serve(Shared& s) {
        std::unique_lock lock(s.mutex);
        for (;;) {
            s.wake.wait(lock, [&] { return s.pending || s.stopping || s.abandoned; });
            if (s.abandoned) {
                // Abandoned before the call started: nobody else closes the handle.
                if (!s.closed) ::WinHttpCloseHandle(s.request);
                s.closed = true;
                return;
            }
            if (s.stopping) return;
            s.pending = false;
            s.running = true;
            const Call call = s.call;
            lock.unlock();
            BOOL ok = FALSE;
            DWORD read = 0;
            switch (call) {
                case Call::Send:
                    ok = ::WinHttpSendRequest(s.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
                    break;
                case Call::Receive:
                    ok = ::WinHttpReceiveResponse(s.request, nullptr);
                    break;
                case Call::Read:
                    ok = ::WinHttpReadData(s.request, s.buffer.data(), static_cast<DWORD>(s.buffer.size()),
                                           &read);
                    break;
            }
            const DWORD code = ::GetLastError();
            lock.lock();
            s.running = false;
            if (s.abandoned) return;  // The handle was closed during the call.
            s.ok = ok;
            s.code = code;
            s.read = ok ? read : 0;
            s.done = true;
            s.wake.notify_all();
        }
    }

    // Leaves the current wait for good: the handle is closed here when a call is under way, otherwise
    // by the waiting thread; that thread then ends on its own.
    void abandon(std::unique_lock<std::mutex>& lock) {
        m_shared->abandoned = true;
        const bool close_here = m_shared->running;
        if (close_here) m_shared->closed = true;
        lock.unlock();
        m_shared->wake.notify_all();
        if (close_here) ::WinHttpCloseHandle(m_shared->request);
        m_thread.detach();
    }

    std::shared_ptr<Shared> m_shared;
    std::chrono::seconds m_limit;
    const CancelFlag* m_cancel;
    std::string m_proxy;
    std::thread m_thread;
};

// The certificates of a PEM file, in a memory store.
HCERTSTORE _pem_store(const std::filesystem::path& file) {
    const std::string pem = read_file(file);
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) throw HttpError("the CA file could not be read");
    for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos;) {
        const std::size_t end = pem.find("-----END CERTIFICATE-----", at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + 25 - at);
        DWORD der_size = 0;
        ::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                               nullptr, &der_size, nullptr, nullptr);
        std::vector<BYTE> der(der_size);
        if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                   der.data(), &der_size, nullptr, nullptr))
            ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), der_size,
                                               CERT_STORE_ADD_ALWAYS, nullptr);
        at = end;
    }
    return store;
}

// True when `store` holds exactly this certificate, byte for byte.
bool _holds(HCERTSTORE store, PCCERT_CONTEXT cert) {
    for (PCCERT_CONTEXT c = nullptr; (c = ::CertEnumCertificatesInStore(store, c)) != nullptr;) {
        if (c->cbCertEncoded == cert->cbCertEncoded &&
            std::memcmp(c->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0) {
            ::CertFreeCertificateContext(c);
            return true;
        }
    }
    return false;
}

// Verifies the server's chain with the PEM file's certificates as extra trust anchors. The chain is
// built by the system's engine with the file's certificates at hand: it ends either in a root the
// system trusts, or in one of the file's certificates, which the engine calls an untrusted root and
// which is accepted here when it is byte for byte one of the file's. Any other fault of the chain
// (dates, signatures, usage, a missing link) refuses it. (An engine whose only roots are the file's,
// hExclusiveRoot, would be shorter, but needs Windows 7 and is refused by Wine 8.)
void _check_extra_roots(HINTERNET request, const std::filesystem::path& ca_file, const std::wstring& host) {
    HCERTSTORE roots = _pem_store(ca_file);
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) {
        ::CertCloseStore(roots, 0);
        throw HttpError("the server's certificate could not be read");
    }
    // The file's certificates beside the ones the server sent along with its own.
    HCERTSTORE known = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (known) {
        ::CertAddStoreToCollection(known, roots, 0, 0);
        ::CertAddStoreToCollection(known, server->hCertStore, 0, 0);
    }
    bool trusted = false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (known && ::CertGetCertificateChain(nullptr, server, nullptr, known, &para, 0, nullptr, &chain)) {
        const DWORD errors = chain->TrustStatus.dwErrorStatus;
        const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
        const bool file_root = errors == CERT_TRUST_IS_UNTRUSTED_ROOT && simple && simple->cElement > 0 &&
                               _holds(roots, simple->rgpElement[simple->cElement - 1]->pCertContext);
        if (errors == CERT_TRUST_NO_ERROR || file_root) {
            // The name, the usage and the dates, as for any server; the root has been settled above.
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
            ssl.cbSize = sizeof ssl;
            ssl.dwAuthType = AUTHTYPE_SERVER;
            ssl.fdwChecks = file_root ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
            ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
            CERT_CHAIN_POLICY_PARA policy{};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS status{};
            status.cbSize = sizeof status;
            trusted = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                      status.dwError == 0;
        }
        ::CertFreeCertificateChain(chain);
    }
    if (known) ::CertCloseStore(known, 0);
    ::CertCloseStore(roots, 0);
    ::CertFreeCertificateContext(server);
    if (!trusted) throw HttpError("the server's certificate could not be verified");
}

DWORD _status(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        _fail(::GetLastError());
    return status;
}

std::string _reason(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                               &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return win::narrow(text);
}

std::optional<std::uint64_t> _length(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                               &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c < L'0' || *c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return value;
}

// Redirects are followed here rather than by WinHTTP, which reports an insecure target and an
// endless chain with one error code: so each is told in its own words, as on Linux.
constexpr int MAX_REDIRECTS = 10;

bool _is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::wstring> _location(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (size == 0 || !::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                            text.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return text;
}

// A redirect's Location made absolute against the address it came from: a full address as it is, "//host"
// with the scheme, "/path" on the same host and port, anything else beside the current path.
std::wstring _resolve(const std::wstring& location, const std::wstring& host, INTERNET_PORT port,
                      const std::wstring& path) {
    if (location.find(L"://") != std::wstring::npos) return location;
    if (location.rfind(L"//", 0) == 0) return L"https:" + location;
    std::wstring origin = L"https://" + host;
    if (port != INTERNET_DEFAULT_HTTPS_PORT) origin += L":" + std::to_wstring(port);
    if (location.rfind(L"/", 0) == 0) return origin + location;
    const std::wstring::size_type query = path.find(L'?');
    const std::wstring bare = path.substr(0, query);
    return origin + bare.substr(0, bare.rfind(L'/') + 1) + location;
}

bool _starts_https(const std::wstring& url) {
    if (url.size() < 8) return false;
    std::wstring scheme = url.substr(0, 8);
    for (wchar_t& c : scheme)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return scheme == L"https://";
}

// The handles requests are made on: one session handle and one connect handle per host and port, kept
// until the owner ends. WinHTTP keeps the connections of a session open between its requests, so the
// requests made on one Handles share them. A session serves one user agent and one set of extra
// trust anchors: a request with others gets a new session (and new connections), so a connection
// whose server was accepted through a CA file is never reused by a request without it.
struct Handles {
    // False for a one-off request: its connection is closed after it rather than left for the next
    // request, because Wine keeps the connections of all its sessions in one pool.
    bool keep = true;
    std::unique_ptr<Internet> session;  // null until the first request
    std::string agent;
    std::filesystem::path ca_file;
    std::string proxy;
    // Declared after the session, so they are closed before it.
    std::map<std::pair<std::wstring, INTERNET_PORT>, std::unique_ptr<Internet>> connects;
};

HINTERNET _connect(Handles& handles, const HttpRequest& request, const std::wstring& host,
                   INTERNET_PORT port) {
    if (handles.session && (handles.agent != request.user_agent || handles.ca_file != request.ca_file ||
                            handles.proxy != request.proxy)) {
        handles.connects.clear();
        handles.session.reset();
    }
    if (!handles.session) {
        const std::wstring agent = win::widen(request.user_agent);
        HINTERNET opened = nullptr;
        if (!request.proxy.empty()) {
            // Every host through the proxy: no bypass list, not even for local names.
            if (request.proxy.rfind("http://", 0) != 0)
                throw HttpError("WinHTTP cannot go through a proxy of this kind: " + request.proxy);
            const std::wstring proxy = win::widen(proxy_host_port(request.proxy));
            opened = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                   WINHTTP_NO_PROXY_BYPASS, 0);
            if (!opened) _fail(::GetLastError());
        }
        if (!opened)
            opened = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
        // Systems before Windows 8.1 lack the automatic proxy type; the default one reads the settings.
        if (!opened)
            opened = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
        if (!opened) _fail(::GetLastError());
        handles.session = std::make_unique<Internet>(opened);
        handles.agent = request.user_agent;
        handles.ca_file = request.ca_file;
        handles.proxy = request.proxy;
        DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(opened, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    }
    std::unique_ptr<Internet>& connect = handles.connects[{host, port}];
    if (!connect) {
        HINTERNET opened = ::WinHttpConnect(handles.session->get(), host.c_str(), port, 0);
        if (!opened) {
            const DWORD code = ::GetLastError();
            handles.connects.erase({host, port});
            _fail(code);
        }
        connect = std::make_unique<Internet>(opened);
    }
    return connect->get();
}

// One request of a chain: the body is handed over and nothing is answered, or, for a redirect, the
// absolute address it points to is answered and nothing is handed over.
std::optional<std::wstring> _get_once(
    Handles& handles, const std::wstring& url, const HttpRequest& request,
    const std::function<void(std::optional<std::uint64_t> length)>& on_length,
    const std::function<void(std::string_view block)>& on_block) {
    std::optional<std::wstring> redirect;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
        throw HttpError("not a valid address: " + win::narrow(url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    const auto limit = std::max(request.timeout, std::chrono::seconds(1));
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    const CancelFlag* cancel = request.cancel;
    const HINTERNET connection = _connect(handles, request, host, parts.nPort);
    const HINTERNET request_handle =
        ::WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request_handle) _fail(::GetLastError());
    ::WinHttpSetTimeouts(request_handle, ms, ms, ms, ms);
    if (!handles.keep) {
        DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
        ::WinHttpSetOption(request_handle, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    }
    if (!request.ca_file.empty()) {
        // The extra authority is not in the system's store: WinHTTP may pass an unknown root, and the
        // chain is then checked against the file below before any of the answer is used.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        ::WinHttpSetOption(request_handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    // Owns the request handle from here on, and closes it: a request whose answer was read to the end
    // hands its connection back to the session.
    Waiter waiter(request_handle, limit, cancel, request.proxy.empty() ? "" : proxy_host_port(request.proxy));
    waiter.wait(Waiter::Call::Send);
    waiter.wait(Waiter::Call::Receive);
    if (!request.ca_file.empty()) _check_extra_roots(request_handle, request.ca_file, host);
    const DWORD status = _status(request_handle);
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && !request.proxy.empty())
        throw HttpError("the proxy " + proxy_host_port(request.proxy) + " asks for a name and password", 0,
                        proxy_host_port(request.proxy));
    if (_is_redirect(status)) redirect = _location(request_handle);
    if (redirect) {
        *redirect = _resolve(*redirect, host, parts.nPort, path);
    } else if (status < 200 || status > 299) {
        const std::string reason = _reason(request_handle);
        throw HttpError(std::to_string(status) + (reason.empty() ? "" : " " + reason),
                        static_cast<int>(status));
    }
    if (!redirect) {
        const std::optional<std::uint64_t> length = _length(request_handle);
        if (on_length) on_length(length);
        std::uint64_t received = 0;
        for (;;) {
            if (cancel) cancel->check();
            waiter.wait(Waiter::Call::Read);
            const std::string_view block = waiter.block();
            if (block.empty()) break;
            received += block.size();
            on_block(block);
        }
        if (length && received != *length)
            throw HttpError("the answer ended after " + std::to_string(received) + " of " +
                            std::to_string(*length) + " bytes");
    }
    return redirect;
}

// A request and its redirects, on `handles`.
void _get(Handles& handles, const HttpRequest& request,
          const std::function<void(std::optional<std::uint64_t> length)>& on_length,
          const std::function<void(std::string_view block)>& on_block) {
    if (request.url.rfind("https://", 0) != 0) throw HttpError("only https:// addresses are fetched");
    if (request.cancel) request.cancel->check();
    std::wstring url = win::widen(request.url);
    for (int followed = 0;; ++followed) {
        const std::optional<std::wstring> next = _get_once(handles, url, request, on_length, on_block);
        if (request.cancel) request.cancel->check();
        if (!next) return;
        if (!_starts_https(*next))
            throw HttpError("the server redirected to an insecure address (not https); refused");
        if (followed == MAX_REDIRECTS)
            throw HttpError("the server redirected more than " + std::to_string(MAX_REDIRECTS) +
                            " times; refused");
        url = *next;
    }
}

}  // namespace

bool socks_proxy_supported() noexcept { return false; }

void http_get_blocks(const HttpRequest& request,
                     const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                     const std::function<void(std::string_view block)>& on_block) {
    Handles handles;  // This request's own session and connection, closed when it returns.
    handles.keep = false;
    _get(handles, request, on_length, on_block);
}

std::string http_get(const HttpRequest& request) {
    std::string body;
    http_get_blocks(
        request,
        [&](std::optional<std::uint64_t> length) {
            if (length && *length < (std::uint64_t(1) << 31)) body.reserve(static_cast<std::size_t>(*length));
        },
        [&](std::string_view block) { body.append(block); });
    return body;
}

// The handles outlive the session's requests, and with them WinHTTP's open connections.
struct HttpSession::State {
    Handles handles;
};

HttpSession::HttpSession() : m_state(std::make_unique<State>()) {}
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

void HttpSession::get_blocks(const HttpRequest& request,
                             const std::function<void(std::optional<std::uint64_t> length)>& on_length,
                             const std::function<void(std::string_view block)>& on_block) {
    _get(m_state->handles, request, on_length, on_block);
}

}  // namespace vtl::platform
