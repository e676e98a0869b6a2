#pragma once

// The command's exit statuses besides 0, done; 1, refused or failed; 2, a usage error; 127, a
// command that could not be run; and 128 and a signal's number.

// A wait's status where it fails, or is interrupted, apart from 1, its limit passed.
inline constexpr int WaitFailed = 3;
// Steps read from standard input ended at a line that could not be read, after others were made.
inline constexpr int StepsCutShort = 4;
