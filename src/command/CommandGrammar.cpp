#include "command/CommandGrammar.h"

#include "linecontrol/Words.h"

#include <algorithm>
#include <cctype>

namespace CommandGrammar {

std::string UsageLines() {
    std::string text;
    for (const std::string_view form : Forms) {
        text += (text.empty() ? "Usage: " : "       ") + std::string("rs232tavrel-line ") +
                std::string(form) + "\n";
    }
    return text;
}

std::vector<std::string> LiteralWords() {
    std::vector<std::string> words;
    const auto take = [&words](std::string_view text) {
        for (std::string word : Words(std::string(text))) {
            std::erase_if(word, [](char c) { return c == '[' || c == ']' || c == '.'; });
            const bool literal = !word.empty() && word != "|" && word != "=" &&
                                 std::none_of(word.begin(), word.end(), [](char c) {
                                     return std::isupper(static_cast<unsigned char>(c));
                                 });
            if (literal && std::find(words.begin(), words.end(), word) == words.end()) {
                words.push_back(word);
            }
        }
    };
    for (const std::string_view form : Forms) {
        take(form);
    }
    for (const std::string_view value : Values) {
        take(value);
    }
    for (const std::string_view alone : Alone) {
        take(alone);
    }
    return words;
}

} // namespace CommandGrammar
