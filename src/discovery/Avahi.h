/*
 * Declares a table of function pointers for a library opened at run time. One list of names makes
 * both the fields here and the lookups in the loader, so a call added to the list gets its field
 * and its lookup together. The library's own headers supply the types, and naming a function
 * inside decltype does not call it or need it at link time.
 */
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

// The calls of the system's service discovery that finding serial servers makes, loaded at the
// first search rather than linked, so that a run that looks for none loads none of it.
#define RS232TAVREL_AVAHI_CALLS(CALL)                                                              \
    CALL(avahi_threaded_poll_new)                                                                  \
    CALL(avahi_threaded_poll_get)                                                                  \
    CALL(avahi_threaded_poll_start)                                                                \
    CALL(avahi_threaded_poll_stop)                                                                 \
    CALL(avahi_threaded_poll_free)                                                                 \
    CALL(avahi_threaded_poll_lock)                                                                 \
    CALL(avahi_threaded_poll_unlock)                                                               \
    CALL(avahi_client_new)                                                                         \
    CALL(avahi_client_free)                                                                        \
    CALL(avahi_client_errno)                                                                       \
    CALL(avahi_strerror)                                                                           \
    CALL(avahi_service_browser_new)                                                                \
    CALL(avahi_service_browser_free)                                                               \
    CALL(avahi_service_resolver_new)                                                               \
    CALL(avahi_service_resolver_free)                                                              \
    CALL(avahi_string_list_get_next)                                                               \
    CALL(avahi_string_list_get_text)                                                               \
    CALL(avahi_string_list_get_size)                                                               \
    CALL(avahi_address_snprint)

// Each field has the name and exact pointer type of the function it stands for, so a call through
// the table is checked against the library's declaration: avahi_client_free becomes a void
// (*)(AvahiClient*).
struct Avahi {
// The leading :: picks the library's function, as the field being declared has the same name.
#define RS232TAVREL_AVAHI_FIELD(name) decltype(&::name) name;
    // A name that the headers above do not declare fails to compile here, before any lookup.
    RS232TAVREL_AVAHI_CALLS(RS232TAVREL_AVAHI_FIELD)
#undef RS232TAVREL_AVAHI_FIELD
};

// The library, loaded once; null where it cannot be, with why.
const Avahi* LoadAvahi(const char** why);
