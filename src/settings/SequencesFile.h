#pragma once

#include "linecontrol/BoardSequences.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Your own sequences: the settings folder's file sequences, one a line, "NAME = STEPS" in the
// step grammar, "reset = dtr on 100ms dtr off". Blank lines and those starting with '#' say
// nothing; a later line of a name takes an earlier one's place.

// The most of the file that is read: what lies beyond is left unread, and said.
inline constexpr int MostSequenceLines = 1000;
inline constexpr std::size_t MostSequenceBytes = 256 * 1024;

// A line that cannot be read is skipped and said in problems, with its number and why.
std::vector<Sequence> ReadSequences(std::istream& in, std::vector<std::string>& problems);
// The file's path; empty where no home is known.
std::string SequencesPath();
// The sequences in that file, none where there is none; a file that cannot be read is said.
std::vector<Sequence> UserSequences(std::vector<std::string>& problems);
