/*
 * Carries out steps one at a time, passing each request for the device through the schedule, which
 * runs it and does the waiting. The callback hears of a line's new state after the request for it
 * has returned, so a request that throws is not reported as made. A pulse keeps its lease between
 * its two halves, and a Set merges RTS and DTR into one request.
 */
#include "linecontrol/StepMaker.h"

#include "linecontrol/LineWords.h"

#include <algorithm>
#include <memory>

using Line = LineDevice::Line;

namespace {

std::string Named(const LineDevice::Change& change) {
    return std::string(LineWord(change.line)) + (change.on ? " on" : " off");
}

} // namespace

StepMaker::StepMaker(LineDevice& device, LineSchedule& schedule,
                     std::function<void(LineDevice::Line, bool)> switched)
    : device_(device), schedule_(schedule), switched_(std::move(switched)) {}

void StepMaker::Switched(Line line, bool on) {
    // Calling an empty std::function would throw, so a maker without a callback is allowed for
    // here.
    if (switched_) {
        switched_(line, on);
    }
}

void StepMaker::Make(const LineStep& step) {
    switch (step.kind) {
    case LineStep::Set:
        Set(step.changes);
        break;
    case LineStep::Pulse: {
        const Line line = step.changes.front().line;
        std::unique_ptr<LineLease> pulse;
        // The lease comes out through the captured reference and must outlive the wait, as the off
        // half ends the pulse through it.
        schedule_.Make(Named({line, true}), [&] { pulse = device_.PulseOn(line, step.duration); });
        Switched(line, true);
        schedule_.WaitFromAnswer(step.duration);
        try {
            schedule_.Make(Named({line, false}), [&] { pulse->End(); });
        } catch (const LineSchedule::Interrupted&) {
            // Interrupted at its off half, the pulse is ended directly, without the schedule, so
            // that the line is not left on. cutPulse_ keeps which line it was before the exception
            // goes on.
            pulse->End();
            cutPulse_ = line;
            Switched(line, false);
            throw;
        }
        Switched(line, false);
        break;
    }
    case LineStep::Sleep:
        schedule_.Wait(step.duration);
        break;
    }
    // A step left by an exception does not get here, so a cut pulse is not counted.
    ++made_;
}

void StepMaker::Set(const std::vector<LineDevice::Change>& changes) {
    // Finds the first other change that is not TxD's. As a Set names each line once, RTS can find
    // just DTR, and DTR just RTS.
    const auto other = [&](const LineDevice::Change& change) {
        return std::find_if(changes.begin(), changes.end(), [&](const auto& named) {
            return named.line != change.line && named.line != Line::TxD;
        });
    };
    bool rest = false;
    for (auto change = changes.begin(); change != changes.end(); ++change) {
        // TxD goes alone: its break bit lies in another register than RTS and DTR, so one write
        // cannot cover both.
        const auto pair = change->line == Line::TxD ? changes.end() : other(*change);
        // A partner earlier in the list has already taken this change along. For "dtr off txd on
        // rts on", DTR and RTS go first, then TxD, and RTS is skipped here.
        if (pair != changes.end() && pair < change) {
            continue;
        }
        std::string text = Named(*change);
        // The request copies iterators into changes, so it must run before Set returns.
        std::function<void()> request = [this, change] {
            device_.Switch(change->line, change->on);
        };
        if (pair != changes.end()) {
            text += ' ';
            text += Named(*pair);
            request = [this, change, pair] { device_.SwitchTogether(*change, *pair); };
        }
        // rest is false for the step's first request and true for those after it, which tells the
        // schedule that they belong to the same step.
        schedule_.Make(text, request, rest);
        Switched(change->line, change->on);
        if (pair != changes.end()) {
            Switched(pair->line, pair->on);
        }
        rest = true;
    }
}
