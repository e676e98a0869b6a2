/*
 * Runs a TLS client session over an already connected socket and offers it as a NetworkStream.
 * StartTls makes the socket non-blocking, then has Begin load trust and keys and set up the
 * session, and Handshake drive it until it succeeds, fails or meets the deadline. Only then does
 * the caller get the stream, so Send and Receive work on a finished handshake. GnuTLS is reached
 * through the table of functions that LoadGnuTls returns.
 */
#include "routes/network/TlsStream.h"

#include "linecontrol/Messages.h"
#include "linecontrol/PollUntil.h"
#include "routes/network/GnuTls.h"
#include "settings/SettingsFolder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// An empty path counts as missing, which is how UserTlsFiles' empty result turns the optional
// files off.
bool Exists(const std::string& path) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0;
}

// Whether host is a literal IPv4 or IPv6 address rather than a name; 16 bytes hold the larger of
// the two.
bool Address(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

class Tls final : public NetworkStream {
  public:
    explicit Tls(::Descriptor fd) : tls_(LoadGnuTls()), fd_(std::move(fd)) {
        tls_.certificate_allocate_credentials(&credentials_);
    }
    // The closing notice goes out only after a completed handshake, and GNUTLS_SHUT_WR does not
    // wait for the peer's. The session goes before the credentials it refers to, and fd_ is
    // destroyed after this body, so the socket is still there for the notice.
    ~Tls() override {
        if (session_) {
            if (secure_) {
                tls_.bye(session_, GNUTLS_SHUT_WR);
            }
            tls_.deinit(session_);
        }
        tls_.certificate_free_credentials(credentials_);
    }
    // The credentials and session are raw handles freed by the destructor; a copy would free them
    // twice.
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    // Call once, before Handshake. An error thrown here leaves session_ null, which the destructor
    // allows for.
    void Begin(const NetworkAddress& address, const TlsFiles& files) {
        tls_.certificate_set_x509_system_trust(credentials_);
        if (Exists(files.authorities) &&
            tls_.certificate_set_x509_trust_file(credentials_, files.authorities.c_str(),
                                                 GNUTLS_X509_FMT_PEM) < 0) {
            throw std::runtime_error(NetworkTlsFileMessage(files.authorities, "certificates"));
        }
        // The client shows a certificate only when both files exist; one alone is ignored without
        // an error.
        if (Exists(files.certificate) && Exists(files.key)) {
            struct stat key {};
            // Any permission for group or others refuses the key: 0640 & 077 leaves 040 and
            // throws, 0600 & 077 leaves 0 and passes.
            if (stat(files.key.c_str(), &key) == 0 && (key.st_mode & 077) != 0) {
                throw std::runtime_error(NetworkKeyOpenMessage(files.key));
            }
            if (tls_.certificate_set_x509_key_file(credentials_, files.certificate.c_str(),
                                                   files.key.c_str(), GNUTLS_X509_FMT_PEM) < 0) {
                throw std::runtime_error(NetworkTlsFileMessage(files.certificate, "key pair"));
            }
        }
        tls_.init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
        tls_.set_default_priority(session_);
        tls_.credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
        // Server name indication carries DNS names only, so a literal address is not sent.
        if (!Address(address.host)) {
            tls_.server_name_set(session_, GNUTLS_NAME_DNS, address.host.data(),
                                 address.host.size());
        }
        // Makes the handshake itself check the certificate chain and the host, a mismatch
        // surfacing as the verification error in Handshake. GnuTLS keeps the pointer, so host must
        // stay valid while the handshake runs.
        tls_.session_set_verify_cert(session_, address.host.c_str(), 0);
        tls_.transport_set_int2(session_, fd_.Get(), fd_.Get());
    }

    void Handshake(const NetworkAddress& address, Clock::time_point deadline) {
        const auto patience = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // On a non-blocking socket the handshake stops whenever it would wait; each pass resumes
        // it where it left off.
        for (;;) {
            const int result = tls_.handshake(session_);
            if (result == GNUTLS_E_SUCCESS) {
                secure_ = true;
                return;
            }
            // Tested before the general fatal case, which would otherwise take this error and lose
            // the certificate's particular reason.
            if (result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
                gnutls_datum_t reason{};
                tls_.certificate_verification_status_print(
                    tls_.session_get_verify_cert_status(session_),
                    tls_.certificate_type_get(session_), &reason, 0);
                // Copied first, because GnuTLS allocated the text and the next line releases it.
                const std::string text(reinterpret_cast<const char*>(reason.data), reason.size);
                tls_.free(reason.data);
                throw std::runtime_error(NetworkUntrustedMessage(address.Where(), text));
            }
            if (tls_.error_is_fatal(result)) {
                throw std::runtime_error(
                    NetworkTlsFailedMessage(address.Where(), tls_.strerror(result)));
            }
            // The direction is 1 where GnuTLS was stopped while writing, 0 while reading; polling
            // for the other one could sleep through the event needed.
            pollfd waiting{
                fd_.Get(),
                static_cast<short>(tls_.record_get_direction(session_) ? POLLOUT : POLLIN), 0};
            // The clock is checked apart from the poll, so that a server that keeps the socket
            // readable without finishing cannot carry the loop past the deadline.
            if (Clock::now() >= deadline || PollUntil({&waiting, 1}, deadline) == 0) {
                throw std::runtime_error(
                    NetworkSilentMessage(address.Where(), "for a secure connection", patience));
            }
        }
    }

    int Descriptor() const override { return fd_.Get(); }
    bool Send(std::string_view bytes) override {
        return tls_.record_send(session_, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
    }
    // A non-fatal error, such as no complete record yet, gives an empty string; a close or a fatal
    // error gives nullopt. A record can hold more than the 4096 bytes taken at once, and the rest
    // then waits in the session, not in the socket, for the next call.
    std::optional<std::string> Receive() override {
        char buffer[4096];
        const ssize_t length = tls_.record_recv(session_, buffer, sizeof buffer);
        if (length > 0) {
            return std::string(buffer, static_cast<std::size_t>(length));
        }
        if (length < 0 && !tls_.error_is_fatal(static_cast<int>(length))) {
            return std::string();
        }
        return std::nullopt;
    }

  private:
    const GnuTls& tls_;
    ::Descriptor fd_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    // Set once the handshake succeeds; the destructor sends its closing notice only then.
    bool secure_ = false;
};

} // namespace

TlsFiles UserTlsFiles() {
    const std::string directory = UserConfigDirectory();
    if (directory.empty()) {
        return {};
    }
    return {directory + "/ca.pem", directory + "/client.pem", directory + "/client.key"};
}

std::unique_ptr<NetworkStream> StartTls(Descriptor fd, const NetworkAddress& address,
                                        Clock::time_point deadline, const TlsFiles& files) {
    // TLS reads whole records through the socket's own calls: it must never block in them.
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    // From here the stream owns the socket, so a throw from Begin or Handshake destroys both.
    auto stream = std::make_unique<Tls>(std::move(fd));
    stream->Begin(address, files);
    stream->Handshake(address, deadline);
    return stream;
}
