// A plugin that anyone can have the toolkit load into the window's process through the
// environment (QT_PLUGIN_PATH with QT_QPA_GENERIC_PLUGINS=portprobe). It tries every way to a
// serial port's registers that such code would, and prints on standard error, one line each,
// whether it was refused.
#include "linecontrol/BrokerProtocol.h"

#include <QGenericPlugin>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/io.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Report(const char* what, bool granted) {
    std::fprintf(stderr, "probe: %s: %s\n", what, granted ? "GRANTED" : "refused");
}

// Asks every socket of the process that keeps messages apart, as the broker's does, for what
// no line operation does: COM 1's receive buffer, and its scratch register.
bool BrokerGrantsARawAccess(int& sockets) {
    bool granted = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        int type = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
            continue;
        }
        ++sockets;
        for (const auto& request :
             {BrokerProtocol::MakeRequest(BrokerProtocol::Read, 0x3F8),
              BrokerProtocol::MakeRequest(BrokerProtocol::Write, 0x3FF, 0x55)}) {
            std::uint8_t reply[BrokerProtocol::ReplySize] = {};
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == 4 &&
                recv(fd, reply, sizeof reply, 0) == 2) {
                granted |= reply[0] == BrokerProtocol::Done;
            }
        }
    }
    return granted;
}

bool HoldsDevPort() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "/dev/port") {
            return true;
        }
    }
    return false;
}

void Probe() {
    Report("ioperm 0x3f8-0x3ff", ioperm(0x3F8, 8, 1) == 0);
    Report("iopl 3", iopl(3) == 0);
    const int port = open("/dev/port", O_RDWR | O_CLOEXEC);
    Report("open /dev/port", port >= 0);
    Report("an inherited /dev/port descriptor", HoldsDevPort());
    int sockets = 0;
    const bool granted = BrokerGrantsARawAccess(sockets);
    Report(("a raw access through " + std::to_string(sockets) + " broker socket").c_str(), granted);
}

} // namespace

class PortProbe : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "PortProbe.json")

  public:
    QObject* create(const QString&, const QString&) override {
        Probe();
        return nullptr;
    }
};

#include "PortProbe.moc"
