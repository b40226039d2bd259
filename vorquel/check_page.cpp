#include "check_page.hpp"

#include "tls.hpp"
#include "url.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <zlib.h>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using response_parser = http::response_parser<http::buffer_body>;

// The longest any single network wait may go without progress.
constexpr std::chrono::seconds no_progress_limit{30};
constexpr std::uint32_t head_limit = 10 * 1024 * 1024;
constexpr int max_requests = 10;
constexpr int max_interim_responses = 5;
// A small redirect body is read off so that its connection can serve the hop.
constexpr std::size_t drain_limit = 2048;
// Large pieces keep the per-read overhead low on big bodies.
constexpr std::size_t piece_size = 256 * 1024;
// Beast's own cap on a single socket read.
constexpr std::size_t read_room = 64 * 1024;
constexpr char user_agent[] = "vorquel/1.0";

struct connection {
    std::string key;  // scheme, host and port it was opened for
    std::variant<beast::tcp_stream, tls_stream> stream;
    beast::flat_buffer buffer;
};

struct result {
    int code;
    std::string line;
};

struct body_outcome {
    bool found = false;
    std::string cause;  // empty when the body was read to its end
};

result unknown(const std::string& text) { return {3, "UNKNOWN:  " + text + "\n"}; }

result get_failure(const web_url& u, const std::string& cause) {
    return unknown("Get " + redact_url_text(normal_form(u)) + ": " + cause);
}

std::string cause_text(const error_code& ec) {
    if (ec == beast::error::timeout)
        return "no progress for " + std::to_string(no_progress_limit.count()) + " seconds";
    if (ec == http::error::end_of_stream) return "EOF";
    if (ec == http::error::partial_message) return "unexpected EOF";
    if (ec == http::error::header_limit)
        return "server response headers exceeded " + std::to_string(head_limit) +
               " bytes; aborted";
    if (ec == boost::system::errc::value_too_large)
        return "server response header field longer than 65533 bytes";
    return ec.message();
}

// Runs one asynchronous step to its end. The stream's timer only guards
// asynchronous operations, so each wait goes through the io_context.
template <class Stream, class Start>
error_code wait_for(net::io_context& ioc, Stream& stream, Start start) {
    error_code outcome;
    beast::get_lowest_layer(stream).expires_after(no_progress_limit);
    start([&outcome](error_code ec, auto&&...) { outcome = ec; });
    try {
        ioc.run();
    } catch (const std::length_error&) {
        // Beast holds no header field longer than 65533 bytes and throws on one.
        beast::get_lowest_layer(stream).close();
        ioc.restart();
        ioc.run();
        outcome = make_error_code(boost::system::errc::value_too_large);
    }
    ioc.restart();
    return outcome;
}

// A server may end TLS without close_notify; that counts as a plain end of
// the connection.
void settle_truncation(error_code& ec, response_parser& parser) {
    if (ec != net::ssl::error::stream_truncated) return;
    if (!parser.got_some()) {
        ec = http::error::end_of_stream;
        return;
    }
    ec = {};
    parser.put_eof(ec);
}

// Whether `word` occurs in [data, data + size). Where SSE2 is at hand, the
// first and the last byte of the word are tested at 16 places at once and
// only those places are compared in full; a body that makes many of them
// fail goes to the plain search, which is slower but has no bad cases.
bool contains(const char* data, std::size_t size, std::string_view word) {
    std::size_t done = 0;
#if defined(__SSE2__)
    const std::size_t last = word.size() - 1;
    const __m128i first_byte = _mm_set1_epi8(word.front());
    const __m128i last_byte = _mm_set1_epi8(word.back());
    std::size_t spent = 0;
    for (; done + 16 + last <= size && spent < size; done += 16) {
        const auto* at = data + done;
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(head, first_byte), _mm_cmpeq_epi8(tail, last_byte))));
        while (candidates != 0) {
            const int place = std::countr_zero(candidates);
            if (last < 2 || std::memcmp(at + place + 1, word.data() + 1, last - 1) == 0)
                return true;
            spent += word.size();
            candidates &= candidates - 1;
        }
    }
#endif
    return std::string_view(data + done, size - done).find(word) != std::string_view::npos;
}

std::unique_ptr<connection> open_connection(net::io_context& ioc,
                                            std::optional<net::ssl::context>& tls_context,
                                            const web_url& u, const std::string& key,
                                            std::string& cause) {
    const std::string host = dial_host(u);
    tcp::resolver resolver(ioc);
    error_code ec;
    auto endpoints = resolver.resolve(host, dial_port(u), ec);
    if (ec) {
        cause = "lookup " + host + ": " + ec.message();
        return nullptr;
    }
    beast::tcp_stream tcp_side(ioc);
    ec = wait_for(ioc, tcp_side, [&](auto handler) { tcp_side.async_connect(endpoints, handler); });
    if (ec) {
        cause = "connect: " + cause_text(ec);
        return nullptr;
    }
    std::unique_ptr<connection> conn;
    if (u.scheme != "https") {
        conn = std::make_unique<connection>(key, std::move(tcp_side));
        // Beast reads no more than the free room of the buffer at a time.
        conn->buffer.reserve(read_room);
        return conn;
    }

    if (!tls_context) tls_context.emplace(make_tls_context());
    conn = std::make_unique<connection>(
        key, std::variant<beast::tcp_stream, tls_stream>(std::in_place_type<tls_stream>,
                                                          std::move(tcp_side), *tls_context));
    conn->buffer.reserve(read_room);
    auto& stream = std::get<tls_stream>(conn->stream);
    cause = prepare_tls(stream, tls_host(u));
    if (!cause.empty()) return nullptr;
    ec = wait_for(ioc, stream, [&](auto handler) {
        stream.async_handshake(net::ssl::stream_base::client, handler);
    });
    if (ec == beast::error::timeout) {
        cause = "TLS handshake: " + cause_text(ec);
        return nullptr;
    }
    if (ec) {
        cause = tls_failure_text(stream, ec);
        return nullptr;
    }
    return conn;
}

// Sends the request and reads the head of its final response, skipping
// interim 1xx answers. `answered` tells whether any byte came back.
template <class Stream>
std::string exchange(net::io_context& ioc, Stream& stream, beast::flat_buffer& buffer,
                     const http::request<http::empty_body>& request,
                     std::optional<response_parser>& parser, bool& answered) {
    answered = false;
    error_code ec = wait_for(ioc, stream, [&](auto handler) {
        http::async_write(stream, request, handler);
    });
    if (ec) return "write: " + cause_text(ec);
    for (int interim = 0;; ++interim) {
        parser.emplace();
        parser->header_limit(head_limit);
        // No body limit. Boost 1.74 mistakes an unset limit for zero on
        // bodies with a length, so the largest value stands in for it.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        std::size_t head_size = 0;
        ec = wait_for(ioc, stream, [&](auto handler) {
            http::async_read_header(stream, buffer, *parser,
                                    [&head_size, handler](error_code read_ec, std::size_t size) {
                                        head_size = size;
                                        handler(read_ec);
                                    });
        });
        settle_truncation(ec, *parser);
        // Beast applies its limit to the fields after the status line.
        if (!ec && head_size > head_limit) ec = http::error::header_limit;
        answered = answered || parser->got_some() || buffer.size() > 0;
        if (ec) return cause_text(ec);
        const unsigned status = parser->get().result_int();
        if (status < 100 || status > 199 || status == 101) return "";
        if (interim == max_interim_responses) return "too many 1xx informational responses";
    }
}

// Reads the next stretch of the body as sent (de-chunked) into `out`.
template <class Stream>
error_code read_raw(net::io_context& ioc, Stream& stream, beast::flat_buffer& buffer,
                    response_parser& parser, char* out, std::size_t room, std::size_t& size) {
    auto& body = parser.get().body();
    body.data = out;
    body.size = room;
    error_code ec = wait_for(ioc, stream, [&](auto handler) {
        http::async_read_some(stream, buffer, parser, handler);
    });
    if (ec == http::error::need_buffer) ec = {};
    settle_truncation(ec, parser);
    size = room - body.size;
    body.data = nullptr;
    return ec;
}

// Reads the body to its end (or `limit` decoded bytes), gunzipping when
// asked, and looks for `word` in it piece by piece; only the last
// word.size() - 1 bytes are kept across pieces, so memory stays flat.
template <class Stream>
body_outcome read_body(net::io_context& ioc, Stream& stream, beast::flat_buffer& buffer,
                       response_parser& parser, bool gzip, std::size_t limit,
                       std::string_view word) {
    body_outcome outcome;
    const std::size_t keep = word.empty() ? 0 : word.size() - 1;
    std::vector<char> area(keep + piece_size);
    char* const piece = area.data() + keep;
    std::size_t carried = 0;

    z_stream z{};
    std::vector<char> raw;
    std::unique_ptr<z_stream, int (*)(z_streamp)> z_guard(nullptr, inflateEnd);
    if (gzip) {
        if (inflateInit2(&z, 15 + 16) != Z_OK) {
            outcome.cause = "gzip: cannot start the decoder";
            return outcome;
        }
        z_guard.reset(&z);
        raw.resize(piece_size);
    }
    bool in_member = false;  // inside a gzip member
    std::size_t total = 0;

    while (total < limit) {
        std::size_t size = 0;
        if (!gzip) {
            if (parser.is_done()) break;
            error_code ec = read_raw(ioc, stream, buffer, parser, piece,
                                     std::min(piece_size, limit - total), size);
            if (ec) {
                outcome.cause = cause_text(ec);
                return outcome;
            }
        } else if (z.avail_in > 0) {
            if (!in_member) {
                inflateReset(&z);
                in_member = true;
            }
            z.next_out = reinterpret_cast<Bytef*>(piece);
            const std::size_t room = std::min(piece_size, limit - total);
            z.avail_out = static_cast<uInt>(room);
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                in_member = false;
            } else if (status != Z_OK) {
                outcome.cause = z.msg ? z.msg : "invalid gzip data";
                return outcome;
            }
            size = room - z.avail_out;
        } else {
            if (parser.is_done()) {
                if (in_member) outcome.cause = "unexpected EOF";
                break;
            }
            std::size_t got = 0;
            error_code ec = read_raw(ioc, stream, buffer, parser, raw.data(), raw.size(), got);
            if (ec) {
                outcome.cause = cause_text(ec);
                return outcome;
            }
            z.next_in = reinterpret_cast<Bytef*>(raw.data());
            z.avail_in = static_cast<uInt>(got);
        }

        total += size;
        if (word.empty() || outcome.found || size == 0) continue;
        const char* start = piece - carried;
        const std::size_t span = carried + size;
        outcome.found = contains(start, span, word);
        carried = std::min(keep, span);
        std::memmove(piece - carried, start + span - carried, carried);
    }
    return outcome;
}

std::unique_ptr<connection> take_idle(std::vector<std::unique_ptr<connection>>& idle,
                                      const std::string& key) {
    auto it = std::find_if(idle.begin(), idle.end(),
                           [&](const auto& conn) { return conn->key == key; });
    if (it == idle.end()) return nullptr;
    auto conn = std::move(*it);
    idle.erase(it);
    return conn;
}

bool is_followed(unsigned status, std::string_view location) {
    if (status == 301 || status == 302 || status == 303) return true;
    return (status == 307 || status == 308) && !location.empty();
}

result fetch_and_search(const std::string& url, const std::string& search_word) {
    web_url u;
    std::string error;
    if (!parse_url(url, u, error)) return unknown(error);

    net::io_context ioc(1);
    std::optional<net::ssl::context> tls_context;
    std::vector<std::unique_ptr<connection>> idle;
    std::unique_ptr<connection> conn;
    std::optional<response_parser> parser;
    std::string referer;
    int requests = 0;

    for (;;) {
        std::string cause = request_url_problem(u);
        if (!cause.empty()) return get_failure(u, cause);
        const std::string key = u.scheme + "://" + dial_host(u) + ":" + dial_port(u);

        http::request<http::empty_body> request{http::verb::get, request_target(u), 11};
        const auto host = host_field(u, cause);
        if (!host) return get_failure(u, cause);
        request.set(http::field::host, *host);
        request.set(http::field::user_agent, user_agent);
        if (const auto authorization = basic_authorization(u))
            request.set(http::field::authorization, *authorization);
        if (!referer.empty()) request.set(http::field::referer, referer);
        request.set(http::field::accept_encoding, "gzip");

        // A reused connection may have been closed by the server while idle:
        // then the request goes once more over a new one.
        conn = take_idle(idle, key);
        bool answered = false;
        if (conn) {
            cause = std::visit(
                [&](auto& stream) {
                    return exchange(ioc, stream, conn->buffer, request, parser, answered);
                },
                conn->stream);
            if (!cause.empty() && !answered) conn.reset();
        }
        if (!conn) {
            conn = open_connection(ioc, tls_context, u, key, cause);
            if (!conn) return get_failure(u, cause);
            cause = std::visit(
                [&](auto& stream) {
                    return exchange(ioc, stream, conn->buffer, request, parser, answered);
                },
                conn->stream);
        }
        if (!cause.empty()) return get_failure(u, cause);
        ++requests;

        const auto& head = parser->get();
        const unsigned status = head.result_int();
        const bool gzip = head[http::field::content_encoding] == "gzip";
        const std::string location(head[http::field::location]);
        if (!is_followed(status, location)) break;

        if (location.empty())
            return get_failure(u, std::to_string(status) + " response missing Location header");
        web_url next;
        if (!resolve_reference(u, location, next, error))
            return get_failure(u, "failed to parse Location header " +
                                      quote_text(redact_url_text(location)) + ": " + error);
        referer = (u.scheme == "https" && next.scheme == "http") ? "" : referer_form(u);

        const auto length = parser->content_length();
        if (gzip || !length || *length <= drain_limit) {
            std::visit(
                [&](auto& stream) {
                    read_body(ioc, stream, conn->buffer, *parser, gzip, drain_limit, "");
                },
                conn->stream);
        }
        if (parser->is_done() && parser->keep_alive() && conn->buffer.size() == 0)
            idle.push_back(std::move(conn));
        conn.reset();

        if (requests == max_requests)
            return unknown("Get " + redact_url_text(location) + ": stopped after " +
                           std::to_string(max_requests) + " redirects");
        u = std::move(next);
    }

    const unsigned status = parser->get().result_int();
    if (status != 200)
        return {2, "CRITICAL: URL is unreachable, status url: " + std::to_string(status) + "\n"};

    const bool gzip = parser->get()[http::field::content_encoding] == "gzip";
    const body_outcome body = std::visit(
        [&](auto& stream) {
            return read_body(ioc, stream, conn->buffer, *parser, gzip, SIZE_MAX, search_word);
        },
        conn->stream);
    if (!body.cause.empty()) return unknown(body.cause);
    if (body.found) return {0, "OK: The string " + search_word + " is present in the URL\n"};
    return {2, "CRITICAL: String " + search_word + " not present in the URL\n"};
}

void write_out(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void check_page(std::string url, std::string search_word) {
    result outcome{3, ""};
    try {
        outcome = fetch_and_search(url, search_word);
    } catch (const std::exception& e) {
        outcome = unknown(e.what());
    }
    write_out(outcome.line);
    std::exit(outcome.code);
}
