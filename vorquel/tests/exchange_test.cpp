#include "exchange.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds `body` to a scan in pieces of `piece` bytes.
bool scan_found(const std::string& body, const std::string& word, std::size_t piece)
{
    body_scan scan;
    EXPECT_TRUE(start_scan(scan, word, false));
    for (std::size_t at = 0; at < body.size(); at += piece) {
        EXPECT_TRUE(scan_piece(scan, std::string_view(body).substr(at, piece)));
    }
    EXPECT_TRUE(finish_scan(scan));
    return scan.found;
}

// The word at every place of a body longer than a few of the search's
// 64-byte steps, the body whole and cut into pieces that split it.
TEST(body_scan, finds_the_word_wherever_it_lies)
{
    for (const std::string word : {"n", "ne", "needle", "a longer needle, 24 byte"}) {
        // Fillers that match the word's first and last byte but not its middle.
        std::string filler(200, '.');
        for (std::size_t i = 0; i + word.size() <= filler.size(); i += word.size() + 3) {
            filler[i] = word.front();
            filler[i + word.size() - 1] = word.back();
        }
        if (word.size() > 2) {
            ASSERT_EQ(filler.find(word), std::string::npos);
            for (const std::size_t piece : {1, 7, 64, 1000}) {
                EXPECT_FALSE(scan_found(filler, word, piece)) << word << " " << piece;
            }
        }
        for (std::size_t place = 0; place + word.size() <= filler.size(); ++place) {
            std::string body = filler;
            body.replace(place, word.size(), word);
            for (const std::size_t piece : {1, 7, 64, 1000}) {
                EXPECT_TRUE(scan_found(body, word, piece)) << word << " at " << place << " in " << piece;
            }
        }
    }
}

}  // namespace
