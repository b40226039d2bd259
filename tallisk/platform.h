#pragma once

// Windows Sockets, the performance counter and a text-mode standard output:
// the real ones on Windows, our stand-in elsewhere.
#ifdef _WIN32
// Before windows.h, which would bring in the old sockets header.
#include <winsock2.h>

#include <windows.h>
#else
#include "posix_platform.h"
#endif
