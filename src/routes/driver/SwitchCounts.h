#pragma once

#include "linecontrol/Descriptor.h"
#include "linecontrol/LineDevice.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>

// How many times each line of a kept device has been switched on a descriptor the keeper handed
// over: a page the keeper makes for the port and hands over beside it, so that a lease's end can
// tell, at no cost to a switch but a count, whether another run has switched its line since. A
// switch of a line and the keeper's end of a lease exclude each other, each taking the line's
// own lock on the page: the lease's end never lands between another run's count and its switch.
class SwitchCounts {
  public:
    // The keeper's: a new page, sealed at its size, so that no client can shrink it under the
    // keeper's reads. Nothing, errno set, where none can be made.
    static std::optional<SwitchCounts> Make();
    // A client's: the page handed over, mapped; nothing where it is not such a page.
    static std::optional<SwitchCounts> Map(Descriptor page);

    SwitchCounts(SwitchCounts&& other) noexcept;
    SwitchCounts& operator=(SwitchCounts&& other) noexcept;
    ~SwitchCounts();

    int Page() const { return page_.Get(); }
    std::uint32_t Count(LineDevice::Line line) const;

    // Lines locked, and let go as this goes.
    class Locked {
      public:
        Locked(Locked&& other) noexcept;
        Locked& operator=(Locked&&) = delete;
        ~Locked();

      private:
        friend class SwitchCounts;
        Locked(int page, short from, short count) : page_(page), from_(from), count_(count) {}
        int page_;
        short from_;
        short count_;
    };
    // A client's switch of lines, before the switch itself: each counted, under their lock,
    // waited for where the keeper is ending a lease of one.
    Locked Switching(std::initializer_list<LineDevice::Line> lines);
    // The keeper's, as it ends a lease: the line's lock, or nothing where another run is
    // switching it at this very moment. Never waits.
    std::optional<Locked> Ending(LineDevice::Line line);

  private:
    struct Counts {
        std::atomic<std::uint32_t> line[3];
    };
    SwitchCounts(Descriptor page, Counts* counts) : page_(std::move(page)), counts_(counts) {}

    Descriptor page_;
    Counts* counts_;
};
