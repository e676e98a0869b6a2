/*
 * Writes what runs have to report to the streams they pass in. Line states, input changes and step
 * timings can each come out as plain text or as JSON, chosen by the json flag. An input change is
 * flushed as it is written, so that a reader at the end of a pipe sees it at once; states and
 * timings leave that to the stream.
 */
#include "command/LinePrinting.h"

#include "linecontrol/LineDevice.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "linecontrol/Utf8.h"

#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>

namespace {

// Local time to the millisecond, as ISO 8601 writes it: 2026-12-16T10:40:01.123+01:00.
std::string Stamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // What is left past the whole second: 12.123 s gives 12 in seconds and 123 here.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            time - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    char fraction[16];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::size_t zoneLength = std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    // %z gives +0100; ISO 8601's extended form, as the date is, writes +01:00.
    const std::string offset(zone, zoneLength);
    // Only a five-character offset is split, -0330 into -03 and 30; any other, even an empty one,
    // goes out as it is.
    return date + std::string(fraction) +
           (offset.size() == 5 ? offset.substr(0, 3) + ":" + offset.substr(3) : offset);
}

} // namespace

void PrintLines(std::ostream& out, const LineStates& states, bool json) {
    const std::pair<const char*, std::optional<bool>> lines[] = {
        {"txd", states.txd}, {"rts", states.rts}, {"dtr", states.dtr}, {"cts", states.cts},
        {"dsr", states.dsr}, {"dcd", states.dcd}, {"ri", states.ri}};
    const char* between = json ? "{" : "";
    for (const auto& [name, on] : lines) {
        if (json) {
            // A line whose state is unknown is null, kept apart from false, which means off.
            out << between << '"' << name << "\": " << (on ? *on ? "true" : "false" : "null");
            between = ", ";
        } else {
            out << between << name << ' ' << StateWord(on);
            between = " ";
        }
    }
    out << (json ? "}\n" : "\n");
}

void PrintInputChange(std::ostream& out, std::chrono::system_clock::time_point time, Input input,
                      bool on, bool json) {
    const std::string stamp = Stamp(time);
    if (json) {
        out << "{\"time\": \"" << stamp << "\", \"line\": \"" << InputWord(input)
            << "\", \"on\": " << (on ? "true" : "false") << "}" << std::endl;
    } else {
        out << stamp << ' ' << InputWord(input) << ' ' << StateWord(on) << std::endl;
    }
}

void PrintTimings(std::ostream& out, const std::vector<LineSchedule::Timing>& timings, bool json) {
    if (json) {
        out << "[";
    }
    const char* between = "";
    for (const LineSchedule::Timing& timing : timings) {
        if (json) {
            out << between << "\n {\"step\": \"" << timing.step
                << "\", \"due\": " << timing.due.count() << ", \"made\": " << timing.made.count()
                << ", \"answered\": " << timing.answered.count()
                << ", \"late\": " << timing.late.count() << "}";
            between = ",";
            continue;
        }
        out << timing.step << ": due " << timing.due.count() << " us, made " << timing.made.count()
            << " us, answered " << timing.answered.count() << " us";
        // Text names lateness only above zero; JSON gives the field each time, so that its objects
        // have one shape.
        if (timing.late.count() > 0) {
            out << ", " << timing.late.count() << " us late";
        }
        out << "\n";
    }
    if (json) {
        // No timings give [] on one line; otherwise the bracket closes on a line of its own after
        // the last object.
        out << (timings.empty() ? "]\n" : "\n]\n");
    }
}

int DeviceGone(std::ostream& err, LineDevice& device) {
    // The port is named after the release, so Port() must still answer on a released device.
    device.Release();
    err << AsSentence(DeviceGoneMessage(device.Port())) << "\n";
    return 1;
}

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    // Bytes of 0x80 and up may be negative as char; the cast below keeps them from passing for
    // control characters.
    for (const char c : ValidUtf8(text)) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
