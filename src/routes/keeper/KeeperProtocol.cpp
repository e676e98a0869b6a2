/*
 * Turns the keeper's requests and answers into one line of words each, and back. A request is
 * written for a given version, with a prefix from version 2 on; DecodeRequest takes the prefix
 * off, DecodeVerb reads the rest, and the Verbs table then refuses a kind that the version does
 * not know. Answers carry no prefix: Encode shapes them to the version it is given, and
 * DecodeAnswer tells the forms apart by their words. Malformed text gives nothing rather than an
 * error, and no state is kept between calls.
 */
#include "routes/keeper/KeeperProtocol.h"

#include "linecontrol/Durations.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/NetworkPorts.h"
#include "linecontrol/SplitWords.h"

#include <array>
#include <charconv>
#include <sys/ioctl.h>

namespace KeeperProtocol {

namespace {

// The only bits that a keep may carry, for either of its two numbers.
constexpr int ModemLines = TIOCM_DTR | TIOCM_RTS;

// Joins lambdas into one visitor for std::visit, so that a kind of request or answer left without
// its lambda fails to compile.
template <typename... Each> struct Overloaded : Each... { using Each::operator()...; };

// The whole word must be the number: "12x", an empty word and a value too large for an int all
// give nothing. A minus sign is accepted, so callers check the range themselves.
std::optional<int> Number(const std::string& word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || word.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> LineBits(const std::string& word) {
    const std::optional<int> bits = Number(word);
    // With DTR as 2 and RTS as 4, the words 0, 2, 4 and 6 pass and 8 does not. A negative number
    // has its sign bit outside the mask, and so is refused as well.
    return bits && (*bits & ~ModemLines) == 0 ? bits : std::nullopt;
}

// Whether a word is a line's state, and which: nothing for "unknown".
bool ReadState(const std::string& word, std::optional<bool>& state) {
    // StateNamed gives nothing both for "unknown" and for a word that is no state, so "unknown" is
    // compared first to tell the two apart.
    if (word != StateWord(std::nullopt) && !StateNamed(word)) {
        return false;
    }
    state = StateNamed(word);
    return true;
}

// The seven lines in the order the answer writes them.
std::array<std::optional<bool>*, 7> InOrder(LineStates& lines) {
    // Encode and DecodeAnswer both go through this order, so changing it changes the message
    // itself. The pointers lead into the caller's object and last no longer than it does.
    return {&lines.txd, &lines.rts, &lines.dtr, &lines.cts, &lines.dsr, &lines.dcd, &lines.ri};
}

// Each request's verb, in the order of Request's kinds, and the first version that knows it.
struct Verb {
    std::string_view word;
    int since;
};
// Looked up by the variant's index, so a new kind needs its entry at the same place. A missing
// last entry would still compile, with version 0, and its request would then be accepted in every
// version.
constexpr std::array<Verb, std::variant_size_v<Request>> Verbs{{{"keep", 1},
                                                                {"peek", 1},
                                                                {"break", 1},
                                                                {"release", 1},
                                                                {"release-all", 1},
                                                                {"list", 1},
                                                                {"switch", 1},
                                                                {"read", 1},
                                                                {"follow", 2},
                                                                {"hold", 4},
                                                                {"presets", 5}}};
// Two lines in one switch, and a hold's limit, each from their own version on.
constexpr int SwitchTogetherSince = 3;
// This version also settles how many words a hold has: four from here on, three before.
constexpr int HoldLimitSince = 6;

} // namespace

bool IsNetworkAddress(const std::string& text) {
    const std::optional<NetworkAddress> address = ParseNetworkAddress(text);
    // Only the spelling that Text() itself gives is accepted, so that one address cannot appear
    // under two names.
    return address && address->Text() == text;
}

bool IsDeviceNode(const std::string& path) {
    constexpr std::string_view dev = "/dev/";
    // The 64 characters include "/dev/" itself. Refusing a leading dot rules out "/dev/..", and as
    // the loop below lets no slash through, only names directly in /dev pass. Nor can a space
    // pass, so a port is always one word of a message.
    if (!path.starts_with(dev) || path.size() == dev.size() || path.size() > 64 ||
        path[dev.size()] == '.') {
        return false;
    }
    for (const char c : path.substr(dev.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// The reference leads into the request, which must outlive its use; a kind without a port gives a
// shared empty string instead.
const std::string& PortOf(const Request& request) {
    static const std::string none;
    return std::visit(
        [](const auto& each) -> const std::string& {
            // Asks the type itself whether it has a port, so a new kind needs no change here.
            if constexpr (requires { each.port; }) {
                return each.port;
            } else {
                return none;
            }
        },
        request);
}

// A hold is always asked with its limit, as a keeper that knows none would never end it; a
// follow is asked of the first version's keeper as a read.
int VersionFor(const Request& request) {
    if (std::holds_alternative<Hold>(request)) {
        return HoldLimitSince;
    }
    if (std::holds_alternative<Follow>(request)) {
        return 1;
    }
    const auto* set = std::get_if<Switch>(&request);
    // Gives the lowest version that can carry the request: a switch of one line goes as version 1,
    // and only one with a second line needs 3.
    return set && set->with ? SwitchTogetherSince : Verbs[request.index()].since;
}

// The port comes last in each request that has one, where DecodeVerb looks for it. A keep of
// /dev/ttyUSB0 with restore 6 and switching 2 is "keep 6 2 /dev/ttyUSB0" in version 1 and "v5 keep
// 6 2 /dev/ttyUSB0" in version 5.
std::string Encode(const Request& request, int version) {
    return (version > 1 ? "v" + std::to_string(version) + " " : std::string()) +
           std::visit(
               Overloaded{[](const Keep& keep) {
                              return "keep " + std::to_string(keep.restore) + " " +
                                     std::to_string(keep.switching) + " " + keep.port;
                          },
                          [](const Peek& peek) { return "peek " + peek.port; },
                          [](const Break& set) {
                              return std::string("break ") + (set.on ? "on " : "off ") + set.port;
                          },
                          [](const Release& release) { return "release " + release.port; },
                          [](const ReleaseAll&) { return std::string("release-all"); },
                          [](const List&) { return std::string("list"); },
                          [](const Switch& set) {
                              std::string text = std::string("switch ") + LineWord(set.line) +
                                                 (set.on ? " on " : " off ");
                              if (set.with) {
                                  text += std::string(LineWord(set.with->line)) +
                                          (set.with->on ? " on " : " off ");
                              }
                              return text + set.port;
                          },
                          [](const Read& read) { return "read " + read.port; },
                          [version](const Follow& follow) {
                              return (version > 1 ? "follow " : "read ") + follow.port;
                          },
                          [version](const Hold& hold) {
                              // From version 6 on the limit's word is always there, "none" where
                              // there is no limit, so that the count of words stays fixed. For an
                              // earlier version a limit is dropped without notice, which is why
                              // VersionFor asks for 6.
                              const std::string limit =
                                  version < HoldLimitSince
                                      ? ""
                                      : (hold.limit ? hold.limit->text : "none") + " ";
                              return std::string("hold ") + LineWord(hold.line) + " " + limit +
                                     hold.port;
                          },
                          [](const Presets&) { return std::string("presets"); }},
               request);
}

namespace {

std::optional<Request> DecodeVerb(const std::vector<std::string>& words, int asked);

} // namespace

// Each request is read only in the versions that know it.
std::optional<Request> DecodeRequest(const std::string& text, int* version) {
    // Set before anything can fail, so that the caller has a version to answer in even for text
    // that cannot be read.
    if (version) {
        *version = 1;
    }
    if (text.size() > MaxMessage) {
        return std::nullopt;
    }
    std::vector<std::string> words = SplitWords(text);
    int asked = 1;
    // No verb starts with v, so a first word that does can only be a version.
    if (!words.empty() && words[0].size() > 1 && words[0][0] == 'v') {
        const std::optional<int> number = Number(words[0].substr(1));
        // "v1" is refused, as version 1 is written without a prefix.
        if (!number || *number < 2) {
            return std::nullopt;
        }
        asked = *number;
        words.erase(words.begin());
    }
    // Passed on before the check below, so that the caller learns which version was asked for even
    // where it is newer than this one.
    if (version) {
        *version = asked;
    }
    if (words.empty() || asked > Version) {
        return std::nullopt;
    }
    std::optional<Request> request = DecodeVerb(words, asked);
    // DecodeVerb mostly ignores versions, so they are checked here: "v2 presets" is read as
    // Presets, known since 5, and refused, as is "follow" with no prefix.
    if (request && asked < Verbs[request->index()].since) {
        return std::nullopt;
    }
    return request;
}

namespace {

// Needs at least one word, which DecodeRequest has made sure of. The count of words is checked
// before any is read by its index.
std::optional<Request> DecodeVerb(const std::vector<std::string>& words, int asked) {
    const std::string& verb = words[0];
    if (words.size() == 1 && verb == "list") {
        return List{};
    }
    if (words.size() == 1 && verb == "release-all") {
        return ReleaseAll{};
    }
    if (words.size() == 1 && verb == "presets") {
        return Presets{};
    }
    // The kinds without a port must be handled above, since from here on the last word has to be a
    // valid port.
    const std::string& port = words.back();
    const bool network = IsNetworkAddress(port);
    if (!IsDeviceNode(port) && !network) {
        return std::nullopt;
    }
    if (words.size() == 2 && verb == "peek") {
        return Peek{port};
    }
    if (words.size() == 2 && verb == "release") {
        return Release{port};
    }
    if (words.size() == (asked >= HoldLimitSince ? 4u : 3u) && verb == "hold") {
        const std::optional<LineDevice::Line> line = LineNamed(words[1]);
        if (!line) {
            return std::nullopt;
        }
        // The order of this test matters: before version 6 the third word is the port, not a
        // limit.
        if (asked < HoldLimitSince || words[2] == "none") {
            return Hold{port, *line};
        }
        try {
            // The limit's own word is kept beside its parsed length, so that Encode writes it
            // again just as it came.
            return Hold{port, *line, HoldLimit{ParseDuration(words[2]), words[2]}};
        } catch (const DurationError&) {
            return std::nullopt;
        }
    }
    // Every path in this block returns, so break and keep below are for device nodes alone, while
    // read, follow and switch are for network addresses alone.
    if (network) {
        if (words.size() == 2 && verb == "read") {
            return Read{port};
        }
        if (words.size() == 2 && verb == "follow") {
            return Follow{port};
        }
        // Four words are a switch of one line, six a switch of two. Each lookup rests on the one
        // before, so that a request of another length never reaches words[2].
        const std::optional<LineDevice::Line> line =
            words.size() == 4 || words.size() == 6 ? LineNamed(words[1]) : std::nullopt;
        const std::optional<bool> on = line ? StateNamed(words[2]) : std::nullopt;
        if (!on || verb != "switch") {
            return std::nullopt;
        }
        if (words.size() == 4) {
            return Switch{port, *line, *on};
        }
        // RTS and DTR, one each, and only where the version knows them together.
        const std::optional<LineDevice::Line> other = LineNamed(words[3]);
        const std::optional<bool> otherOn = other ? StateNamed(words[4]) : std::nullopt;
        const auto modem = [](LineDevice::Line each) { return each != LineDevice::Line::TxD; };
        // "v3 switch" with RTS and DTR passes in either order; TxD in either place, the same line
        // twice, or a version below 3 gives nothing.
        if (asked < SwitchTogetherSince || !otherOn || !modem(*line) || !modem(*other) ||
            *line == *other) {
            return std::nullopt;
        }
        return Switch{port, *line, *on, LineDevice::Change{*other, *otherOn}};
    }
    if (words.size() == 3 && verb == "break") {
        if (const std::optional<bool> on = StateNamed(words[1])) {
            return Break{port, *on};
        }
    }
    if (words.size() == 4 && verb == "keep") {
        const std::optional<int> restore = LineBits(words[1]);
        const std::optional<int> switching = LineBits(words[2]);
        // One number out of range refuses the whole request, rather than keeping the port with the
        // other alone.
        if (restore && switching) {
            return Keep{port, *restore, *switching};
        }
    }
    return std::nullopt;
}

} // namespace

// The version is that of the one who asked: a version 1 asker gets neither the "as-set" mark nor
// the number after "refused".
std::string Encode(const Answer& answer, int version) {
    return std::visit(
        Overloaded{[](const Kept& kept) {
                       return std::string("kept ") + (kept.raised ? "raised " : "quiet ") +
                              StateWord(kept.txd);
                   },
                   [](const NotKept&) { return std::string("not-kept"); },
                   [](const Failed& failed) { return "failed " + std::to_string(failed.error); },
                   [](const Done& done) {
                       std::string text = "done";
                       for (const std::string& port : done.ports) {
                           text += " " + port;
                       }
                       return text;
                   },
                   [version](const Lines& known) {
                       std::string text = "lines";
                       // A copy, because InOrder hands out pointers to lines that can be changed
                       // and the answer here is const.
                       LineStates lines = known.lines;
                       for (const std::optional<bool>* line : InOrder(lines)) {
                           text += std::string(" ") + StateWord(*line);
                       }
                       return known.lines.asSet && version > 1 ? text + " as-set" : text;
                   },
                   [](const Said& said) { return "said " + said.text; },
                   [](const Left&) { return std::string("left"); },
                   [version](const Refused&) {
                       // Tells the asker the newest version known here; the number held in the
                       // answer itself is not written.
                       return version > 1 ? "refused " + std::to_string(Version)
                                          : std::string("refused");
                   }},
        answer);
}

std::optional<Answer> DecodeAnswer(const std::string& text) {
    const std::vector<std::string> words = SplitWords(text);
    if (words.empty()) {
        return std::nullopt;
    }
    const std::string& verb = words[0];
    if (verb == "kept" && words.size() == 3 && (words[1] == "raised" || words[1] == "quiet")) {
        Kept kept{words[1] == "raised", std::nullopt};
        return ReadState(words[2], kept.txd) ? std::optional<Answer>(kept) : std::nullopt;
    }
    if (verb == "not-kept" && words.size() == 1) {
        return NotKept{};
    }
    if (verb == "left" && words.size() == 1) {
        return Left{};
    }
    if (verb == "failed" && words.size() == 2) {
        // An errno is above zero, so "failed 0" is not an answer.
        if (const std::optional<int> error = Number(words[1]); error && *error > 0) {
            return Failed{*error};
        }
        return std::nullopt;
    }
    if (verb == "lines") {
        Lines known;
        const auto lines = InOrder(known.lines);
        // The verb and seven states make 8 words, and the mark makes 9. A ninth word other than
        // "as-set" leaves the mark false, and the count below then refuses the message.
        known.lines.asSet = words.size() == 2 + lines.size() && words.back() == "as-set";
        if (words.size() != 1 + lines.size() + (known.lines.asSet ? 1 : 0)) {
            return std::nullopt;
        }
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (!ReadState(words[index + 1], *lines[index])) {
                return std::nullopt;
            }
        }
        return known;
    }
    // Taken from the message itself and not joined from its words, so that its spacing stays as
    // sent; the prefix test makes sure that the text begins at the sixth character.
    if (verb == "said" && words.size() > 1 && text.starts_with("said ")) {
        return Said{text.substr(5)};
    }
    // "done" alone is valid, with no ports; a single word that is not a port refuses the whole
    // answer.
    if (verb == "done") {
        Done done;
        for (std::size_t index = 1; index < words.size(); ++index) {
            if (!IsDeviceNode(words[index]) && !IsNetworkAddress(words[index])) {
                return std::nullopt;
            }
            done.ports.push_back(words[index]);
        }
        return done;
    }
    if (verb == "refused" && words.size() <= 2) {
        // A bare "refused" is version 1's form. A second word that is no number becomes 0, which
        // the next line turns away.
        const int version = words.size() == 1 ? 1 : Number(words[1]).value_or(0);
        return version >= 1 ? std::optional<Answer>(Refused{version}) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace KeeperProtocol
