// A USB serial chip on the device side of the emulated PC's dummy USB controller, through
// FunctionFS: it gives the gadget a vendor-specific interface with a bulk pair and an interrupt
// endpoint, then answers the control requests that the chip's kernel driver sends, as the chip
// would, and logs each on standard output. It sends and receives no data.
//
//   UsbChip CHIP FUNCTIONFS_DIR      CHIP: cp2102, ch340, pl2303 or ft232r
//
// The gadget's vendor and product ids, and its bcdDevice, are the rig's to set in configfs.
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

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
        case 0x08: // GET_MDMSTS: DTR, RTS, and CTS and DSR from a far end that is ready
            return Bytes{std::uint8_t(mhs_ | 0x30)};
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

  private:
    Bytes line_{0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08}; // 9600 8N1
};

// FTDI FT232R: vendor requests to the device; its modem status says nothing asserted.
class Ft232r final : public Chip {
  public:
    std::optional<Bytes> In(const usb_ctrlrequest& setup) override {
        if (setup.bRequest == 0x05) { // GET_MODEM_STATUS
            return Bytes{0x01, 0x60};
        }
        if (setup.bRequest == 0x0A) { // GET_LATENCY_TIMER
            return Bytes{16};
        }
        return Chip::In(setup);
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

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Chip> chip = argc == 3 ? ChipNamed(argv[1]) : nullptr;
    if (!chip) {
        std::fprintf(stderr, "usage: UsbChip cp2102|ch340|pl2303|ft232r FUNCTIONFS_DIR\n");
        return 2;
    }
    const std::string ep0Path = std::string(argv[2]) + "/ep0";
    const int ep0 = open(ep0Path.c_str(), O_RDWR);
    if (ep0 < 0 || !Describe(ep0)) {
        std::perror("UsbChip: describing the interface");
        return 1;
    }
    for (;;) {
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
