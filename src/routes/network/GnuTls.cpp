#include "routes/network/GnuTls.h"

#include "linecontrol/Messages.h"

#include <dlfcn.h>
#include <stdexcept>

namespace {

constexpr const char* Library = "libgnutls.so.30";

// Null where the library or one of its calls is missing, with why.
const GnuTls* Load(std::string& why) {
    // Kept for the process's life: sessions may be open until it ends.
    void* const library = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        why = dlerror();
        return nullptr;
    }
    static GnuTls calls;
    bool found = true;
    const auto take = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
        found = found && call;
    };
#define RS232TAVREL_GNUTLS_TAKE(name) take(calls.name, "gnutls_" #name);
    RS232TAVREL_GNUTLS_CALLS(RS232TAVREL_GNUTLS_TAKE)
#undef RS232TAVREL_GNUTLS_TAKE
    // A variable that holds the call, not the call itself.
    const auto* const free = static_cast<gnutls_free_function*>(dlsym(library, "gnutls_free"));
    calls.free = free ? *free : nullptr;
    if (!found || !calls.free) {
        why = std::string(Library) + " lacks a call this program makes";
        return nullptr;
    }
    return &calls;
}

} // namespace

const GnuTls& LoadGnuTls() {
    static std::string why;
    static const GnuTls* const calls = Load(why);
    if (!calls) {
        throw std::runtime_error(TlsLibraryMessage(why));
    }
    return *calls;
}
