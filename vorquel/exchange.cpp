/*
 * Searches a response body for the word, piece by piece. start_scan sets the word and, for gzip, a
 * zlib inflater; scan_piece inflates each piece the parser hands over when needed and passes the
 * plain text to search_piece, which keeps word.size() - 1 bytes between pieces so a match across a
 * boundary is found. finish_scan rejects a body that ends inside a gzip member; cause_text turns
 * step errors into status-line wording.
 */
#include "exchange.hpp"

#include <boost/beast/core/error.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Inflated output is searched in pieces of this size.
constexpr std::size_t inflate_piece = 64 * 1024;

void search_piece(body_scan& scan, std::string_view piece)
{
    if (scan.found || piece.empty()) {
        return;
    }
    // The word must not be empty; main rejects an empty one.
    const std::size_t keep = scan.word.size() - 1;
    if (!scan.tail.empty()) {
        // The word may start in the kept tail and end in this piece.
        std::string seam = scan.tail;
        seam.append(piece.substr(0, keep));
        if (contains(seam, scan.word)) {
            scan.found = true;
            return;
        }
    }
    if (contains(piece, scan.word)) {
        scan.found = true;
        return;
    }
    if (piece.size() >= keep) {
        scan.tail.assign(piece.substr(piece.size() - keep));
    } else {
        // Tail "xyz", piece "ab", keep 3: appending gives "xyzab" and erasing 2 bytes leaves
        // "zab".
        scan.tail.append(piece);
        scan.tail.erase(0, scan.tail.size() - std::min(scan.tail.size(), keep));
    }
}

}  // namespace

bool start_scan(body_scan& scan, std::string word, bool gzip)
{
    scan.word = std::move(word);
    if (!gzip) {
        return true;
    }
    auto* z = new z_stream{};
    // 16 + 15: gzip framing, the largest window.
    if (inflateInit2(z, 16 + 15) != Z_OK) {
        delete z;
        scan.cause = "gzip: cannot start the decoder";
        return false;
    }
    // From here end_inflater frees the decoder with the scan.
    scan.inflater.reset(z);
    scan.inflated.resize(inflate_piece);
    return true;
}

bool scan_piece(body_scan& scan, std::string_view piece)
{
    z_stream* z = scan.inflater.get();
    if (z == nullptr) {
        search_piece(scan, piece);
        return true;
    }
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z->avail_in = static_cast<uInt>(piece.size());
    // Each round inflates into the 64 KiB buffer and searches what came out, until zlib has taken
    // all input.
    while (z->avail_in > 0) {
        if (!scan.in_member) {
            // The next gzip member of a multi-member body.
            inflateReset(z);
            scan.in_member = true;
        }
        z->next_out = scan.inflated.data();
        z->avail_out = static_cast<uInt>(scan.inflated.size());
        const int status = inflate(z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            scan.in_member = false;
        } else if (status != Z_OK) {
            scan.cause = z->msg != nullptr ? z->msg : "invalid gzip data";
            return false;
        }
        const std::size_t size = scan.inflated.size() - z->avail_out;
        search_piece(scan, std::string_view(reinterpret_cast<const char*>(scan.inflated.data()), size));
    }
    return true;
}

bool finish_scan(body_scan& scan)
{
    if (scan.in_member) {
        scan.cause = "unexpected EOF";
        return false;
    }
    return true;
}

// Where SSE2 is at hand, the first and the last byte of the word are
// tested at 64 places at once and only those places are compared in full;
// data that makes many of them fail goes to the plain search, which is
// slower but has no bad cases.
bool contains(std::string_view data, std::string_view word)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    const std::size_t last = word.size() - 1;
    const __m128i first_byte = _mm_set1_epi8(word.front());
    const __m128i last_byte = _mm_set1_epi8(word.back());
    std::size_t spent = 0;
    // 64 + last bytes must remain so the tail loads at from + last stay in range. spent adds
    // word.size() for every candidate that fails the full compare; once it reaches data.size(),
    // the rest goes to the plain search.
    for (; done + 64 + last <= data.size() && spent < data.size(); done += 64) {
        const char* at = data.data() + done;
        std::uint64_t candidates = 0;
        for (int block = 0; block < 4; ++block) {
            const char* from = at + 16 * block;
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + last));
            const auto found = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(head, first_byte), _mm_cmpeq_epi8(tail, last_byte)))));
            // Each 16-byte block fills its own 16 bits of the 64-place mask.
            candidates |= found << (16 * block);
        }
        while (candidates != 0) {
            const int place = std::countr_zero(candidates);
            // For a word of one or two bytes the first and last byte tests already cover it.
            if (last < 2 || std::memcmp(at + place + 1, word.data() + 1, last - 1) == 0) {
                return true;
            }
            spent += word.size();
            candidates &= candidates - 1;
        }
    }
#endif
    // Every start before done has been tested, so only the rest is searched.
    return data.substr(done).find(word) != std::string_view::npos;
}

std::string cause_text(const error_code& ec)
{
    if (ec == beast::error::timeout) {
        // With the 30 s limit this reads "no progress for 30 seconds".
        return "no progress for " + std::to_string(no_progress_limit.count()) + " seconds";
    }
    if (ec == http::error::end_of_stream) {
        return "EOF";
    }
    if (ec == http::error::partial_message) {
        return "unexpected EOF";
    }
    if (ec == http::error::header_limit) {
        return "server response headers exceeded " + std::to_string(head_limit) + " bytes; aborted";
    }
    if (ec == http::error::buffer_overflow) {
        return "server response chunk header or trailer exceeded " + std::to_string(head_limit) +
               " bytes; aborted";
    }
    return ec.message();
}
