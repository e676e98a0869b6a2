/*
 * Reads the user's named step sequences, one a line. ReadSequences gets its lines through
 * ForEachLine, which bounds how much is read, and checks the name and then the steps before it
 * stores anything. A line that fails goes into problems and reading goes on.
 */
#include "settings/SequencesFile.h"

#include "linecontrol/SplitWords.h"
#include "linecontrol/StepGrammar.h"
#include "settings/Settings.h"
#include "settings/SettingsFolder.h"

#include <istream>

std::vector<Sequence> ReadSequences(std::istream& in, std::vector<std::string>& problems) {
    std::vector<Sequence> sequences;
    ForEachLine(
        in, {MostSequenceLines, MostSequenceBytes, "a sequences file"}, problems,
        [&](int number, const std::string& text) {
            const std::string line = Trimmed(text);
            if (line.empty() || line.starts_with('#')) {
                return;
            }
            const auto skipped = [&](const std::string& why) {
                problems.push_back("line " + std::to_string(number) + " was skipped: " + why);
            };
            const auto equals = line.find('=');
            // Without an equals sign this takes the whole line, which the next test then refuses.
            // With several, the first one divides name from steps.
            const std::string name = Trimmed(line.substr(0, equals));
            if (equals == std::string::npos || !SequenceName(name)) {
                skipped("it is not NAME = STEPS, a name of letters, digits, '-', '_' "
                        "and '.'");
                return;
            }
            const std::string steps = Trimmed(line.substr(equals + 1));
            try {
                // The parse is only a check: the sequence stores the text of its steps, not the
                // parsed result.
                if (ParseSteps(SplitWords(steps)).empty()) {
                    skipped("\"" + name + "\" has no steps");
                    return;
                }
            } catch (const UsageError& error) {
                skipped(error.what());
                return;
            }
            // Done after the checks, so that a faulty later line leaves the earlier sequence of
            // that name in place. The replacement goes to the end of the list.
            std::erase_if(sequences, [&](const Sequence& each) { return each.name == name; });
            sequences.push_back({name, steps, {}, false});
        });
    return sequences;
}

std::string SequencesPath() {
    return SettingsPath("sequences");
}

std::vector<Sequence> UserSequences(std::vector<std::string>& problems) {
    return ReadSettingsFile(SequencesPath(), ReadSequences, problems);
}
