/*
 * Performs blocking HTTP requests through a libcurl that is loaded at run time, and follows
 * redirects itself. Each pass of the loop in `perform` makes one transfer, then either returns or
 * works out the method, body, headers and address of the next hop. One easy handle serves the
 * whole chain and is reset before each pass, while a new `Transfer` carries what the callbacks
 * learn back to the code after `easy_perform`. A callback that ends a transfer sets a flag first,
 * because libcurl's result code does not tell why it was ended. Those flags are read in a fixed
 * order and become a response or an error with its stage.
 */
#include "vorn-core/util/http.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/curl_api.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/url.h"

namespace vorn::http {

namespace {

using ascii::iequals;

// Compares names without regard to ASCII case and ignores the value, so a caller's "accept" with
// an empty value still counts as "Accept" being present.
bool has_header(const Headers& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// Gives a view into the caller's text, which must outlive it. Line ends are cut from the back
// alone, where libcurl leaves them on a header line; a line of just CR LF therefore becomes empty,
// which `on_header` takes as the end of the head.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The loaded library; only called once `perform` has loaded it.
const CurlApi& api() { return **curl_api(); }

// The clean-up functions come from the loaded library's table, so the deleters go through `api()`;
// unique_ptr does not call them for a null pointer.
struct EasyDeleter {
    void operator()(CURL* c) const { api().easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { api().slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The other 3xx codes, such as 300 and 304, are handed to the caller as final answers even if they
// carry a Location.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer collects through the callbacks.
struct Transfer {
    // `request` and `url` are borrowed from `perform` and must stay unchanged while the transfer
    // runs.
    const Request* request = nullptr;
    const std::string* url = nullptr;  // of this hop
    std::size_t max_body = 0;
    bool too_large = false;
    bool headers_complete = false;                       // the header block of a final response was read
    bool streaming = false;                              // the body goes to request->on_body
    bool stopped = false;                                // a callback ended the transfer
    bool stalled = false;                                // too few bytes moved in the stall period
    std::chrono::steady_clock::time_point window_start;  // of the stall period
    curl_off_t window_bytes = 0;                         // moved before it
    // Taken from the status line, since the callbacks need it before `easy_perform` returns; 0
    // until three digits were read.
    int header_status = 0;
    Headers headers;
    std::string body;
    std::uint64_t sent = 0;    // of a body read through request->read_body
    bool read_failed = false;  // read_body could not give the next bytes
};

// True when the response whose head was just read is the one `perform`
// returns, not a redirect it follows.
bool is_final(const Transfer& t) {
    // Counterpart of the check `perform` makes after the transfer, worked out from the parsed
    // headers because it is needed before the body arrives. With a redirect bound of 0 every
    // redirect is final, and one without a Location leads nowhere.
    if (!is_redirect(t.header_status) || t.request->max_redirects == 0) return true;
    return !has_header(t.headers, "Location");
}

// Write callback: any count other than `n` makes libcurl fail the transfer. `streaming` stays
// false on a redirect that is followed, so its body is collected here under the bound and is not
// shown to the caller's `on_body`.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->streaming) {
        if (t->request->on_body(std::string_view(data, n))) return n;
        t->stopped = true;
        return 0;  // ends the transfer
    }
    // Tested before appending, so the kept body does not grow past the bound. With a bound of
    // 4096, a body of exactly 4096 bytes passes and one more byte ends the transfer.
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    return n;
}

// Hands libcurl the next piece of a body read through `read_body`.
std::size_t on_read(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::uint64_t left = t->request->body_size - t->sent;
    // The minimum is taken in 64 bits before narrowing. With 65536 bytes offered and 1000 left to
    // send, `room` is 1000, so `read_body` is not asked for bytes beyond `body_size`.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    // Returning 0 tells libcurl that the body is complete.
    if (room == 0) return 0;
    const std::optional<std::size_t> n = t->request->read_body(t->sent, std::span<char>(data, room));
    // A count of 0 with bytes still due would look like the end of the body to libcurl, and a
    // count above `room` would claim bytes outside the buffer; both are treated like a failed
    // read.
    if (!n || *n == 0 || *n > room) {
        t->read_failed = true;
        return CURL_READFUNC_ABORT;
    }
    // Advanced after a good read, so it is the offset the next call asks for.
    t->sent += *n;
    return *n;
}

// Moves a body read through `read_body` back to `offset` when libcurl sends
// it again (a retried connection).
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    // Positions are accepted from the start of the body only. An offset equal to `body_size` is
    // allowed and makes the next `on_read` return 0.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->request->body_size)
        return CURL_SEEKFUNC_CANTSEEK;
    t->sent = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Called by libcurl once per complete header line, line end included. The status line resets the
// state, each name and value is stored, and the empty line closes the head and decides whether the
// caller gets to see it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim 1xx one): start over.
        t->headers.clear();
        t->headers_complete = false;
        t->header_status = 0;
        auto sp = line.find(' ');
        // Three digits must follow the first space; a reason phrase is not needed. In "HTTP/1.1
        // 200 OK" the space is at index 8, so the line must hold at least 12 characters.
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            auto digits = line.substr(sp + 1, 3);
            if (std::ranges::all_of(digits, ascii::is_digit)) {
                // "404" gives 4 * 100 + 0 * 10 + 4.
                t->header_status = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
            }
        }
        return n;
    }
    if (trim_ows(line).empty()) {
        // An interim 1xx head also ends in an empty line but must not count: a transfer that fails
        // after nothing but a 100 is still an error of the send stage.
        if (t->header_status >= 200) {
            t->headers_complete = true;
            if (is_final(*t)) {
                // Must be set here, before the first body bytes reach the write callback
                // `on_body`.
                t->streaming = static_cast<bool>(t->request->on_body);
                if (t->request->on_head) {
                    Response head;
                    head.status = t->header_status;
                    // Copied rather than moved, because `perform` still takes `t->headers` for the
                    // response it returns.
                    head.headers = t->headers;
                    head.final_url = *t->url;
                    if (!t->request->on_head(head)) {
                        t->stopped = true;
                        return 0;  // ends the transfer
                    }
                }
            }
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                std::string(trim_ows(line.substr(colon + 1))));
    }
    return n;
}

// Ends the transfer once fewer than `stall_bytes` moved in a stall period:
// a period starts with the transfer and again each time that many arrived.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t moved = down + up;
    // Both directions count together. With `stall_bytes` 1024 and 1100 bytes moved, a new period
    // starts at 1100 and the next one needs a total of 2124.
    if (moved - t->window_bytes >= static_cast<curl_off_t>(t->request->stall_bytes)) {
        t->window_start = now;
        t->window_bytes = moved;
        return 0;
    }
    // libcurl may call this only about once a second while nothing moves, so a stall can be
    // noticed somewhat later than `stall_timeout`.
    if (now - t->window_start < *t->request->stall_timeout) return 0;
    t->stalled = true;
    return 1;  // aborts the transfer
}

// Scheme, host and port of an address (the port none when it is the
// scheme's default), as parse_url normalises them.
struct Origin {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool operator==(const Origin&) const = default;
};

// None for an address that cannot be parsed; `perform` then treats the hop as leading to another
// origin.
std::optional<Origin> origin_of(const std::string& url) {
    auto u = parse_url(url);
    if (!u) return std::nullopt;
    return Origin{std::move(u->scheme), std::move(u->host), u->port};
}

// libcurl reads a time-out of 0 as its default or as no limit at all, so zero and negative
// durations become 1 ms.
long to_ms(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(1, d.count())); }

// The PEM text of the trust store libcurl uses by default, so that added
// authorities extend it instead of replacing it; empty when it cannot be read.
std::string system_ca_bundle(CURL* h) {
    // The result code is not looked at, so this must start as null: it stays null when libcurl
    // names no file, and the fixed path is used instead. The string belongs to libcurl and is not
    // freed here.
    char* path = nullptr;
    api().easy_getinfo(h, CURLINFO_CAINFO, &path);
    const std::filesystem::path file = path != nullptr ? path : "/etc/ssl/certs/ca-certificates.crt";
    // Reads at most 16 MiB (16 << 20 = 16777216 bytes).
    auto text = read_regular_file(file, std::size_t{16} << 20);
    return text ? *text : std::string();
}

// Asked when a transfer failed before a complete response head. libcurl uses one code for the
// connect and the total time-out; a malformed address or a refused protocol falls to `other`.
Cause cause_of(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return Cause::timed_out;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return Cause::connection;
        default:
            return Cause::other;
    }
}

}  // namespace

// The view points into this response's `headers`, so it must not outlive the response or a change
// to them.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::expected<void, Error> client_ready() {
    // `api()` dereferences the loaded library without a check, so this has to succeed before
    // anything else here touches libcurl.
    if (auto loaded = curl_api(); !loaded) return std::unexpected(Error{Stage::setup, loaded.error().message, 0});
    return {};
}

std::expected<Response, Error> perform(const Request& request) {
    if (auto ready = client_ready(); !ready) return std::unexpected(std::move(ready).error());
    Easy easy(api().easy_init());
    if (!easy) return std::unexpected(Error{Stage::setup, "could not create a libcurl handle", 0});
    CURL* h = easy.get();

    // Taken once, before the loop, so that `total_timeout` covers the whole chain of redirects.
    const auto started = std::chrono::steady_clock::now();
    std::string ca_bundle;
    // The line break keeps the first added certificate on a line of its own when the system's text
    // does not end with one. Built once for all hops.
    if (!request.extra_ca_pem.empty()) ca_bundle = system_ca_bundle(h) + "\n" + request.extra_ca_pem;
    // From here on `method`, `url`, `headers`, `body` and `read_body` describe the hop to be sent
    // and are rewritten between hops, while `request` stays as the caller gave it.
    std::string method = request.method;
    std::string url = request.url;
    Headers headers = request.headers;
    // The request's own body, not a copy (an upload may be large); none once a
    // redirect turns the request into a GET.
    const std::string* body = request.body ? &*request.body : nullptr;
    bool read_body = static_cast<bool>(request.read_body);
    // libcurl keeps a pointer to this buffer, so it lives outside the loop; it is emptied on each
    // pass so that a text from an earlier hop is not reported for a later one.
    char errbuf[CURL_ERROR_SIZE] = {0};

    // `hop` is the number of redirects followed so far. The loop has no condition because each way
    // out is a return.
    for (unsigned hop = 0;; ++hop) {
        // Clears all options, so an upload or method set for the previous hop does not leak into
        // this one. Open connections survive the reset and can be used again.
        api().easy_reset(h);
        Transfer t;
        t.request = &request;
        t.url = &url;
        t.max_body = request.max_body_bytes;
        errbuf[0] = '\0';

        // libcurl keeps the pointer to the header list without copying it, so the list must live
        // until the transfer is over.
        Slist list;
        auto add = [&](const std::string& line) {
            curl_slist* next = api().slist_append(list.get(), line.c_str());
            if (next == nullptr) return false;
            // The append gives back the head of the same list, usually the pointer already held.
            // Releasing first keeps `reset` from freeing the list that was just extended. When the
            // append fails, the old list stays owned and is freed on return.
            list.release();
            list.reset(next);
            return true;
        };
        bool ok = true;
        for (const auto& [name, value] : headers) {
            // "X-Empty;" is libcurl's notation for a header sent with an empty value; "X-Empty:"
            // would leave the header out.
            ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
        }
        // Headers libcurl would add on its own.
        if (!has_header(headers, "Accept")) ok = ok && add("Accept:");
        // A name with a bare colon removes libcurl's own header. Without this a larger body could
        // be announced with "Expect: 100-continue" and held back until the server answers.
        if (!has_header(headers, "Expect")) ok = ok && add("Expect:");
        // For a body given through POSTFIELDS libcurl would otherwise claim a form content type.
        if ((body || read_body) && !has_header(headers, "Content-Type")) ok = ok && add("Content-Type:");
        if (!ok) return std::unexpected(Error{Stage::setup, "out of memory building the request headers", 0});

        std::optional<std::chrono::milliseconds> remaining;
        if (request.total_timeout) {
            // libcurl counts its time-out per transfer, so each hop gets what is left: of 120 s, a
            // chain that has used 45 s passes on 75 s.
            remaining = *request.total_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - started);
            // Must be checked before `to_ms`, which would turn a spent budget into one more
            // millisecond.
            if (remaining->count() <= 0) {
                return std::unexpected(Error{Stage::send, "the request timed out", 0, Cause::timed_out});
            }
        }

        EasyOptions options(api(), h);
        options.set(CURLOPT_ERRORBUFFER, errbuf);
        // Keeps libcurl from using signals for its time-outs, which would disturb a program with
        // several threads.
        options.set(CURLOPT_NOSIGNAL, 1L);
        options.set(CURLOPT_URL, url.c_str());
        // Also stops a redirect to another scheme, such as file, because its target is set as the
        // address of the next pass.
        options.set(CURLOPT_PROTOCOLS_STR, "http,https");
        options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // The loop follows redirects itself, since it has to drop headers bound to the origin and
        // choose the next method.
        options.set(CURLOPT_FOLLOWLOCATION, 0L);
        options.set(CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 demands that the certificate names the host.
        options.set(CURLOPT_SSL_VERIFYHOST, 2L);
        options.set(CURLOPT_CONNECTTIMEOUT_MS, to_ms(request.connect_timeout));
        if (remaining) options.set(CURLOPT_TIMEOUT_MS, to_ms(*remaining));
        if (request.stall_timeout) {
            // Started before the transfer, so time spent connecting counts towards the first stall
            // period. The callback runs only with NOPROGRESS turned off.
            t.window_start = std::chrono::steady_clock::now();
            options.set(CURLOPT_NOPROGRESS, 0L);
            options.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
            options.set(CURLOPT_XFERINFODATA, &t);
        }
        // With NOCOPY libcurl reads straight from `ca_bundle`, which is declared outside the loop
        // and outlives the transfer. When no authorities were added, libcurl's default store stays
        // in use.
        curl_blob ca_blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
        if (!ca_bundle.empty()) options.set(CURLOPT_CAINFO_BLOB, &ca_blob);
        // Otherwise the head of a proxy's answer to CONNECT would reach `on_header` and be taken
        // for a response of the server.
        options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // A HEAD answer has no body: the size it announces is that of the
        // resource and bounds nothing here.
        if (!request.on_body && method != "HEAD") {
            // Refuses a larger announced size before the body is read; a body that grows past the
            // bound is caught in the write callback.
            options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
        }
        options.set(CURLOPT_HTTPHEADER, list.get());
        options.set(CURLOPT_WRITEFUNCTION, &on_body);
        options.set(CURLOPT_WRITEDATA, &t);
        options.set(CURLOPT_HEADERFUNCTION, &on_header);
        options.set(CURLOPT_HEADERDATA, &t);
        if (method == "GET") {
            options.set(CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            // Tells libcurl not to wait for a body; a HEAD sent as a custom method would leave it
            // waiting for the announced bytes.
            options.set(CURLOPT_NOBODY, 1L);
        } else {
            // Changes just the word in the request line; how a body is sent follows from the
            // options below.
            options.set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (body) {
            // The explicit size lets the body contain zero bytes. POSTFIELDS does not copy, so the
            // text stays in `request` and must not change during the call.
            options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            options.set(CURLOPT_POSTFIELDS, body->data());
        } else if (read_body) {
            // Makes libcurl fetch the body through `on_read`; the size given next lets it send a
            // Content-Length. When the request holds both kinds of body, `body` is the one sent.
            options.set(CURLOPT_UPLOAD, 1L);
            options.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
            options.set(CURLOPT_READFUNCTION, &on_read);
            options.set(CURLOPT_READDATA, &t);
            options.set(CURLOPT_SEEKFUNCTION, &on_seek);
            options.set(CURLOPT_SEEKDATA, &t);
        }
        // The settings above are checked together here, before anything is sent.
        if (auto set = options.status(); !set) return std::unexpected(Error{Stage::setup, set.error().message, 0});

        const CURLcode rc = api().easy_perform(h);
        long code = 0;
        // Read even after a failure, because an error of the body stage carries the response's
        // status.
        api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        if (rc != CURLE_OK && t.read_failed) {
            return std::unexpected(Error{Stage::send, "could not read the request body", 0});
        }
        // A caller's callback ended the transfer, which counts as success. The body stays empty:
        // its pieces went to `on_body` or were not read.
        if (rc != CURLE_OK && t.stopped) {
            Response r;
            r.status = t.header_status;
            r.headers = std::move(t.headers);
            r.final_url = url;
            return r;
        }
        if (rc != CURLE_OK) {
            // libcurl does not fill the buffer for every failure; the general text for the code
            // then stands in.
            std::string message = errbuf[0] != '\0' ? std::string(errbuf) : api().easy_strerror(rc);
            // Two ways to the same error: the write callback counted too many bytes, or libcurl
            // refused the announced size.
            if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
                return std::unexpected(
                    Error{Stage::body, fmt::format("the response body is larger than {} bytes", request.max_body_bytes),
                          static_cast<int>(code)});
            }
            // Checked before the general cases, as libcurl reports a stall merely as an abort by a
            // callback. A period of 1000 ms is written "1 s", one of 1500 ms "1500 ms".
            if (t.stalled) {
                const auto ms = request.stall_timeout->count();
                message = fmt::format("the transfer moved fewer than {} bytes in {}", request.stall_bytes,
                                      ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms));
                return std::unexpected(Error{t.headers_complete ? Stage::body : Stage::send, message,
                                             t.headers_complete ? static_cast<int>(code) : 0, Cause::timed_out});
            }
            // A complete head was read, so the failure belongs to the body and keeps the status.
            if (t.headers_complete) {
                const Cause cause = rc == CURLE_OPERATION_TIMEDOUT ? Cause::timed_out : Cause::other;
                return std::unexpected(Error{Stage::body, message, static_cast<int>(code), cause});
            }
            return std::unexpected(Error{Stage::send, message, 0, cause_of(rc)});
        }

        const int status = static_cast<int>(code);
        char* location = nullptr;
        // libcurl gives the absolute target, with a relative Location such as "/next" already
        // resolved against the current address.
        api().easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect(status) || location == nullptr || request.max_redirects == 0) {
            Response r;
            r.status = status;
            r.headers = std::move(t.headers);
            r.body = std::move(t.body);
            char* effective = nullptr;
            api().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
            r.final_url = effective != nullptr ? effective : url;
            return r;
        }
        // With a bound of 10 the hops 0 to 10 are sent, eleven requests in all; a redirect
        // answering hop 10 gives 11 > 10 and ends the chain.
        if (hop + 1 > request.max_redirects) {
            return std::unexpected(
                Error{Stage::send, fmt::format("too many redirects (more than {})", request.max_redirects), 0});
        }

        // Copied because the string belongs to the handle, which is reset on the next pass.
        std::string next(location);
        const auto from = origin_of(url);
        const auto to = origin_of(next);
        // A change of scheme or port on the same host counts as another origin, and so does an
        // address that cannot be parsed. The headers are erased from the chain's own list, so they
        // stay away even if a later hop returns to the first origin.
        if (!from || !to || *from != *to) {
            std::erase_if(headers, [&](const auto& hdr) {
                return iequals(hdr.first, "Authorization") || iequals(hdr.first, "Cookie") ||
                       iequals(hdr.first, "Proxy-Authorization") ||
                       std::ranges::any_of(request.origin_bound_headers,
                                           [&](const std::string& name) { return iequals(hdr.first, name); });
            });
            next = url_without_credentials(next);
        }
        // 307 and 308 keep method and body, as do 301 and 302 for methods other than POST. A 303
        // turns any method but HEAD into GET.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            if (method != "HEAD") method = "GET";
            body = nullptr;
            read_body = false;
            // These describe the body that was just dropped and would be wrong on a request
            // without one.
            std::erase_if(headers, [](const auto& hdr) {
                return iequals(hdr.first, "Content-Type") || iequals(hdr.first, "Content-Length");
            });
        }
        url = std::move(next);
    }
}

// The views refer to string literals and stay valid for the whole run. An unlisted code such as
// 306 gives none, leaving the wording to the caller.
std::optional<std::string_view> reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

// The number is printed in either case, so an unknown code can still be told from others.
std::string status_text(int status) {
    auto phrase = reason_phrase(status);
    return fmt::format("{} {}", status, phrase ? *phrase : std::string_view("<unknown status code>"));
}

}  // namespace vorn::http
