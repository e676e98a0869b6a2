#pragma once

#include "keeper/NetworkWorker.h"
#include "linecontrol/Descriptor.h"
#include "routes/driver/SwitchCounts.h"
#include "routes/driver/TtyCalls.h"
#include "routes/keeper/KeeperProtocol.h"
#include "routes/network/NetworkLines.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The ports the keeper holds, each as first opened and set up, and the answer to each request.
// It never reads a port's data, and takes none for itself alone. A network port is held as its
// connection to the server, which then keeps its own open of the device: so each of its lines
// is switched here, and its inputs followed here, from the server's reports, each connection on
// a worker of its own.
class KeptPorts {
  public:
    explicit KeptPorts(TtyCalls& tty, NetworkLines::Connector connect = ConnectTcp)
        : tty_(tty), connect_(std::move(connect)) {}
    // Closing leaves every line as it is: the hang-up on close was turned off at the set-up.
    ~KeptPorts();
    KeptPorts(const KeptPorts&) = delete;
    KeptPorts& operator=(const KeptPorts&) = delete;

    // A device opened and set up where it is not kept yet. handed: its descriptors, still its
    // own, for copies to go with the Kept answer: the port's, then its switch counts' page where
    // it has one.
    KeeperProtocol::Answer KeepDevice(const KeeperProtocol::Keep& keep, std::vector<int>& handed);
    // The same, only where it is kept; a network port's inputs as last reported.
    KeeperProtocol::Answer PeekAt(const KeeperProtocol::Peek& peek, std::vector<int>& handed);
    // Notes whether a kept device's TxD is in break, which no driver can be asked.
    KeeperProtocol::Answer NoteBreak(const KeeperProtocol::Break& set);
    // Lets go of a port; a device's lines stay as they are.
    KeeperProtocol::Answer Release(const std::string& port);
    KeeperProtocol::Answer ReleaseAll();
    KeeperProtocol::Answer List() const;
    // A kept device's held line switched on, in the same step as whether it is on already is
    // read, for the lease the caller then keeps.
    KeeperProtocol::Answer SwitchOnHeld(const KeeperProtocol::Hold& hold);
    // A network port's switch, read or follow, or hold (its line switched on), handed with its
    // client to the port's worker, which answers it in the request's version.
    void Post(const KeeperProtocol::Request& request, int version, Descriptor& client);

    // How many times a line of a kept device has been switched on the descriptors handed over,
    // as a lease begins; nothing where that is not counted.
    std::optional<std::uint32_t> Switches(const std::string& device, LineDevice::Line line);
    // A held line of a kept device switched off, as its lease ends: unless another run has
    // switched it since its count was since, or is switching it at this moment, when it is
    // left as that run sets it.
    enum class HoldEnd { Off, Left, Failed };
    HoldEnd EndHold(const std::string& device, LineDevice::Line line,
                    std::optional<std::uint32_t> since);
    // Whether a line of a kept device is on, as its driver says, or for the break as last set
    // here; nothing where that is not known.
    std::optional<bool> LineOn(const std::string& device, LineDevice::Line line);

    // A device with a preset, opened as it is plugged in, set up as a first Keep sets one up, its
    // lines set as lines gives them, and kept. False with errno where it could not be: EBUSY
    // where another program has set it up, EALREADY where it is kept already, and left alone.
    bool SetUpAtPlugIn(const std::string& device, const std::vector<LineDevice::Change>& lines);

    // Each port held, by its device, and its descriptor.
    std::map<std::string, int> Descriptors() const;
    // Lets go of a port at once, as one that hangs up must be: so that the kernel gives an
    // adapter back its name when it returns.
    void LetGo(const std::string& device);
    bool Empty() const { return held_.empty() && network_.empty() && retiring_.empty(); }

    // Readable where a worker has news: its connection has ended, or it has finished.
    std::vector<int> Notices() const;
    // Lets go of a network port whose connection has ended or failed, and of the workers that
    // have finished.
    void LetGoOfEnded();

  private:
    struct Port {
        Descriptor fd;
        std::optional<bool> txd;
        std::optional<SwitchCounts> counts = SwitchCounts::Make();
    };
    // A kept port's descriptors, as KeepDevice hands them.
    static void Hand(const Port& port, std::vector<int>& handed);
    // A held line switched here; false, errno set, where it could not be.
    bool SwitchHeld(Port& port, LineDevice::Line line, bool on);
    // The device as held, or null where it is not: one that has hung up is let go of first.
    Port* HeldDevice(const std::string& device);
    // Every port held, devices first.
    std::vector<std::string> AllKept() const;

    std::map<std::string, Port> held_;
    void Retire(std::map<std::string, std::unique_ptr<NetworkWorker>>::iterator port);

    std::map<std::string, std::unique_ptr<NetworkWorker>> network_;
    // Workers let go of, each ending once its request in hand is answered.
    std::vector<std::unique_ptr<NetworkWorker>> retiring_;
    TtyCalls& tty_;
    NetworkLines::Connector connect_;
};
