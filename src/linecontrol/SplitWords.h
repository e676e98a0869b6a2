#pragma once

#include <string>
#include <string_view>
#include <vector>

// The words of a line of text, split at white space as a shell's reading would, without a
// stream: a run's every request and answer is split so, and a stream's set-up costs more than
// the split itself.
std::vector<std::string> SplitWords(std::string_view text);
// The text without the spaces, tabs and carriage returns around it.
std::string Trimmed(std::string_view text);
