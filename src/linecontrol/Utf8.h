#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from elsewhere made fit to show: what is not UTF-8 becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// The same, with every character that acts rather than shows written as a visible escape,
// "\u202e": controls (C0, C1, DEL), those that turn the direction of what follows, and those
// that show nothing; cut to at most most bytes, never inside a character or an escape.
std::string VisibleText(std::string_view text, std::size_t most);
