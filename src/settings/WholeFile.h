#pragma once

#include <string>

// The one way a file of the user's is written: whole, under a name of its own beside it, synced,
// then renamed over it, and its folder synced, mode 0600. So no reader ever finds half of it,
// a crash leaves the old file or the new, and writers at once never write into each other's.
// False, errno set, where it cannot be, and nothing is left beside it.
bool WriteWholeFile(const std::string& path, const std::string& text);

// A file's text; empty where there is none or it cannot be read.
std::string FileText(const std::string& path);
