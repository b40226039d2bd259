#pragma once

#include <string>

// Decimal text to int: leading white space, one sign, digits taken modulo
// 2^32, the 32 bits read as two's complement. Never fails.
int decimal_to_int(const char* text);

// Fixed-point text with the given number of decimals: the exact value is
// first cut to 17 significant digits, then to the decimals, each time
// rounding half up.
std::string format_fixed(double value, int decimals);

// Seconds cut toward zero to whole milliseconds, held within int.
int to_milliseconds(double seconds);

// Counter span to seconds; 0 when the frequency is unusable.
int counts_to_seconds(long long start, long long end, long long frequency, double* seconds);
