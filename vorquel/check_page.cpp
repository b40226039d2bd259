/*
 * Fetches a URL with GET and searches the final body for a word, reporting one status line and
 * exit code (0 OK, 2 CRITICAL, 3 UNKNOWN). fetch_and_search loops over redirect hops: it builds
 * each request, reuses an idle connection with the same scheme, host and port key or opens a new
 * one, and runs exchange, drain_body or read_body on it through on_connection. Every network step
 * goes through wait_guarded, which runs the single io_context until the step ends and closes the
 * socket once the last_progress timestamp, updated by progress_policy, goes stale. check_page
 * turns exceptions into UNKNOWN and exits.
 */
#include "check_page.hpp"

#include "command_line.hpp"
#include "exchange.hpp"
#include "tls.hpp"
#include "url.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

// At most this many requests are sent: when the tenth response still redirects, the fetch ends
// with UNKNOWN instead of following it.
constexpr int max_requests = 10;
// Draining a redirect's body is only worth the time it takes when the body
// is there already or close behind the head.
constexpr std::chrono::milliseconds drain_time{250};
constexpr char user_agent[] = "vorquel/1.0";

// The rate policy of every connection: it limits nothing and notes when
// the last byte moved, for the stall guard in wait_guarded.
struct progress_policy {
    // Every connection's policy points at the one timestamp owned by fetch_and_search, which
    // wait_guarded resets and reads; it must outlive every stream using the policy.
    clock_type::time_point* last_progress;

private:
    // basic_stream reaches these private hooks through rate_policy_access.
    friend class beast::rate_policy_access;

    // An allowance of SIZE_MAX means no read or write is ever held back.
    std::size_t available_read_bytes() const noexcept { return SIZE_MAX; }
    std::size_t available_write_bytes() const noexcept { return SIZE_MAX; }
    void transfer_read_bytes(std::size_t n) const noexcept { note(n); }
    void transfer_write_bytes(std::size_t n) const noexcept { note(n); }
    void on_timer() const noexcept {}

    // Zero-byte transfers are not progress, so a peer that only completes empty operations still
    // runs into the stall limit.
    void note(std::size_t n) const noexcept
    {
        if (n > 0) {
            *last_progress = clock_type::now();
        }
    }
};

using guarded_stream = beast::basic_stream<tcp, net::any_io_executor, progress_policy>;
using tls_stream = beast::ssl_stream<guarded_stream>;
using any_stream = std::variant<guarded_stream, tls_stream>;

// The buffer holds bytes already read past the current message; they belong to this stream, so
// they travel with it into and out of the idle list.
struct connection {
    std::string key;  // scheme, host and port it was opened for
    any_stream stream;
    beast::flat_buffer buffer;
};

// code is the process exit code, line the text written to standard output.
struct result {
    int code;
    std::string line;
};

result unknown(const std::string& text)
{
    // Code 3 is the UNKNOWN status.
    return {3, "UNKNOWN:  " + text + "\n"};
}

result get_failure(const web_url& u, const std::string& cause)
{
    return unknown("Get " + shown_url(u) + ": " + cause);
}

// Runs one step on a connection to its end. It fails with
// beast::error::timeout when no byte moves for no_progress_limit, or when
// `deadline` passes first.
template <class Start>
error_code wait_guarded(net::io_context& ioc, guarded_stream& lowest, clock_type::time_point& last_progress,
                        Start start, clock_type::time_point deadline = clock_type::time_point::max())
{
    error_code outcome;
    bool finished = false;
    bool stalled = false;
    // Resetting here gives each step the full no_progress_limit from its own start.
    last_progress = clock_type::now();
    net::steady_timer watchdog(ioc);
    // The watchdog re-arms itself instead of firing once: each time it wakes it recomputes the due
    // time from the latest progress. With a 30 s limit and a byte moved 20 s ago, it sleeps 10 s
    // more. Only when the due time has passed does it close the TCP layer, which makes the pending
    // operation complete with an error. std::function lets the lambda pass itself to async_wait.
    std::function<void(error_code)> watch = [&](error_code ec) {
        // Cancellation after the step finished arrives here as an error code and ends the chain.
        if (ec || finished) {
            return;
        }
        const auto due = std::min(last_progress + no_progress_limit, deadline);
        if (clock_type::now() < due) {
            watchdog.expires_at(due);
            watchdog.async_wait(watch);
            return;
        }
        stalled = true;
        lowest.close();
    };
    watchdog.expires_at(std::min(last_progress + no_progress_limit, deadline));
    watchdog.async_wait(watch);
    // Extra completion arguments such as byte counts or the endpoint are ignored; the caller takes
    // them through its own capture.
    start([&](error_code ec, auto&&...) {
        outcome = ec;
        finished = true;
        watchdog.cancel();
    });
    // run returns once the step and the timer both have no work left; restart lets the next step
    // run the same context.
    ioc.run();
    ioc.restart();
    // A stall is reported as timeout whatever error the close produced in the step.
    return stalled ? error_code(beast::error::timeout) : outcome;
}

std::unique_ptr<connection> open_connection(net::io_context& ioc, clock_type::time_point& last_progress,
                                            std::optional<net::ssl::context>& tls_context, const web_url& u,
                                            const std::string& key, std::string& cause)
{
    const std::string host = dial_host(u);
    tcp::resolver resolver(ioc);
    error_code ec;
    // The lookup is synchronous and not under the stall guard.
    auto endpoints = resolver.resolve(host, dial_port(u), ec);
    if (ec) {
        cause = "lookup " + shown_host(u) + ": " + ec.message();
        return nullptr;
    }
    guarded_stream tcp_side(progress_policy{&last_progress}, ioc);
    ec = wait_guarded(ioc, tcp_side, last_progress, [&](auto handler) {
        // Each address gets the full time to answer.
        auto next_attempt = [&last_progress](const error_code&, const tcp::endpoint&) {
            last_progress = clock_type::now();
            return true;
        };
        tcp_side.async_connect(endpoints, next_attempt, handler);
    });
    if (ec) {
        cause = "connect: " + cause_text(ec);
        return nullptr;
    }
    std::unique_ptr<connection> conn;
    if (u.scheme != "https") {
        // Any scheme other than https goes over plain TCP.
        conn.reset(new connection{key, std::move(tcp_side), {}});
        // Reserving read_room up front keeps the first large reads from regrowing the buffer.
        conn->buffer.reserve(read_room);
        return conn;
    }

    if (!tls_context) {
        // One TLS context per fetch, shared by its TLS connections. It is declared before idle and
        // conn in fetch_and_search, so it is destroyed after every stream that uses it.
        tls_context.emplace(make_tls_context());
    }
    conn.reset(new connection{
        key, any_stream(std::in_place_type<tls_stream>, std::move(tcp_side), *tls_context), {}});
    conn->buffer.reserve(read_room);
    auto& stream = std::get<tls_stream>(conn->stream);
    // A non-empty result from prepare_tls is the failure cause.
    cause = prepare_tls(stream.native_handle(), tls_host(u));
    if (!cause.empty()) {
        return nullptr;
    }
    ec = wait_guarded(ioc, beast::get_lowest_layer(stream), last_progress,
                      [&](auto handler) { stream.async_handshake(net::ssl::stream_base::client, handler); });
    // A stall gets the generic timeout text; other handshake errors are described by
    // tls_failure_text from the native handle.
    if (ec == beast::error::timeout) {
        cause = "TLS handshake: " + cause_text(ec);
        return nullptr;
    }
    if (ec) {
        cause = tls_failure_text(stream.native_handle(), ec);
        return nullptr;
    }
    return conn;
}

std::unique_ptr<connection> take_idle(std::vector<std::unique_ptr<connection>>& idle, const std::string& key)
{
    // The first idle connection with the same key is moved out to the caller; null when none
    // matches.
    auto it = std::find_if(idle.begin(), idle.end(), [&](const auto& conn) { return conn->key == key; });
    if (it == idle.end()) {
        return nullptr;
    }
    auto conn = std::move(*it);
    idle.erase(it);
    return conn;
}

bool is_followed(unsigned status, const std::optional<std::string>& location)
{
    // 301, 302 and 303 are always followed, and a missing Location is reported later as a failure.
    // A 307 or 308 without a usable Location is treated as final, so it ends as CRITICAL with its
    // status.
    if (status == 301 || status == 302 || status == 303) {
        return true;
    }
    return (status == 307 || status == 308) && location && !location->empty();
}

result fetch_and_search(const std::string& url, const std::string& search_word)
{
    web_url u;
    std::string error;
    if (!parse_url(url, u, error)) {
        return unknown(error);
    }

    // A concurrency hint of 1: every step runs on this thread through wait_guarded.
    net::io_context ioc(1);
    clock_type::time_point last_progress;
    std::optional<net::ssl::context> tls_context;
    std::vector<std::unique_ptr<connection>> idle;
    std::unique_ptr<connection> conn;
    std::optional<response_reader> reader;
    std::string referer;
    int requests = 0;

    // Runs a step of the exchange on `conn`, under the stall guard and an
    // optional deadline.
    auto on_connection = [&](auto step, clock_type::time_point deadline = clock_type::time_point::max()) {
        return std::visit(
            [&](auto& stream) {
                auto wait = [&](auto start) {
                    return wait_guarded(ioc, beast::get_lowest_layer(stream), last_progress, start, deadline);
                };
                return step(stream, wait);
            },
            conn->stream);
    };

    for (;;) {
        std::string cause = request_url_problem(u);
        if (!cause.empty()) {
            return get_failure(u, cause);
        }
        // The key separates http from https and port from port, so a connection is only reused for
        // the same scheme, host and port.
        const std::string key = u.scheme + "://" + dial_host(u) + ":" + dial_port(u);

        get_request request{http::verb::get, request_target(u), 11};
        const auto host = host_field(u, cause);
        if (!host) {
            return get_failure(u, cause);
        }
        request.set(http::field::host, *host);
        request.set(http::field::user_agent, user_agent);
        if (const auto authorization = basic_authorization(u)) {
            request.set(http::field::authorization, *authorization);
        }
        if (!referer.empty()) {
            request.set(http::field::referer, referer);
        }
        // A gzip body is inflated by the scan; any other encoding is searched as sent.
        request.set(http::field::accept_encoding, "gzip");

        bool answered = false;
        auto send = [&](auto& stream, auto& wait) {
            return exchange(stream, conn->buffer, request, reader, answered, wait);
        };
        // A reused connection may have been closed by the server while idle:
        // then the request goes once more over a new one.
        conn = take_idle(idle, key);
        if (conn) {
            cause = on_connection(send);
            // A reused connection that failed before any byte came back is dropped and the request
            // is sent again over a new one; a failure after an answer is reported.
            if (!cause.empty() && !answered) {
                conn.reset();
            }
        }
        if (!conn) {
            conn = open_connection(ioc, last_progress, tls_context, u, key, cause);
            if (!conn) {
                return get_failure(u, cause);
            }
            cause = on_connection(send);
        }
        if (!cause.empty()) {
            return get_failure(u, cause);
        }
        // Counted only after a complete response head, including the one that ends the loop.
        ++requests;

        const unsigned status = reader->status;
        if (!is_followed(status, reader->location)) {
            break;
        }
        // Only reachable for 301, 302 or 303.
        if (!reader->location || reader->location->empty()) {
            return get_failure(u, std::to_string(status) + " response missing Location header");
        }
        const std::string location = *reader->location;
        web_url next;
        if (!resolve_reference(u, location, next, error)) {
            return get_failure(u, "failed to parse Location header " + quote_text(redact_url_text(location)) +
                                      ": " + error);
        }
        // No Referer is sent when a redirect goes from https to http.
        referer = (u.scheme == "https" && next.scheme == "http") ? "" : referer_form(u);

        // The drain gets at most drain_time; the connection is kept only if the body was read off
        // whole, keep-alive holds and no extra bytes wait in the buffer.
        const bool reusable = on_connection(
            [&](auto& stream, auto& wait) { return drain_body(stream, conn->buffer, *reader, wait); },
            clock_type::now() + drain_time);
        if (reusable) {
            idle.push_back(std::move(conn));
        }
        // When the connection went to idle this pointer is already empty; otherwise the connection
        // is closed here.
        conn.reset();

        if (requests == max_requests) {
            return unknown("Get " + redact_url_text(location) + ": stopped after " +
                           std::to_string(max_requests) + " redirects");
        }
        u = std::move(next);
    }

    // conn and reader still belong to the final response here.
    if (reader->status != 200) {
        return {2, "CRITICAL: URL is unreachable, status url: " + std::to_string(reader->status) + "\n"};
    }

    body_scan scan;
    std::string cause;
    // start_scan fails only when the gzip decoder cannot start, and then scan.cause holds the
    // reason.
    if (start_scan(scan, search_word, reader->content_encoding == "gzip")) {
        cause = on_connection(
            [&](auto& stream, auto& wait) { return read_body(stream, conn->buffer, *reader, scan, wait); });
    } else {
        cause = scan.cause;
    }
    if (!cause.empty()) {
        return unknown(cause);
    }
    // found may be set by a match in any piece, including one across a boundary.
    if (scan.found) {
        return {0, "OK: The string " + search_word + " is present in the URL\n"};
    }
    return {2, "CRITICAL: String " + search_word + " not present in the URL\n"};
}

}  // namespace

void check_page(std::string url, std::string search_word)
{
    // Starts as UNKNOWN so any exception still yields exit code 3.
    result outcome{3, ""};
    try {
        outcome = fetch_and_search(url, search_word);
    } catch (const std::exception& e) {
        outcome = unknown(e.what());
    }
    write_stdout(outcome.line);
    // Exits the process, so check_page never returns to main.
    std::exit(outcome.code);
}
