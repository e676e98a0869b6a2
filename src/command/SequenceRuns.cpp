/*
 * Reads the sequences through the environment, then either prints them or turns the one asked for
 * into steps. Both ways go through the same reader, which reports problems on the error stream and
 * carries on with the sequences it got.
 */
#include "command/SequenceRuns.h"

#include "command/LinePrinting.h"
#include "linecontrol/SplitWords.h"

#include <ostream>

namespace SequenceRuns {

namespace {

std::vector<Sequence> Sequences(LineEnvironment& env) {
    std::vector<std::string> problems;
    std::vector<Sequence> sequences = env.sequences(problems);
    for (const std::string& problem : problems) {
        // Kept off the output stream, so that a problem never breaks the JSON or the tab-separated
        // lines.
        env.err() << "rs232tavrel-line: " << problem << ".\n";
    }
    return sequences;
}

} // namespace

int List(LineEnvironment& env, bool json) {
    const std::vector<Sequence> sequences = Sequences(env);
    std::ostream& out = env.out();
    if (json) {
        out << "[";
        for (std::size_t index = 0; index < sequences.size(); ++index) {
            const Sequence& each = sequences[index];
            out << (index ? ",\n " : "\n ") << "{\"name\": " << JsonString(each.name)
                << ", \"steps\": " << JsonString(each.steps)
                << ", \"builtIn\": " << (each.builtIn ? "true" : "false")
                << ", \"wiring\": " << JsonString(each.wiring) << "}";
        }
        // An empty list closes on the same line, as "[]".
        out << (sequences.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    for (const Sequence& each : sequences) {
        out << each.name << '\t' << each.steps << '\t' << (each.builtIn ? "built in" : "yours")
            << '\t' << each.wiring << '\n';
    }
    return 0;
}

// The steps are stored as text and parsed here, at each call, by the same split into words and
// ParseSteps whether the sequence is built in or the user's.
std::vector<LineStep> StepsOf(LineEnvironment& env, const std::string& name) {
    const std::vector<Sequence> sequences = Sequences(env);
    if (const Sequence* sequence = SequenceNamed(sequences, name)) {
        return ParseSteps(SplitWords(sequence->steps));
    }
    std::string names;
    for (const Sequence& each : sequences) {
        names += (names.empty() ? "" : ", ") + each.name;
    }
    throw UsageError("unknown sequence \"" + name + "\": the sequences are " + names);
}

} // namespace SequenceRuns
