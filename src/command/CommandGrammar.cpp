/*
 * Turns the command's words into LineArguments through one table of forms, and makes the usage
 * text and the list of literal words from the same table. Parsing first takes the options out,
 * then picks the first row whose test accepts the remaining words, checks the options against what
 * that row takes, and lets the row read the words. The order of the rows therefore decides the
 * meaning, and their word counts hold only after the options are gone. A wrong use is thrown as
 * UsageError, which ReadLineArguments turns into text.
 */
#include "command/CommandGrammar.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/SplitWords.h"

#include <algorithm>
#include <cctype>

namespace CommandGrammar {

namespace {

using Words = std::vector<std::string>;
using Line = LineDevice::Line;

// The options, wherever they are among the words before a command to run, taken out; --at-most
// with its duration. A word alone is a verb or a port.
struct Options {
    bool json = false;
    bool timing = false;
    std::optional<std::chrono::microseconds> atMost;
    std::string atMostText;
};
Options TakeOptions(Words& words) {
    Options options;
    // A lone word stays where it is, so --json by itself reaches the row for unknown options and
    // is named in the error, instead of leaving an empty list.
    if (words.size() < 2) {
        return options;
    }
    // Looked up anew at each use, because every erase moves the words and invalidates earlier
    // iterators. It bounds the search for options: in ttyS4 rts on while ls --json, the --json
    // belongs to ls and stays.
    const auto command = [&words] { return std::find(words.begin(), words.end(), "while"); };
    const auto taken = [&](const std::string& option) {
        const auto end = command();
        const auto kept = std::remove(words.begin(), end, option);
        // Compared before the erase, which invalidates both iterators. Every occurrence is
        // removed, so an option given twice counts as given once.
        const bool found = kept != end;
        words.erase(kept, end);
        return found;
    };
    options.timing = taken("--timing");
    options.json = taken("--json");
    if (words.size() > 1) {
        if (const auto at = std::find(words.begin() + 1, command(), "--at-most"); at != command()) {
            // True when the option is the last word and also when while follows it directly, so
            // the read of the next word stays in range and never takes while for a duration.
            if (at + 1 == command()) {
                throw UsageError("no duration after \"--at-most\": give one like 30s or 3m");
            }
            options.atMost = ReadDurationWord(*(at + 1));
            options.atMostText = *(at + 1);
            // Both words go, and their values are copied out before that. From ttyS4 --at-most 30s
            // rts held remain ttyS4 rts held, the three words that the held form's test counts.
            words.erase(at, at + 2);
        }
    }
    return options;
}

// An index past the end gives false, so tests may ask for a word that was not given. Only the
// given word is lowered; verb must already be in lower case.
bool Verb(const Words& words, std::size_t at, const char* verb) {
    return words.size() > at && Lowered(words[at]) == verb;
}

void ReadPreset(const Words& words, LineArguments& parsed) {
    parsed.kind = LineArguments::Preset;
    parsed.port = words[0];
    // Returns with parsed.preset untouched, so no line is listed.
    if (words.size() == 3 && Lowered(words[2]) == "none") {
        return;
    }
    // The port and the verb are two words and each line brings two more, so a complete preset has
    // an even count: ttyUSB0 preset rts off dtr on is six. Checking here keeps the read of
    // words[at + 1] below in range.
    if (words.size() == 2 || words.size() % 2 != 0) {
        throw UsageError("preset takes lines and their states, like preset rts off dtr on, or "
                         "none");
    }
    std::vector<LineDevice::Change> lines;
    for (std::size_t at = 2; at < words.size(); at += 2) {
        const Line line = ReadLineWord(words[at]);
        // Compares the line that was read, not its spelling, so that no line can carry two states.
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const LineDevice::Change& given) { return given.line == line; })) {
            throw UsageError("\"" + words[at] + "\" is named twice after preset");
        }
        lines.push_back({line, ReadStateWord(words[at + 1])});
    }
    // Sorted by line, so the order typed does not matter: rts off dtr on and dtr on rts off give
    // the same list. With duplicates refused above, that order is unambiguous.
    std::sort(
        lines.begin(), lines.end(),
        [](const LineDevice::Change& a, const LineDevice::Change& b) { return a.line < b.line; });
    parsed.preset = std::move(lines);
}

void ReadWait(const Words& words, LineArguments& parsed) {
    // The row's test looks only at the verb, so the count is settled here before words 2 to 4 are
    // read: ttyS4 wait dsr on 5s has exactly five.
    if (words.size() != 5) {
        throw UsageError("wait takes an input, a state and a limit, like wait dsr on 5s");
    }
    const std::optional<Input> input = InputNamed(Lowered(words[2]));
    if (!input) {
        throw UsageError("unknown input \"" + words[2] + "\": use cts, dsr, dcd or ri");
    }
    parsed.kind = LineArguments::Wait;
    parsed.port = words[0];
    parsed.input = *input;
    parsed.on = ReadStateWord(words[3]);
    parsed.limit = ReadDurationWord(words[4]);
    parsed.limitText = words[4];
}

// Relies on its row's test, which has already found at least four words with while as the fourth;
// the reads of the first three need no check of their own.
void ReadHoldWhile(const Words& words, LineArguments& parsed) {
    parsed.port = words[0];
    parsed.line = ReadLineWord(words[1]);
    if (Lowered(words[2]) != "on") {
        throw UsageError("a line is held on, not \"" + words[2] +
                         "\": use PORT LINE on while COMMAND");
    }
    if (words.size() == 4) {
        throw UsageError("no command after \"while\": give the one to run, like while sleep 5");
    }
    parsed.kind = LineArguments::HoldWhile;
    // The command's words are passed on as typed, its own options included: ttyS4 rts on while
    // sleep 5 gives sleep and 5.
    parsed.command.assign(words.begin() + 4, words.end());
}

// The form named alone, after the port where it takes one.
template <LineArguments::Kind kind, bool port>
void ReadAlone(const Words& words, LineArguments& parsed) {
    // The kind and the port flag are template parameters because Row::read is a plain function
    // pointer, which cannot carry captured values.
    parsed.kind = kind;
    if (port) {
        parsed.port = words[0];
    }
}

} // namespace

// The first match wins. Rows that look at the first word alone come first, so a port called list
// would be read as the verb; then the row that refuses other dashes; then the forms that begin
// with a port. A new form must stand before the last row, which accepts everything, and before any
// row whose test would also accept its words.
const std::array<Row, 17> Rows{{
    {"--help", -1, Json, "",
     [](const Words& words) { return words[0] == "--help" || words[0] == "-h"; },
     ReadAlone<LineArguments::Help, false>},
    {"--version", -1, Json, "", [](const Words& words) { return words[0] == "--version"; },
     ReadAlone<LineArguments::Version, false>},
    {"list [--json]", 0, Json, "", [](const Words& words) { return words[0] == "list"; },
     [](const Words& words, LineArguments& parsed) {
         // The test accepts any words after list, so that a surplus one is named here instead of
         // being tried as a step of a port called list.
         if (words.size() > 1) {
             throw UsageError("unknown argument \"" + words[1] + "\" after list");
         }
         parsed.kind = LineArguments::List;
     }},
    {"release", -1, Nothing, "", [](const Words& words) { return words[0] == "release"; },
     [](const Words& words, LineArguments& parsed) {
         if (words.size() > 1) {
             throw UsageError("unknown argument \"" + words[1] + "\" after release");
         }
         parsed.kind = LineArguments::ReleaseAll;
     }},
    {"sequences [--json]", 12, Json, "", [](const Words& words) { return words[0] == "sequences"; },
     [](const Words& words, LineArguments& parsed) {
         if (words.size() > 1) {
             throw UsageError("unknown argument \"" + words[1] + "\" after sequences");
         }
         parsed.kind = LineArguments::Sequences;
     }},
    // Any other option where a port belongs.
    {"", -1, Nothing, "", [](const Words& words) { return words[0].starts_with("-"); },
     [](const Words& words, LineArguments&) {
         // This reader always throws. It must stay below --help, -h and --version, which its test
         // would accept too.
         throw UsageError("unknown option \"" + words[0] + "\"");
     }},
    {"PORT [--json]", 2, Json, "", [](const Words& words) { return words.size() == 1; },
     ReadAlone<LineArguments::State, true>},
    {"PORT [--timing [--json]] -", 3, Timing | Json, "-",
     [](const Words& words) { return words.size() == 2 && words[1] == "-"; },
     ReadAlone<LineArguments::Script, true>},
    {"PORT hold", 8, Nothing, "hold",
     [](const Words& words) { return words.size() == 2 && Verb(words, 1, "hold"); },
     ReadAlone<LineArguments::KeepOpen, true>},
    {"PORT watch [--json]", 6, Json, "watch",
     [](const Words& words) { return Verb(words, 1, "watch"); },
     [](const Words& words, LineArguments& parsed) {
         if (words.size() > 2) {
             throw UsageError("unknown argument \"" + words[2] + "\" after watch");
         }
         parsed.kind = LineArguments::Watch;
         parsed.port = words[0];
     }},
    {"PORT wait INPUT STATE LIMIT", 7, Nothing, "wait",
     [](const Words& words) { return Verb(words, 1, "wait"); }, ReadWait},
    {"PORT [--at-most DURATION] LINE held", 5, AtMost, "held",
     [](const Words& words) { return words.size() == 3 && Verb(words, 2, "held"); },
     [](const Words& words, LineArguments& parsed) {
         parsed.kind = LineArguments::Held;
         parsed.port = words[0];
         parsed.line = ReadLineWord(words[1]);
     }},
    {"PORT [--at-most DURATION] LINE on while COMMAND [ARG]...", 4, AtMost, "while",
     [](const Words& words) { return words.size() >= 4 && Verb(words, 3, "while"); },
     ReadHoldWhile},
    {"[PORT] release", 9, Nothing, "release",
     [](const Words& words) { return words.size() == 2 && Verb(words, 1, "release"); },
     ReadAlone<LineArguments::Release, true>},
    {"PORT [--timing [--json]] run NAME", 11, Timing | Json, "",
     [](const Words& words) { return Verb(words, 1, "run"); },
     [](const Words& words, LineArguments& parsed) {
         // A missing or surplus name is refused here, since the test checks the verb alone;
         // otherwise words[2] could lie past the end.
         if (words.size() != 3) {
             throw UsageError("run takes one sequence's name, like run esp32-boot; "
                              "rs232tavrel-line sequences lists them");
         }
         parsed.kind = LineArguments::Run;
         parsed.port = words[0];
         parsed.sequence = words[2];
     }},
    {"PORT preset LINE STATE [LINE STATE]... | none", 10, Nothing, "preset",
     [](const Words& words) { return Verb(words, 1, "preset"); }, ReadPreset},
    {"PORT [--timing [--json]] STEP [STEP]...", 1, Timing | Json, "",
     [](const Words&) { return true; },
     [](const Words& words, LineArguments& parsed) {
         parsed.kind = LineArguments::Switch;
         parsed.port = words[0];
         // Everything after the port is taken as steps, so words that fit no earlier form are
         // judged by ParseSteps.
         parsed.steps = ParseSteps({words.begin() + 1, words.end()});
     }},
}};

LineArguments ParseLineArguments(const std::vector<std::string>& arguments) {
    // A copy, because taking the options out shortens the list.
    Words words = arguments;
    const Options options = TakeOptions(words);
    // Reached with no arguments at all, and with options alone, such as --json --timing. The rows'
    // tests read words[0], so nothing empty may pass.
    if (words.empty()) {
        throw UsageError("no port given");
    }
    // Dereferenced without a check for the end, which holds only while the last row accepts all
    // words.
    const Row& form =
        *std::find_if(Rows.begin(), Rows.end(), [&](const Row& each) { return each.is(words); });
    if (options.timing && !(form.takes & Timing)) {
        throw UsageError(form.verb.empty()
                             ? "--timing goes with steps: PORT --timing LINE STATE "
                               "... or PORT --timing -"
                             : "--timing goes with steps, not with " + std::string(form.verb));
    }
    if (options.atMost && !(form.takes & AtMost)) {
        throw UsageError("--at-most goes with a held line: PORT LINE held or PORT LINE on while "
                         "COMMAND");
    }
    // A form that takes both options needs --timing before it takes --json: ttyS4 --json rts on is
    // refused, while ttyS4 --json, whose form takes Json without Timing, passes.
    if (options.json && (!(form.takes & Json) || ((form.takes & Timing) && !options.timing))) {
        throw UsageError("--json goes with list, PORT alone, PORT watch, or steps beside "
                         "--timing");
    }
    LineArguments parsed;
    // The options are checked first, so a misplaced option is reported before a badly written
    // word.
    form.read(words, parsed);
    parsed.json = options.json;
    parsed.timing = options.timing;
    parsed.atMost = options.atMost;
    parsed.atMostText = options.atMostText;
    return parsed;
}

// Gives either the arguments or the error's text. Only UsageError is caught; any other exception
// goes on to the caller.
ReadArguments ReadLineArguments(const std::vector<std::string>& arguments) {
    try {
        return {ParseLineArguments(arguments), {}};
    } catch (const UsageError& error) {
        return {std::nullopt, error.what()};
    }
}

std::string UsageLines() {
    std::vector<const Row*> shown;
    for (const Row& form : Rows) {
        if (form.shownAt >= 0) {
            shown.push_back(&form);
        }
    }
    // The order shown differs from the order tried: the steps form is tried last but shown second.
    // Pointers are sorted so that Rows keeps its order.
    std::sort(shown.begin(), shown.end(),
              [](const Row* a, const Row* b) { return a->shownAt < b->shownAt; });
    std::string text;
    for (const Row* form : shown) {
        // The seven spaces are as wide as "Usage: ", which lines up the later forms under the
        // first.
        text += (text.empty() ? "Usage: " : "       ") + std::string("rs232tavrel-line ") +
                std::string(form->usage) + "\n";
    }
    return text;
}

std::vector<std::string> LiteralWords() {
    std::vector<std::string> words;
    const auto take = [&words](std::string_view text) {
        for (std::string word : ::SplitWords(text)) {
            // Strips the usage notation before judging the word: [--json] becomes --json, and a
            // bare ... becomes empty and is dropped.
            std::erase_if(word, [](char c) { return c == '[' || c == ']' || c == '.'; });
            const bool literal = !word.empty() && word != "|" && word != "=" &&
                                 std::none_of(word.begin(), word.end(), [](char c) {
                                     // One capital marks a value, so the STEP line yields only
                                     // pulse. The cast is needed because isupper is undefined for
                                     // a negative char.
                                     return std::isupper(static_cast<unsigned char>(c));
                                 });
            if (literal && std::find(words.begin(), words.end(), word) == words.end()) {
                words.push_back(word);
            }
        }
    };
    // Rows left out of the usage count too, so --help and --version are among the words.
    for (const Row& form : Rows) {
        take(form.usage);
    }
    for (const std::string_view value : Values) {
        take(value);
    }
    return words;
}

} // namespace CommandGrammar
