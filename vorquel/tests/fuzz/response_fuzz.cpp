// The response reading of the fetch, fed from fuzzed server bytes over an
// in-memory stream: heads, framing, interim answers, drained redirects on a
// reused connection, gzip and the search.
//
// Input: one byte for the most a read may bring (0: no limit), one byte
// for the word's length (1 to 8), the word, then what the server sends.

#include "exchange.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace net = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t read_size = data[0] == 0 ? read_room : data[0];
    const std::size_t word_size = 1 + data[1] % 8;
    if (size < 2 + word_size) {
        return 0;
    }
    const std::string word(input.substr(2, word_size));

    net::io_context ioc;
    beast::test::stream client(ioc);
    beast::test::stream server(ioc);
    client.connect(server);
    client.read_size(read_size);
    const std::string_view sent = input.substr(2 + word_size);
    client.append(beast::string_view(sent.data(), sent.size()));
    client.close_remote();

    auto wait = [&](auto start) {
        error_code outcome;
        bool finished = false;
        start([&](error_code ec, auto&&...) {
            outcome = ec;
            finished = true;
        });
        ioc.run();
        ioc.restart();
        // The stream holds all the input and then ends: a step that does
        // not finish is a step that waits for nothing.
        if (!finished) {
            std::abort();
        }
        return outcome;
    };

    beast::flat_buffer buffer;
    const get_request request{http::verb::get, "/", 11};
    std::optional<response_reader> reader;
    for (int response = 0; response < 4; ++response) {
        bool answered = false;
        const std::string cause = exchange(client, buffer, request, reader, answered, wait);
        if (buffer.size() > head_limit) {
            std::abort();
        }
        if (!cause.empty()) {
            break;
        }
        if (reader->status == 200) {
            body_scan scan;
            if (start_scan(scan, word, reader->content_encoding == "gzip")) {
                read_body(client, buffer, *reader, scan, wait);
            }
            break;
        }
        if (!drain_body(client, buffer, *reader, wait)) {
            break;
        }
    }
    if (buffer.size() > head_limit) {
        std::abort();
    }
    return 0;
}
