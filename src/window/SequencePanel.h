#pragma once

#include "linecontrol/BoardSequences.h"
#include "linecontrol/LineDevice.h"
#include "window/LineJobs.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

// The named sequences under the lines: their list, told to screen readers by name and wiring,
// and the run of the chosen one on the chosen port, off the window's thread, each step on its
// deadline as the command makes it. The captions follow each step's lines; after the run the
// panel says how late its latest step was. A port's last sequence is chosen again as the port
// is, one key from its run. While a run lasts the port is busy, so its buttons wait, and a second
// run, or a sequence that would switch a line held on, is refused with a sentence.
class SequencePanel final : public QObject {
    Q_OBJECT

  public:
    using Line = LineDevice::Line;

    struct Wiring {
        // The port chosen now, and whether a line of it is held on.
        std::function<LineDevice*()> chosen;
        std::function<bool(Line)> held;
        // A line's caption shown on or off, and the buttons and the list as the port allows.
        std::function<void(Line, bool)> show;
        std::function<void()> enable;
    };
    SequencePanel(QComboBox& names, QPushButton& run, QLabel& timing, LineJobs& jobs, Wiring wiring,
                  QObject* parent);

    // The chosen port's last sequence chosen again, and the panel enabled where there is one.
    void Choose(const std::string& port);
    void Run();
    // Whether a sequence runs on the port now.
    bool Running(const LineDevice* device) const { return running_ == device && device; }

  private:
    // The built-ins and yours, each line of your file that cannot be read said once.
    std::vector<Sequence> Sequences();
    // The list made again, only where your file has changed since it was last read: choosing a
    // port costs no more than a look at the file.
    void Fill();

    QComboBox& names_;
    QPushButton& run_;
    QLabel& timing_;
    LineJobs& jobs_;
    Wiring wiring_;
    std::map<std::string, std::string> last_;
    const LineDevice* running_ = nullptr;
    std::vector<std::string> said_;
    // Your file as last read: when it was changed, and its size; nothing before the first read.
    std::optional<std::pair<std::int64_t, std::int64_t>> read_;
};
