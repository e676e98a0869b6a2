#pragma once

#include <string>
#include <string_view>
#include <vector>

// A named sequence of steps, as a board's reset or its boot loader is entered: its steps in the
// one step grammar (StepGrammar.h), and the wiring it assumes, without which a sequence means
// nothing. docs/sequences.md draws each built-in's wiring and says where it comes from.
struct Sequence {
    std::string name;
    std::string steps;
    std::string wiring;
    bool builtIn = false;
};

// The common boards' sequences.
const std::vector<Sequence>& BuiltInSequences();
// The built-ins, each in its place unless one of yours of the same name takes it, then the rest
// of yours, in their order.
std::vector<Sequence> WithYourSequences(const std::vector<Sequence>& yours);
// The one of that name; null where none has it.
const Sequence* SequenceNamed(const std::vector<Sequence>& sequences, std::string_view name);
// Whether a name can be a sequence's: letters, digits, '-', '_' and '.', 64 at most, starting
// with a letter or a digit.
bool SequenceName(std::string_view name);
