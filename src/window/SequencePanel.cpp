/*
 * Keeps the list of sequences in step with the user's file and plays the chosen one on the chosen
 * port. Run makes its checks first, then hands LineJobs two functions: one makes the steps off the
 * window's thread, the other ends the run and says how it went. The first touches no widget:
 * captions go back as queued calls, the lateness through a shared number. running_ marks the
 * device between the two, and wiring_.enable is called at both ends so that the buttons follow it.
 */
#include "window/SequencePanel.h"

#include "linecontrol/LineSchedule.h"
#include "linecontrol/Messages.h"
#include "linecontrol/SplitWords.h"
#include "linecontrol/StepMaker.h"
#include "settings/SequencesFile.h"
#include "window/ErrorReport.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>

SequencePanel::SequencePanel(QComboBox& names, QPushButton& run, QLabel& timing, LineJobs& jobs,
                             Wiring wiring, QObject* parent)
    : QObject(parent), names_(names), run_(run), timing_(timing), jobs_(jobs),
      wiring_(std::move(wiring)) {
    Fill();
}

std::vector<Sequence> SequencePanel::Sequences() {
    std::vector<std::string> problems;
    std::vector<Sequence> sequences = WithYourSequences(UserSequences(problems));
    for (const std::string& problem : problems) {
        // Fill and Run both read the file through here, so a problem is remembered by its whole
        // text and skipped at the next read.
        if (std::find(said_.begin(), said_.end(), problem) == said_.end()) {
            said_.push_back(problem);
            ReportError(std::runtime_error(problem));
        }
    }
    return sequences;
}

void SequencePanel::Fill() {
    struct stat status {};
    const std::string path = SequencesPath();
    // The time in nanoseconds, with the size: a file of 120 bytes changed at 2 s and 5 ns gives
    // (2000000005, 120). No file gives (-1, -1), which still differs from the empty read_, so the
    // first call fills the list with the built-ins.
    const std::pair<std::int64_t, std::int64_t> now =
        !path.empty() && stat(path.c_str(), &status) == 0
            ? std::pair<std::int64_t, std::int64_t>(
                  status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec, status.st_size)
            : std::pair<std::int64_t, std::int64_t>(-1, -1);
    if (std::exchange(read_, now) == now) {
        return;
    }
    // Clearing the list loses the choice, so it is found again by name.
    const QString chosen = names_.currentText();
    names_.clear();
    for (const Sequence& each : Sequences()) {
        const QString wiring = QString::fromStdString(each.builtIn ? each.wiring : "yours");
        names_.addItem(QString::fromStdString(each.name));
        const int row = names_.count() - 1;
        names_.setItemData(row, QString::fromStdString(each.steps) + "\n" + wiring,
                           Qt::ToolTipRole);
        names_.setItemData(row, QString::fromStdString(each.name) + ", " + wiring,
                           Qt::AccessibleTextRole);
    }
    if (const int row = names_.findText(chosen); row >= 0) {
        names_.setCurrentIndex(row);
    }
}

void SequencePanel::Choose(const std::string& port) {
    Fill();
    if (const auto last = last_.find(port); last != last_.end()) {
        // findText gives -1 for a name the file no longer has, which becomes row 0.
        names_.setCurrentIndex(std::max(names_.findText(QString::fromStdString(last->second)), 0));
    }
    names_.setEnabled(!port.empty());
    run_.setEnabled(!port.empty());
    timing_.clear();
}

void SequencePanel::Run() {
    LineDevice* const device = wiring_.chosen();
    if (!device) {
        return;
    }
    const std::string name = names_.currentText().toStdString();
    if (Running(device) || jobs_.Busy(device)) {
        throw std::runtime_error(SequenceBusyMessage(device->Port(), name));
    }
    // Read afresh, as the file may have changed since the list was filled; a name gone from it
    // ends the run quietly. The vector must outlive sequence, which points into it.
    const std::vector<Sequence> sequences = Sequences();
    const Sequence* sequence = SequenceNamed(sequences, name);
    if (!sequence) {
        return;
    }
    const std::vector<LineStep> steps = ParseSteps(SplitWords(sequence->steps));
    // Every step is checked before the first is made, so that a refusal leaves all lines as they
    // were.
    for (const LineStep& step : steps) {
        for (const LineDevice::Change& change : step.changes) {
            if (wiring_.held(change.line)) {
                throw std::runtime_error(
                    SequenceWouldSwitchHeldMessage(device->Port(), change.line, name));
            }
        }
    }
    last_[device->Port()] = name;
    running_ = device;
    timing_.setText(tr("Running…"));
    // Shared, as both functions outlive this call. Starting at zero, it stays there where no step
    // was late.
    auto late = std::make_shared<std::chrono::microseconds>(0);
    QPointer<SequencePanel> self(this);
    const auto show = [self](LineDevice::Line line, bool on) {
        QMetaObject::invokeMethod(
            self, [self, line, on] { self->wiring_.show(line, on); }, Qt::QueuedConnection);
    };
    jobs_.Run(
        device, true,
        [device, steps, late, show] {
            // The steady clock, so that setting the system's time moves no step.
            LineSchedule schedule([] { return std::chrono::steady_clock::now(); },
                                  [](std::chrono::steady_clock::time_point moment) {
                                      std::this_thread::sleep_until(moment);
                                      return true;
                                  });
            StepMaker maker(*device, schedule, show);
            for (const LineStep& step : steps) {
                maker.Make(step);
            }
            schedule.Finish();
            // The largest delay is kept: 300, 1400 and 80 microseconds give 1400, shown as 1.4 ms.
            for (const LineSchedule::Timing& timing : schedule.Timings()) {
                *late = std::max(*late, timing.made - timing.due);
            }
        },
        [this, device, name, late](std::exception_ptr error) {
            // Cleared before enable, which asks Running whether the port list may be used again.
            running_ = nullptr;
            wiring_.enable();
            if (error) {
                timing_.setText(tr("Did not end"));
                ReportError(error);
                return;
            }
            if (wiring_.chosen() == device) {
                timing_.setText(tr("%1 ms late at most")
                                    .arg(static_cast<double>(late->count()) / 1000.0, 0, 'f', 1));
                timing_.setToolTip(tr("The latest step of %1 was made this long after its moment")
                                       .arg(QString::fromStdString(name)));
            }
        });
    wiring_.enable();
}
