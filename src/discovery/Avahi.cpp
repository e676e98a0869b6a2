/*
 * Opens the library and looks up each listed call by name into one static table of function
 * pointers. The outcome is kept, so a failed load is not tried again and gives the same reason
 * each time.
 */
#include "discovery/Avahi.h"

#include <dlfcn.h>
#include <string>
#include <type_traits>

namespace {

constexpr const char* Library = "libavahi-client.so.3";

const Avahi* Load(std::string& why) {
    // Kept for the process's life, as its poll's thread may run until the end.
    void* const library = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        why = "its library, " + std::string(Library) + " (package libavahi-client3), is not there";
        return nullptr;
    }
    static Avahi calls;
    bool found = true;
    // The cast takes its type from the field being filled; one missing name makes the whole load
    // fail.
    const auto take = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
        found = found && call;
    };
#define RS232TAVREL_AVAHI_TAKE(name) take(calls.name, #name);
    RS232TAVREL_AVAHI_CALLS(RS232TAVREL_AVAHI_TAKE)
#undef RS232TAVREL_AVAHI_TAKE
    if (!found) {
        why = std::string(Library) + " lacks a call this program makes";
        return nullptr;
    }
    return &calls;
}

} // namespace

const Avahi* LoadAvahi(const char** why) {
    // Declared before calls, whose initializer writes it; being static, it keeps the returned
    // pointer valid.
    static std::string said;
    static const Avahi* const calls = Load(said);
    if (!calls && why) {
        *why = said.c_str();
    }
    return calls;
}
