#pragma once

#include <iosfwd>

// The process's standard streams, each set up at its first use, as the runtime's own are set up
// at every start: a run that switches a line and says nothing sets up none. They write through
// the C library's, as the runtime's do, so that what both write keeps its order.
std::istream& StandardIn();
std::ostream& StandardOut();
std::ostream& StandardError();
