// A USB serial chip on the device side of the emulated PC's dummy USB controller, through
// FunctionFS: it gives the gadget a vendor-specific interface with a bulk pair and an interrupt
// endpoint, then answers the control requests that the chip's kernel driver sends, as the chip
// would, and logs each on standard output. It sends and receives no data, but tells the far end's
// lines as the chip does.
//
//   UsbChip CHIP FUNCTIONFS_DIR      CHIP: cp2102, ch340, pl2303 or ft232r
//
// Each line on standard input sets the far end's lines: "inputs" and those that are on, of cts,
// dsr, dcd and ri; all are off at the start. The gadget's vendor and product ids, and its
// bcdDevice, are the rig's to set in configfs.
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The far end's lines, as the rig sets them.
enum Input : unsigned { Cts = 1, Dsr = 2, Dcd = 4, Ri = 8 };

// Each input's bit in a chip's own status byte: CTS, DSR, DCD, RI.
std::uint8_t StatusByte(unsigned inputs, const std::uint8_t (&bits)[4]) {
    std::uint8_t status = 0;
    for (unsigned each = 0; each < 4; ++each) {
        if (inputs & (1U << each)) {
            status |= bits[each];
        }
    }
    return status;
}

// A packet that a chip sends unasked, and the endpoint file that it goes to.
struct Report {
    const char* endpoint;
    Bytes packet;
};

// What a chip answers: by default, zeros to every read and nothing to say to every write.
class Chip {
  public:
    virtual ~Chip() = default;
    // The data of a device-to-host request, or nothing to stall it.
    virtual std::optional<Bytes> In(const usb_ctrlrequest& setup) {
        return Bytes(le16toh(setup.wLength), 0);
    }
    // Takes a host-to-device request and its data.
    virtual void Out(const usb_ctrlrequest&, const Bytes&) {}
    // The far end's lines have changed: what the chip then sends its driver unasked, if
    // anything; its answers follow too.
    virtual std::optional<Report> SetInputs(unsigned inputs) {
        inputs_ = inputs;
        return std::nullopt;
    }

  protected:
    unsigned inputs_ = 0;
};

std::uint16_t Value(const usb_ctrlrequest& setup) {
    return le16toh(setup.wValue);
}

// Silicon Labs CP2102: requests to its interface, and the part number to the device.
class Cp2102 final : public Chip {
  public:
    std::optional<Bytes> In(const usb_ctrlrequest& setup) override {
        switch (setup.bRequest) {
        case 0xFF: // vendor specific: the part number, else nothing of note
            return Value(setup) == 0x370B ? Bytes{0x02, 0x00} : Chip::In(setup);
        case 0x04: // GET_LINE_CTL
            return Bytes{std::uint8_t(lineCtl_), std::uint8_t(lineCtl_ >> 8)};
        case 0x08: // GET_MDMSTS: DTR and RTS, then CTS, DSR, RI and DCD from bit 4
            return Bytes{std::uint8_t(mhs_ | StatusByte(inputs_, {0x10, 0x20, 0x80, 0x40}))};
        case 0x14: // GET_FLOW
            return flow_;
        case 0x1D: // GET_BAUDRATE
            return baud_;
        default:
            return Chip::In(setup);
        }
    }
    void Out(const usb_ctrlrequest& setup, const Bytes& data) override {
        const std::uint16_t value = Value(setup);
        switch (setup.bRequest) {
        case 0x03: // SET_LINE_CTL
            lineCtl_ = value;
            break;
        case 0x07: // SET_MHS: DTR and RTS, each written where its mask bit is set
            for (const std::uint16_t line : {0x01, 0x02}) {
                if (value & (line << 8)) {
                    mhs_ = std::uint8_t((mhs_ & ~line) | (value & line));
                }
            }
            break;
        case 0x13: // SET_FLOW
            flow_ = data;
            break;
        case 0x1E: // SET_BAUDRATE
            baud_ = data;
            break;
        }
    }

  private:
    std::uint16_t lineCtl_ = 0x0800;
    std::uint8_t mhs_ = 0;
    Bytes flow_ = Bytes(16, 0);
    Bytes baud_{0x80, 0x25, 0x00, 0x00};
};

// WCH CH340: vendor requests to the device that read and write its registers in pairs.
class Ch340 final : public Chip {
  public:
    Ch340() {
        registers_[0x06] = 0xFF; // the modem status, inverted: nothing asserted
        registers_[0x07] = 0xEE;
        registers_[0x05] = 0x01; // no break
        registers_[0x18] = 0xC3; // receiver and transmitter on, 8 bits
    }
    std::optional<Bytes> In(const usb_ctrlrequest& setup) override {
        switch (setup.bRequest) {
        case 0x5F: // READ_VERSION
            return Bytes{0x31, 0x00};
        case 0x95: // READ_REG: the two registers named in wValue
            return Bytes{registers_[Value(setup) & 0xFF], registers_[Value(setup) >> 8]};
        default:
            return Chip::In(setup);
        }
    }
    void Out(const usb_ctrlrequest& setup, const Bytes&) override {
        if (setup.bRequest == 0x9A) { // WRITE_REG: two registers from wValue, values in wIndex
            registers_[Value(setup) & 0xFF] = std::uint8_t(le16toh(setup.wIndex));
            registers_[Value(setup) >> 8] = std::uint8_t(le16toh(setup.wIndex) >> 8);
        }
    }
    // The status register, inverted as it is read, goes out on the interrupt endpoint too.
    std::optional<Report> SetInputs(unsigned inputs) override {
        Chip::SetInputs(inputs);
        registers_[0x06] = std::uint8_t(~StatusByte(inputs, {0x01, 0x02, 0x08, 0x04}));
        return Report{"ep3", {0x00, 0x00, registers_[0x06], 0x00}};
    }

  private:
    std::uint8_t registers_[256] = {};
};

// Prolific PL2303TA: vendor reads and writes of one byte, and the CDC-like line requests.
class Pl2303 final : public Chip {
  public:
    std::optional<Bytes> In(const usb_ctrlrequest& setup) override {
        if (setup.bRequest == 0x21) { // GET_LINE_REQUEST
            return line_;
        }
        return Chip::In(setup);
    }
    void Out(const usb_ctrlrequest& setup, const Bytes& data) override {
        if (setup.bRequest == 0x20) { // SET_LINE_REQUEST
            line_ = data;
        }
    }
    // A SERIAL_STATE notification on the interrupt endpoint, its UART state in byte 8.
    std::optional<Report> SetInputs(unsigned inputs) override {
        Chip::SetInputs(inputs);
        return Report{"ep3",
                      {0xA1, 0x20, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                       StatusByte(inputs, {0x80, 0x02, 0x01, 0x08}), 0x00}};
    }

  private:
    Bytes line_{0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08}; // 9600 8N1
};

// FTDI FT232R: vendor requests to the device. Its modem status, with all sent, answers its
// request and leads every packet on the bulk endpoint in.
class Ft232r final : public Chip {
  public:
    std::optional<Bytes> In(const usb_ctrlrequest& setup) override {
        if (setup.bRequest == 0x05) { // GET_MODEM_STATUS
            return Status();
        }
        if (setup.bRequest == 0x0A) { // GET_LATENCY_TIMER
            return Bytes{16};
        }
        return Chip::In(setup);
    }
    std::optional<Report> SetInputs(unsigned inputs) override {
        Chip::SetInputs(inputs);
        return Report{"ep1", Status()};
    }

  private:
    Bytes Status() const {
        return {std::uint8_t(0x01 | StatusByte(inputs_, {0x10, 0x20, 0x80, 0x40})), 0x60};
    }
};

std::unique_ptr<Chip> ChipNamed(const std::string& name) {
    if (name == "cp2102") {
        return std::make_unique<Cp2102>();
    }
    if (name == "ch340") {
        return std::make_unique<Ch340>();
    }
    if (name == "pl2303") {
        return std::make_unique<Pl2303>();
    }
    if (name == "ft232r") {
        return std::make_unique<Ft232r>();
    }
    return nullptr;
}

// One vendor-specific interface: bulk in, bulk out, and an interrupt endpoint for the status
// that the CH340 and PL2303 drivers ask for.
struct Interface {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio bulkIn, bulkOut, status;
} __attribute__((packed));

Interface InterfaceAt(std::uint16_t bulkSize, std::uint8_t interval) {
    const auto endpoint = [](std::uint8_t address, std::uint8_t type, std::uint16_t size,
                             std::uint8_t every) {
        return usb_endpoint_descriptor_no_audio{
            USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, type, htole16(size), every};
    };
    return {{USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 3, USB_CLASS_VENDOR_SPEC, 0, 0, 1},
            endpoint(1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, bulkSize, 0),
            endpoint(2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, bulkSize, 0),
            endpoint(3 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, 16, interval)};
}

struct Descriptors {
    usb_functionfs_descs_head_v2 head;
    __le32 fullSpeedCount, highSpeedCount;
    Interface fullSpeed, highSpeed;
} __attribute__((packed));

struct Strings {
    usb_functionfs_strings_head head;
    __le16 language;
    char interface[sizeof "Serial"];
} __attribute__((packed));

bool Describe(int ep0) {
    // Requests to the device itself come too: the CH340, PL2303 and FTDI drivers send theirs
    // there.
    const Descriptors descriptors{
        {htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2), htole32(sizeof(Descriptors)),
         htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP)},
        htole32(4),
        htole32(4),
        InterfaceAt(64, 1),
        InterfaceAt(512, 4)};
    const Strings strings{
        {htole32(FUNCTIONFS_STRINGS_MAGIC), htole32(sizeof(Strings)), htole32(1), htole32(1)},
        htole16(0x0409),
        "Serial"};
    return write(ep0, &descriptors, sizeof descriptors) == sizeof descriptors &&
           write(ep0, &strings, sizeof strings) == sizeof strings;
}

void Log(const usb_ctrlrequest& setup, const Bytes& data, const char* outcome) {
    std::printf("%02x %02x %04x %04x %04x", setup.bRequestType, setup.bRequest,
                le16toh(setup.wValue), le16toh(setup.wIndex), le16toh(setup.wLength));
    for (const std::uint8_t byte : data) {
        std::printf(" %02x", byte);
    }
    std::printf("%s\n", outcome);
    std::fflush(stdout);
}

// A stall is a read of a request that sends, or a write of one that receives: FunctionFS
// answers it with EL2HLT.
void Answer(int ep0, Chip& chip, const usb_ctrlrequest& setup) {
    const std::size_t length = le16toh(setup.wLength);
    if (setup.bRequestType & USB_DIR_IN) {
        std::optional<Bytes> data = chip.In(setup);
        if (!data) {
            Log(setup, {}, " stalled");
            [[maybe_unused]] const ssize_t stalled = read(ep0, nullptr, 0);
            return;
        }
        data->resize(std::min(data->size(), length));
        Log(setup, *data, "");
        if (write(ep0, data->data(), data->size()) < 0) {
            std::perror("UsbChip: answering");
        }
        return;
    }
    Bytes data(length);
    const ssize_t got = read(ep0, data.data(), length);
    data.resize(got > 0 ? std::size_t(got) : 0);
    chip.Out(setup, data);
    Log(setup, data, "");
}

// Sends a chip's latest report on its endpoint from a thread of its own: the write waits until
// the driver asks, which it does only while the port is open. A newer report cuts the wait of an
// older one short, so that the driver is not told a state that has passed.
class Reporter {
  public:
    explicit Reporter(const std::string& endpoint) : fd_(open(endpoint.c_str(), O_RDWR)) {
        if (fd_ < 0) {
            std::perror(("UsbChip: opening " + endpoint).c_str());
            return;
        }
        struct sigaction wake {};
        wake.sa_handler = [](int) {};
        sigaction(SIGUSR1, &wake, nullptr);
        std::thread sender(&Reporter::Send, this);
        sender_ = sender.native_handle();
        sender.detach();
    }
    // Returns once the sender has taken the packet, cutting short its write of an older one: a
    // signal that comes just before that write begins is lost, so it is sent again until then.
    void Tell(Bytes packet) {
        if (fd_ < 0) {
            return;
        }
        std::unique_lock lock(mutex_);
        latest_ = std::move(packet);
        fresh_ = true;
        changed_.notify_one();
        while (!taken_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !fresh_; })) {
            pthread_kill(sender_, SIGUSR1);
        }
    }

  private:
    void Send() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return fresh_; });
            const Bytes packet = latest_;
            fresh_ = false;
            taken_.notify_one();
            lock.unlock();
            ssize_t sent = write(fd_, packet.data(), packet.size());
            int error = errno;
            lock.lock();
            // Refused while the gadget is pulled out: sent again once plugged in, unless a newer
            // one has come.
            while (sent < 0 && !fresh_) {
                if (error != EINTR) {
                    changed_.wait_for(lock, std::chrono::milliseconds(100),
                                      [this] { return fresh_; });
                    if (fresh_) {
                        break;
                    }
                }
                lock.unlock();
                sent = write(fd_, packet.data(), packet.size());
                error = errno;
                lock.lock();
            }
        }
    }

    int fd_;
    pthread_t sender_{};
    std::mutex mutex_;
    std::condition_variable changed_, taken_;
    Bytes latest_;
    bool fresh_ = false;
};

// A line of the rig's: "inputs" and the names of those that are on.
std::optional<unsigned> InputsNamed(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "inputs") {
        return std::nullopt;
    }
    unsigned inputs = 0;
    while (words >> word) {
        if (word == "cts") {
            inputs |= Cts;
        } else if (word == "dsr") {
            inputs |= Dsr;
        } else if (word == "dcd") {
            inputs |= Dcd;
        } else if (word == "ri") {
            inputs |= Ri;
        } else {
            return std::nullopt;
        }
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Chip> chip = argc == 3 ? ChipNamed(argv[1]) : nullptr;
    if (!chip) {
        std::fprintf(stderr, "usage: UsbChip cp2102|ch340|pl2303|ft232r FUNCTIONFS_DIR\n");
        return 2;
    }
    const std::string directory = argv[2];
    const int ep0 = open((directory + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0 || !Describe(ep0)) {
        std::perror("UsbChip: describing the interface");
        return 1;
    }
    // Never freed: its sender runs until the process ends.
    Reporter* reporter = nullptr;
    std::string pending;
    pollfd waits[] = {{ep0, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (waits[1].revents != 0) {
            char chunk[256];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                waits[1].fd = -1;
            } else {
                pending.append(chunk, std::size_t(got));
            }
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                const std::optional<unsigned> inputs = InputsNamed(line);
                if (!inputs) {
                    std::fprintf(stderr, "UsbChip: not understood: %s\n", line.c_str());
                    continue;
                }
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
                if (std::optional<Report> report = chip->SetInputs(*inputs)) {
                    if (!reporter) {
                        reporter = new Reporter(directory + "/" + report->endpoint);
                    }
                    reporter->Tell(std::move(report->packet));
                }
            }
        }
        if (waits[0].revents == 0) {
            continue;
        }
        usb_functionfs_event event;
        const ssize_t got = read(ep0, &event, sizeof event);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != sizeof event) {
            break;
        }
        if (event.type == FUNCTIONFS_SETUP) {
            Answer(ep0, *chip, event.u.setup);
        }
    }
    return 0;
}
