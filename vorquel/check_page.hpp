#pragma once

#include <string>

// Fetches url with one GET (and its redirect hops), looks for search_word in
// the body, prints the one status line and ends the process with its code.
[[noreturn]] void check_page(std::string url, std::string search_word);
