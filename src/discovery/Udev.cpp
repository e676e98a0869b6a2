/*
 * Looks up libudev's calls by name at run time and hands out one shared table of them, or null
 * where the library or even one listed call is missing.
 */
#include "discovery/Udev.h"

#include <dlfcn.h>
#include <type_traits>

namespace {

const Udev* Load() {
    // Kept for the process's life, as what it hands out is.
    void* const library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return nullptr;
    }
    static Udev calls;
    bool found = true;
    const auto take = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
        found = found && call;
    };
#define RS232TAVREL_UDEV_TAKE(name) take(calls.name, #name);
    RS232TAVREL_UDEV_CALLS(RS232TAVREL_UDEV_TAKE)
#undef RS232TAVREL_UDEV_TAKE
    return found ? &calls : nullptr;
}

} // namespace

const Udev* LoadUdev() {
    // Load runs once, even with several threads calling; a failure is remembered and not tried
    // again.
    static const Udev* const calls = Load();
    return calls;
}
