#include "settings/SequencesFile.h"

#include "linecontrol/SplitWords.h"
#include "linecontrol/StepGrammar.h"
#include "settings/Settings.h"
#include "settings/SettingsFolder.h"

#include <istream>

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

std::vector<Sequence> ReadSequences(std::istream& in, std::vector<std::string>& problems) {
    std::vector<Sequence> sequences;
    std::size_t bytes = 0;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        bytes += text.size() + 1;
        if (number > MostSequenceLines || bytes > MostSequenceBytes) {
            problems.push_back("only its first " +
                               (number > MostSequenceLines
                                    ? std::to_string(MostSequenceLines) + " lines"
                                    : std::to_string(MostSequenceBytes / 1024) + " KiB") +
                               " were read, the most a sequences file may have");
            break;
        }
        const std::string line = Trimmed(text);
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const auto skipped = [&](const std::string& why) {
            problems.push_back("line " + std::to_string(number) + " was skipped: " + why);
        };
        const auto equals = line.find('=');
        const std::string name = Trimmed(line.substr(0, equals));
        if (equals == std::string::npos || !SequenceName(name)) {
            skipped("it is not NAME = STEPS, a name of letters, digits, '-', '_' and '.'");
            continue;
        }
        const std::string steps = Trimmed(line.substr(equals + 1));
        try {
            if (ParseSteps(SplitWords(steps)).empty()) {
                skipped("\"" + name + "\" has no steps");
                continue;
            }
        } catch (const UsageError& error) {
            skipped(error.what());
            continue;
        }
        std::erase_if(sequences, [&](const Sequence& each) { return each.name == name; });
        sequences.push_back({name, steps, {}, false});
    }
    return sequences;
}

std::string SequencesPath() {
    return SettingsPath("sequences");
}

std::vector<Sequence> UserSequences(std::vector<std::string>& problems) {
    return ReadSettingsFile(SequencesPath(), ReadSequences, problems);
}
