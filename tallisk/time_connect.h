#pragma once

// Times one TCP connect to the first IPv4 address of host, at the low 16 bits
// of port. Returns 1 with the time in seconds stored, or 0 after writing the
// line of the step that failed.
int time_connect(const char* host, int port, double* seconds);
