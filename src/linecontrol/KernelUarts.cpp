/*
 * Lists the kernel's ttyS devices with the attributes the kernel publishes for them as small text
 * files. ReadKernelUarts goes through the names from TtyNames, and ReadKernelUart gives each one a
 * reader of its files, through which DescribeKernelUart fetches and parses the fields. Names that
 * are not "ttyS" and a number drop out on the way, and the rest are sorted by that number.
 */
#include "linecontrol/KernelUarts.h"

#include "linecontrol/Descriptor.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The number of a ttyS device, or nothing for any other name.
std::optional<unsigned> DeviceNumber(const std::string& name) {
    constexpr std::string_view prefix = "ttyS";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    unsigned number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // The digits must run to the end of the name: "ttyS4" gives 4, while "ttyS4a" stops early and
    // "ttySAC0" fails at its first character.
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return number;
}

// The kernel writes these in decimal, or in hexadecimal after "0x".
template <typename Number>
std::optional<Number> KernelNumber(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    int base = 10;
    // from_chars does not take a "0x" itself, so the prefix is cut off and only sets the base:
    // "0x3F8" is read as "3F8" in base 16, which is 1016.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    Number value{};
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Trailing characters, a value too large for Number and a bare "0x" all leave the field empty
    // rather than partly read.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<KernelUart> DescribeKernelUart(const std::string& name, std::string node,
                                             const UartAttribute& attribute) {
    // Tested before any attribute is asked for, so the other ttys cost no file reads.
    if (!DeviceNumber(name)) {
        return std::nullopt;
    }
    return KernelUart{name,
                      KernelNumber<unsigned long>(attribute("port")),
                      KernelNumber<int>(attribute("io_type")),
                      KernelNumber<int>(attribute("type")),
                      KernelNumber<int>(attribute("irq")),
                      KernelNumber<unsigned long>(attribute("iomem_base")),
                      attribute("console") == "Y",
                      std::move(node)};
}

void SortByDeviceNumber(std::vector<KernelUart>& uarts) {
    std::sort(uarts.begin(), uarts.end(), [](const KernelUart& a, const KernelUart& b) {
        // Compares numbers, not text, so that ttyS10 comes after ttyS2.
        return DeviceNumber(a.device) < DeviceNumber(b.device);
    });
}

// With the C library alone: the line broker reads these at every start, and the filesystem
// library would bring it a locale and streams besides.
std::vector<std::string> TtyNames(const std::string& ttyClass) {
    std::vector<std::string> names;
    DIR* directory = opendir(ttyClass.c_str());
    if (directory == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    return names;
}

std::optional<KernelUart> ReadKernelUart(const std::string& ttyClass, const std::string& name) {
    const std::string device = ttyClass + "/" + name + "/";
    const auto attribute = [&device](const char* file) -> std::optional<std::string> {
        const Descriptor fd(open((device + file).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return std::nullopt;
        }
        char text[128];
        const ssize_t length = read(fd.Get(), text, sizeof text);
        // An empty file counts as one that cannot be read.
        if (length <= 0) {
            return std::nullopt;
        }
        const std::string_view line(text, static_cast<std::size_t>(length));
        // The newline has to go: left in, it would fail KernelNumber's check of the whole text and
        // the comparison with "Y".
        return std::string(line.substr(0, line.find('\n')));
    };
    return DescribeKernelUart(name, "/dev/" + name, attribute);
}

std::vector<KernelUart> ReadKernelUarts(const std::string& ttyClass) {
    std::vector<KernelUart> uarts;
    for (const std::string& name : TtyNames(ttyClass)) {
        if (auto uart = ReadKernelUart(ttyClass, name)) {
            uarts.push_back(std::move(*uart));
        }
    }
    SortByDeviceNumber(uarts);
    return uarts;
}
