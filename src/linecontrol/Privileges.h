#pragma once

// Gives up every capability for good: clears the ambient, inheritable, permitted and effective
// sets, and, with forbidNew, forbids gaining any again through exec. Throws when it cannot.
void DropPrivileges(bool forbidNew = true);
