/*
 * Decodes bytes one character at a time and encodes each again, so that the output is well-formed
 * UTF-8 whatever came in. Both public functions walk the text alike: Next gives a character and
 * its length, which moves the position on, and Append writes it. VisibleText also asks Acts
 * whether to write an escape instead. Nothing is kept between calls.
 */
#include "linecontrol/Utf8.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char32_t Replacement = 0xFFFD;

// The character at text[at], and its length; U+FFFD of length 1 where the bytes are no UTF-8:
// a stray continuation, a sequence cut short, an overlong form, a surrogate, or past U+10FFFF.
char32_t Next(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char first = byte(at);
    // Stays 1 on each failure below, so the walk moves on and tries the next byte afresh: E2 82 41
    // gives two U+FFFD, then "A".
    length = 1;
    if (first < 0x80) {
        return first;
    }
    std::size_t size = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    if (size == 0 || first > 0xF4 || at + size > text.size()) {
        return Replacement;
    }
    // Keeps the lead byte's payload bits: five for size 2, four for 3, three for 4.
    char32_t code = first & (0x7F >> size);
    for (std::size_t index = 1; index < size; ++index) {
        if ((byte(at + index) & 0xC0) != 0x80) {
            return Replacement;
        }
        code = code << 6 | (byte(at + index) & 0x3F);
    }
    // Indexed by size: C0 80 decodes to 0, below 0x80, and is refused as overlong.
    constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Least[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return Replacement;
    }
    length = size;
    return code;
}

// Expects a code from Next, so does no range check. U+FFFD takes three bytes, so bad input can
// grow threefold.
void Append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool Acts(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C ||
           (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

} // namespace

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        Append(valid, Next(text, at, length));
    }
    return valid;
}

std::string VisibleText(std::string_view text, std::size_t most) {
    std::string shown;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t code = Next(text, at, length);
        std::string piece;
        if (Acts(code)) {
            // Acts accepts nothing above U+FEFF, so four hex digits suffice: six characters and
            // the terminator.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            piece = escape;
        } else {
            Append(piece, code);
        }
        // Stops rather than skips, so the result has no gaps.
        if (shown.size() + piece.size() > most) {
            break;
        }
        shown += piece;
    }
    return shown;
}
