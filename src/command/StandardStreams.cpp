/*
 * Each function builds its stream over the C library's on its first call and returns that same
 * object afterwards.
 */
#include "command/StandardStreams.h"

#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <istream>
#include <ostream>

std::istream& StandardIn() {
    // Static and declared before the stream using it, so it is destroyed after it.
    static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdin);
    static std::istream stream(&buffer);
    return stream;
}

std::ostream& StandardOut() {
    static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdout);
    static std::ostream stream(&buffer);
    return stream;
}

std::ostream& StandardError() {
    static __gnu_cxx::stdio_sync_filebuf<char> buffer(stderr);
    static std::ostream stream(&buffer);
    return stream;
}
