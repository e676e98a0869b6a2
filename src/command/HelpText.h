#pragma once

// What rs232tavrel-line prints of itself: the usage, for --help and with a usage error, and what
// --help says after it, of the keeper and of network ports. The manual page has the rest.
extern const char* const LineUsage;
extern const char* const LineHelp;
