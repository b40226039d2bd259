#pragma once

// One HTTP exchange over any stream: the request out, the head of the
// response in, its body searched or thrown away. The fetch runs it over
// TCP and TLS connections, the fuzz target over an in-memory stream.

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;
using get_request = http::request<http::empty_body>;

// The longest a connection may go without moving a byte.
constexpr std::chrono::seconds no_progress_limit{30};
// The status line and header fields of one response, together.
constexpr std::size_t head_limit = 10 * 1024 * 1024;
// The largest single read: large reads keep the cost per byte of a big
// body low.
constexpr std::size_t read_room = 256 * 1024;
constexpr int max_interim_responses = 5;
// A redirect body up to this size is read off so that its connection can
// serve the hop.
constexpr std::uint64_t drain_limit = 2048;

inline void end_inflater(z_stream* z)
{
    inflateEnd(z);
    delete z;
}

// The search of a body for the word, piece by piece: only the last
// word.size() - 1 bytes are kept between pieces, so memory stays flat
// whatever the body's size. A gzip body is inflated on the way.
struct body_scan {
    std::string word;
    bool found = false;
    std::string tail;
    std::unique_ptr<z_stream, void (*)(z_stream*)> inflater{nullptr, end_inflater};
    bool in_member = false;  // inside a gzip member
    std::vector<unsigned char> inflated;
    std::string cause;  // why the body could not be read
};

// Readies `scan` for a body; false (with scan.cause) when the decoder
// cannot start.
bool start_scan(body_scan& scan, std::string word, bool gzip);
// Takes the next piece of the body as sent; false with scan.cause on damaged
// gzip data.
bool scan_piece(body_scan& scan, std::string_view piece);
// The body has ended; false with scan.cause when a gzip member is cut off.
bool finish_scan(body_scan& scan);

// Whether `word` occurs in `data`.
bool contains(std::string_view data, std::string_view word);

// The cause text of a failed step, for the status line.
std::string cause_text(const error_code& ec);

// Parses one response and keeps only what the fetch reads of its head:
// the status, the first "Location" and "Content-Encoding" values, and what
// the parser itself tracks for framing and keep-alive. The body goes to
// `scan`, or is counted and dropped when there is none.
class response_reader : public http::basic_parser<false> {
public:
    response_reader()
    {
        // No body limit. Beast 1.74 takes an unset limit for zero on bodies
        // with a length, so the largest value stands in for it.
        body_limit(std::numeric_limits<std::uint64_t>::max());
        // The head limit is ours (head_size), over the status line too.
        header_limit(std::numeric_limits<std::uint32_t>::max());
    }

    unsigned status = 0;
    std::optional<std::string> location;
    std::optional<std::string> content_encoding;
    std::size_t head_size = 0;
    body_scan* scan = nullptr;

private:
    void on_request_impl(http::verb, beast::string_view, beast::string_view, int, error_code&) override {}

    void on_response_impl(int code, beast::string_view, int, error_code&) override
    {
        status = static_cast<unsigned>(code);
    }

    void on_field_impl(http::field name, beast::string_view, beast::string_view value, error_code&) override
    {
        if (name == http::field::location && !location) {
            location.emplace(value);
        } else if (name == http::field::content_encoding && !content_encoding) {
            content_encoding.emplace(value);
        }
    }

    void on_header_impl(error_code&) override {}

    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

    std::size_t on_body_impl(beast::string_view body, error_code& ec) override
    {
        if (scan != nullptr && !scan_piece(*scan, std::string_view(body.data(), body.size()))) {
            ec = make_error_code(boost::system::errc::illegal_byte_sequence);
        }
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override
    {
        return on_body_impl(body, ec);
    }

    void on_finish_impl(error_code& ec) override
    {
        if (scan != nullptr && !finish_scan(*scan)) {
            ec = make_error_code(boost::system::errc::illegal_byte_sequence);
        }
    }
};

// A Wait runs one asynchronous step to its end: wait(start) calls
// start(handler) to begin the step and returns the step's error.

// Feeds `reader` from `stream` until its head is complete, or the whole
// message with `whole_message`. Bytes that the parser has not taken yet stay
// in `buffer`, which never holds more than head_limit of them: neither a
// head nor the framing of a chunked body can make memory grow without end.
template <class Stream, class Wait>
error_code parse_from(Stream& stream, beast::flat_buffer& buffer, response_reader& reader, bool whole_message,
                      Wait& wait)
{
    // Also caps how far the buffer grows.
    buffer.max_size(head_limit);
    for (;;) {
        if (whole_message ? reader.is_done() : reader.is_header_done()) {
            return {};
        }
        error_code ec;
        if (buffer.size() > 0) {
            const bool in_head = !reader.is_header_done();
            // Stopping after the head lets head_size count the head alone.
            reader.eager(!in_head);
            const std::size_t used = reader.put(buffer.data(), ec);
            buffer.consume(used);
            if (in_head) {
                reader.head_size += used;
                if (reader.head_size > head_limit ||
                    (!reader.is_header_done() && reader.head_size + buffer.size() >= head_limit)) {
                    return http::error::header_limit;
                }
            }
            if (ec && ec != http::error::need_more) {
                return ec;
            }
            if (!ec && used > 0) {
                continue;
            }
            if (buffer.size() >= head_limit) {
                return http::error::buffer_overflow;
            }
        }

        std::size_t got = 0;
        auto space = buffer.prepare(std::min(read_room, head_limit - buffer.size()));
        ec = wait([&](auto handler) {
            stream.async_read_some(space, [&got, handler](error_code read_ec, std::size_t size) mutable {
                got = size;
                handler(read_ec);
            });
        });
        buffer.commit(got);
        if (got > 0) {
            continue;
        }
        // A TLS peer that closes without close_notify ends the connection
        // like any other peer.
        if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
            if (!reader.got_some() && buffer.size() == 0) {
                return http::error::end_of_stream;
            }
            reader.put_eof(ec);
            if (ec) {
                return ec;
            }
            continue;
        }
        if (ec) {
            return ec;
        }
    }
}

// Sends `request` and reads the head of its final response into `reader`,
// skipping interim 1xx answers. Returns "" or the cause of the failure;
// `answered` tells whether any byte came back.
template <class Stream, class Wait>
std::string exchange(Stream& stream, beast::flat_buffer& buffer, const get_request& request,
                     std::optional<response_reader>& reader, bool& answered, Wait& wait)
{
    answered = false;
    error_code ec = wait([&](auto handler) { http::async_write(stream, request, handler); });
    if (ec) {
        return "write: " + cause_text(ec);
    }
    for (int interim = 0;; ++interim) {
        reader.emplace();
        ec = parse_from(stream, buffer, *reader, false, wait);
        answered = answered || reader->got_some() || buffer.size() > 0;
        if (ec) {
            return cause_text(ec);
        }
        if (reader->status < 100 || reader->status > 199 || reader->status == 101) {
            return "";
        }
        if (interim == max_interim_responses) {
            return "too many 1xx informational responses";
        }
    }
}

// Reads the body of the final response through `scan`. Returns "" or the
// cause of the failure.
template <class Stream, class Wait>
std::string read_body(Stream& stream, beast::flat_buffer& buffer, response_reader& reader, body_scan& scan,
                      Wait& wait)
{
    reader.scan = &scan;
    const error_code ec = parse_from(stream, buffer, reader, true, wait);
    reader.scan = nullptr;
    if (!scan.cause.empty()) {
        return scan.cause;
    }
    return ec ? cause_text(ec) : "";
}

// Reads off a redirect's body when that is cheap: a body of at most
// drain_limit bytes, in the time that `wait` allows. Returns whether the
// connection can carry the next request.
template <class Stream, class Wait>
bool drain_body(Stream& stream, beast::flat_buffer& buffer, response_reader& reader, Wait& wait)
{
    const auto length = reader.content_length();
    if (length && *length > drain_limit) {
        return false;
    }
    reader.body_limit(drain_limit);
    const error_code ec = parse_from(stream, buffer, reader, true, wait);
    return !ec && reader.keep_alive() && buffer.size() == 0;
}
