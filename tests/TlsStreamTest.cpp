/*
 * Runs StartTls() against a real GnuTLS server in the same process, over socket pairs instead of a
 * network. Authority makes fresh keys and certificates, and TlsFront ends the TLS connection on
 * its own thread and relays plain bytes to and from a ScriptedServer, so what that server hears is
 * what came through decryption. The tests write the PEM files they need into a temporary directory
 * and pass their paths in the shared member files, which init() resets before each run.
 */
#include "routes/network/TlsStream.h"
#include "ScriptedServer.h"
#include "routes/network/NetworkLines.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <ctime>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>

using Line = LineDevice::Line;
using Clock = std::chrono::steady_clock;

namespace {

// The export allocates its buffer, which the caller has to release with gnutls_free, so the text
// is copied out by size first.
std::string Pem(gnutls_x509_crt_t certificate) {
    gnutls_datum_t out{};
    gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_PEM, &out);
    std::string pem(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

std::string Pem(gnutls_x509_privkey_t key) {
    gnutls_datum_t out{};
    gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out);
    std::string pem(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// A lab's own authority, and a server's certificate that it signed for one name.
struct Authority {
    std::string certificate, serverCertificate, serverKey;

    // Builds the authority first, since its key signs the server's certificate. Each certificate's
    // fields are set before its signing call because the signature covers them. Only the PEM
    // copies outlive the constructor.
    explicit Authority(const char* server) {
        gnutls_x509_privkey_t authorityKey, key;
        gnutls_x509_crt_t authority, certificate;
        const auto make = [](gnutls_x509_privkey_t& made) {
            gnutls_x509_privkey_init(&made);
            gnutls_x509_privkey_generate(made, GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        };
        make(authorityKey);
        make(key);
        const time_t now = time(nullptr);
        // Version 3 is needed for the extensions set later. The validity runs from an hour ago to
        // an hour ahead, so the present lies well inside it, and the serials 1 and 2 keep apart
        // two certificates of the same issuer.
        const auto common = [&](gnutls_x509_crt_t& made, const char* name, unsigned char serial) {
            gnutls_x509_crt_init(&made);
            gnutls_x509_crt_set_version(made, 3);
            gnutls_x509_crt_set_serial(made, &serial, 1);
            gnutls_x509_crt_set_activation_time(made, now - 3600);
            gnutls_x509_crt_set_expiration_time(made, now + 3600);
            gnutls_x509_crt_set_dn_by_oid(made, GNUTLS_OID_X520_COMMON_NAME, 0, name,
                                          std::strlen(name));
        };
        common(authority, "Lab authority", 1);
        // The 1 marks this as a certificate authority and the -1 sets no limit on the length of
        // the chain below it. Without this mark it would not be accepted as an issuer.
        gnutls_x509_crt_set_basic_constraints(authority, 1, -1);
        gnutls_x509_crt_set_key_usage(authority, GNUTLS_KEY_KEY_CERT_SIGN);
        gnutls_x509_crt_set_key(authority, authorityKey);
        // Issuer and subject are the same certificate here, which makes the authority self-signed.
        gnutls_x509_crt_sign2(authority, authority, authorityKey, GNUTLS_DIG_SHA256, 0);
        common(certificate, server, 2);
        // The name that a client compares with the address it wanted. A certificate for rack1.lab
        // therefore fails for rack2.lab even when its authority is trusted.
        gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_DNSNAME, server,
                                             std::strlen(server), GNUTLS_FSAN_SET);
        gnutls_x509_crt_set_key_usage(certificate, GNUTLS_KEY_DIGITAL_SIGNATURE);
        gnutls_x509_crt_set_key_purpose_oid(certificate, GNUTLS_KP_TLS_WWW_SERVER, 0);
        gnutls_x509_crt_set_key(certificate, key);
        gnutls_x509_crt_sign2(certificate, authority, authorityKey, GNUTLS_DIG_SHA256, 0);
        // The local variable hides the member of the same name, hence this->.
        this->certificate = Pem(authority);
        serverCertificate = Pem(certificate);
        serverKey = Pem(key);
        gnutls_x509_crt_deinit(authority);
        gnutls_x509_crt_deinit(certificate);
        gnutls_x509_privkey_deinit(authorityKey);
        gnutls_x509_privkey_deinit(key);
    }
};

// The server's side of TLS, on a thread of its own: what it decrypts goes to a scripted server,
// and what that answers goes back encrypted.
class TlsFront {
  public:
    TlsFront(const Authority& authority, ScriptedServer& behind) : plain_(behind.ClientEnd()) {
        int ends[2];
        // Both ends are non-blocking, including the one handed to the client, so neither side can
        // count on a read or write waiting.
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends);
        client_ = ends[0];
        server_ = ends[1];
        gnutls_certificate_allocate_credentials(&credentials_);
        // The datum only points into the authority's string; the const_cast is needed because its
        // pointer type is not const.
        const gnutls_datum_t certificate{
            reinterpret_cast<unsigned char*>(const_cast<char*>(authority.serverCertificate.data())),
            static_cast<unsigned>(authority.serverCertificate.size())};
        const gnutls_datum_t key{
            reinterpret_cast<unsigned char*>(const_cast<char*>(authority.serverKey.data())),
            static_cast<unsigned>(authority.serverKey.size())};
        gnutls_certificate_set_x509_key_mem(credentials_, &certificate, &key, GNUTLS_X509_FMT_PEM);
        // Started last, because Serve() uses the descriptors and the credentials at once.
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    // The thread is stopped and joined before anything is released, since Serve() uses the
    // credentials and both descriptors until it returns. Its polls last at most 20 ms, so it soon
    // sees the stop request.
    ~TlsFront() {
        thread_.request_stop();
        thread_.join();
        gnutls_certificate_free_credentials(credentials_);
        close(server_);
        close(plain_);
        if (client_ >= 0) {
            close(client_);
        }
    }
    // Passes ownership to the caller: client_ becomes -1 so that the destructor does not close the
    // descriptor again. A second call returns -1.
    int ClientEnd() {
        const int fd = client_;
        client_ = -1;
        return fd;
    }

  private:
    void Serve(std::stop_token stop) {
        gnutls_session_t session;
        gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NONBLOCK);
        gnutls_set_default_priority(session);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
        gnutls_transport_set_int(session, server_);
        int result;
        // On a non-blocking socket an unfinished handshake returns a non-fatal error, so it is
        // tried again when bytes arrive or after 20 ms. After a fatal error or a stop, result is
        // still negative and the relay loop below is skipped.
        while ((result = gnutls_handshake(session)) < 0 && !gnutls_error_is_fatal(result) &&
               !stop.stop_requested()) {
            pollfd waiting{server_, POLLIN, 0};
            poll(&waiting, 1, 20);
        }
        while (result == GNUTLS_E_SUCCESS && !stop.stop_requested()) {
            pollfd waiting[]{{server_, POLLIN, 0}, {plain_, POLLIN, 0}};
            // GnuTLS may hold decrypted bytes that poll() cannot see: a 1000-byte record read into
            // this 512-byte buffer leaves 488 behind. Asking for those first keeps the loop from
            // waiting on a silent socket.
            if (gnutls_record_check_pending(session) == 0 && poll(waiting, 2, 20) <= 0) {
                continue;
            }
            char buffer[512];
            // When only plain_ woke the loop, this returns a non-fatal error and control goes on
            // to the other direction. Zero means that the client closed the session.
            const ssize_t in = gnutls_record_recv(session, buffer, sizeof buffer);
            if (in > 0) {
                send(plain_, buffer, static_cast<std::size_t>(in), MSG_NOSIGNAL);
            } else if (in == 0 || gnutls_error_is_fatal(static_cast<int>(in))) {
                break;
            }
            // The wake-up may have come from the TLS side alone, so this read must not wait.
            const ssize_t out = recv(plain_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (out > 0) {
                gnutls_record_send(session, buffer, static_cast<std::size_t>(out));
            }
        }
        gnutls_deinit(session);
    }

    int plain_;
    int client_ = -1;
    int server_ = -1;
    gnutls_certificate_credentials_t credentials_;
    std::jthread thread_;
};

void Write(const QString& path, const std::string& text, int mode = 0600) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    // chmod sets the exact bits whatever the umask, which the key permission test depends on.
    chmod(path.toLocal8Bit(), static_cast<mode_t>(mode));
}

} // namespace

class TlsStreamTest : public QObject {
    Q_OBJECT

    QTemporaryDir directory;
    TlsFiles files;

  private slots:
    // Qt calls this before each test function and each data row. Removing ca.pem keeps one row's
    // authority from reaching the next, and the assignment drops the client paths set by
    // aKeyOthersCanReadIsNotUsed().
    void init() {
        files = {(directory.path() + "/ca.pem").toStdString(), "", ""};
        QFile::remove(QString::fromStdString(files.authorities));
    }

    // Trusted by the user's own authority and named as addressed, the server is switched
    // through TLS as through a plain connection.
    void aServerWhoseCertificateIsTrustedIsSwitched() {
        const Authority authority("rack1.lab");
        Write(QString::fromStdString(files.authorities), authority.certificate);
        ScriptedServer server{ComPortServer{}};
        TlsFront front(authority, server);
        const NetworkAddress address{"rack1.lab", 2001, true};
        // The connection is already made, so rack1.lab need not exist; the name serves for
        // checking the certificate. ClientEnd() gives its descriptor once, so this function
        // supports a single connection.
        NetworkLines lines(address, [&](const NetworkAddress& to, Clock::time_point deadline) {
            return StartTls(Descriptor(front.ClientEnd()), to, deadline, files);
        });
        lines.Switch(Line::RTS, true);
        QCOMPARE(server.Heard().back(), TelnetComPort::SetControl(TelnetComPort::Control::RtsOn));
        // The inputs cover the way back: the scripted server's answer is read from plain_,
        // encrypted and sent to the client.
        QCOMPARE(lines.Inputs(), (InputLines{true, true, false, false}));
    }

    // Nothing is sent to a server that cannot be trusted, and the user is told why.
    void anUntrustedServerIsRefused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("said");
        // No ca.pem is written for this row, so the test's own authority is unknown to the client.
        QTest::newRow("signed by no authority known")
            << "rack1.lab" << false
            << "The serial server at rack1.lab:2001 could not be trusted, so nothing was sent to "
               "it (The certificate is NOT trusted. The certificate issuer is unknown). Check the "
               "address";
        // The authority is trusted here, so the name alone causes the refusal: the certificate
        // says rack1.lab.
        QTest::newRow("another name") << "rack2.lab" << true << "does not match";
    }
    void anUntrustedServerIsRefused() {
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QFETCH(QString, said);
        const Authority authority("rack1.lab");
        if (trusted) {
            Write(QString::fromStdString(files.authorities), authority.certificate);
        }
        ScriptedServer server{ComPortServer{}};
        TlsFront front(authority, server);
        try {
            StartTls(Descriptor(front.ClientEnd()), {host.toStdString(), 2001, true},
                     Clock::now() + std::chrono::seconds(5), files);
            QFAIL("an untrusted server was taken");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString(error.what()).contains(said), error.what());
        }
        // The refusal has to come before any application data, so not even a Telnet offer may have
        // reached the server.
        QCOMPARE(server.Heard(), std::vector<std::string>{});
    }

    // A client key that others can read, its group's members included, is not used, and the
    // user is told how to mend it.
    void aKeyOthersCanReadIsNotUsed_data() {
        QTest::addColumn<int>("mode");
        // The modes separate the read bits: 0640 opens only the group's (040), 0604 only the
        // others' (004), and 0644 both. Either one alone must be enough for refusal.
        QTest::newRow("by all") << 0644;
        QTest::newRow("by its group") << 0640;
        QTest::newRow("by others, not its group") << 0604;
    }
    void aKeyOthersCanReadIsNotUsed() {
        QFETCH(int, mode);
        const Authority authority("rack1.lab");
        files.certificate = (directory.path() + "/client.pem").toStdString();
        files.key = (directory.path() + "/client.key").toStdString();
        // The server's pair doubles as the client's. Certificate and key match, which leaves the
        // key's mode as the thing under test.
        Write(QString::fromStdString(files.certificate), authority.serverCertificate);
        Write(QString::fromStdString(files.key), authority.serverKey, mode);
        // Nobody answers at ends[1], so no handshake could complete; the expected message has to
        // come from the check of the key file.
        int ends[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        try {
            StartTls(Descriptor(ends[0]), {"rack1.lab", 2001, true},
                     Clock::now() + std::chrono::seconds(5), files);
            QFAIL("a key open to others was used");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString(error.what()).contains("can be read by other accounts"), error.what());
        }
        close(ends[1]);
    }
};

QTEST_APPLESS_MAIN(TlsStreamTest)
#include "TlsStreamTest.moc"
