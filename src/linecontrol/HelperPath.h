#pragma once

#include <string>

// Where one of the program's helpers is, by its file name: beside this program in its build
// tree, else where the package installs it relative to this program. Never looked up in PATH or
// the environment.
std::string HelperPath(const std::string& name);
