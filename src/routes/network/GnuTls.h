#pragma once

#include <gnutls/gnutls.h>

#include <string>

// The TLS library's calls that a secure connection makes, loaded at its first use rather than at
// every start, so that a run on any other port, and the window, load none of it.
#define RS232TAVREL_GNUTLS_CALLS(CALL)                                                             \
    CALL(bye)                                                                                      \
    CALL(certificate_allocate_credentials)                                                         \
    CALL(certificate_free_credentials)                                                             \
    CALL(certificate_set_x509_key_file)                                                            \
    CALL(certificate_set_x509_system_trust)                                                        \
    CALL(certificate_set_x509_trust_file)                                                          \
    CALL(certificate_type_get)                                                                     \
    CALL(certificate_verification_status_print)                                                    \
    CALL(credentials_set)                                                                          \
    CALL(deinit)                                                                                   \
    CALL(error_is_fatal)                                                                           \
    CALL(handshake)                                                                                \
    CALL(init)                                                                                     \
    CALL(record_get_direction)                                                                     \
    CALL(record_recv)                                                                              \
    CALL(record_send)                                                                              \
    CALL(server_name_set)                                                                          \
    CALL(session_get_verify_cert_status)                                                           \
    CALL(session_set_verify_cert)                                                                  \
    CALL(set_default_priority)                                                                     \
    CALL(strerror)                                                                                 \
    CALL(transport_set_int2)

struct GnuTls {
#define RS232TAVREL_GNUTLS_FIELD(name) decltype(&gnutls_##name) name;
    RS232TAVREL_GNUTLS_CALLS(RS232TAVREL_GNUTLS_FIELD)
#undef RS232TAVREL_GNUTLS_FIELD
    // What the library allocated is given back through its own.
    gnutls_free_function free;
};

// The library, loaded once; an error that says what to install where it cannot be.
const GnuTls& LoadGnuTls();
