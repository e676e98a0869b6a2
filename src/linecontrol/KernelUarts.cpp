#include "KernelUarts.h"

#include <algorithm>
#include <charconv>
#include <fstream>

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
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::string> Attribute(const std::filesystem::path& device, const char* name) {
    std::ifstream file(device / name);
    std::string text;
    if (!std::getline(file, text)) {
        return std::nullopt;
    }
    return text;
}

// The kernel writes these in decimal, or in hexadecimal after "0x".
template <typename Number>
std::optional<Number> NumberAttribute(const std::filesystem::path& device, const char* name) {
    const std::optional<std::string> text = Attribute(device, name);
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    Number value{};
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::vector<KernelUart> ReadKernelUarts(const std::filesystem::path& ttyClass) {
    std::vector<std::pair<unsigned, KernelUart>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(ttyClass, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::optional<unsigned> number = DeviceNumber(name);
        if (!number) {
            continue;
        }
        const std::filesystem::path& device = entry->path();
        found.push_back({*number,
                         {name, NumberAttribute<unsigned long>(device, "port"),
                          NumberAttribute<int>(device, "io_type"),
                          NumberAttribute<int>(device, "type"), NumberAttribute<int>(device, "irq"),
                          NumberAttribute<unsigned long>(device, "iomem_base"),
                          Attribute(device, "console") == "Y"}});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<KernelUart> uarts;
    for (auto& [number, uart] : found) {
        uarts.push_back(std::move(uart));
    }
    return uarts;
}
