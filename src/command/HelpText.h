#pragma once

#include <string>

// What rs232tavrel-line prints of itself: the usage, its forms as the grammar has them
// (CommandGrammar.h) and what their values are, for --help and with a usage error; and what
// --help says after it, of the keeper and of network ports. The manual page has the rest.
std::string LineUsage();
extern const char* const LineHelp;
