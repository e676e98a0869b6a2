/*
 * Splits a text into words, or trims its ends, by searching for blanks and for what is not blank.
 */
#include "linecontrol/SplitWords.h"

std::vector<std::string> SplitWords(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    std::vector<std::string> words;
    for (std::size_t start = text.find_first_not_of(space); start != std::string_view::npos;) {
        // After the last word end is npos: substr then stops at the text's end, and the next
        // search, starting from npos, finds nothing and ends the loop.
        const std::size_t end = text.find_first_of(space, start);
        words.emplace_back(text.substr(start, end - start));
        start = text.find_first_not_of(space, end);
    }
    return words;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, last - first + 1));
}
