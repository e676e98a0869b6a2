#pragma once

#include "discovery/SerialDevices.h"
#include "linecontrol/AdapterIdentity.h"
#include "linecontrol/Descriptor.h"

#include <memory>
#include <vector>

// The user's presets as the keeper follows them: their file watched, so that an edit counts at
// once, and, only while it gives any adapter lines, udev's news of adapters plugged in. udev is
// loaded only then, and is never asked of an adapter that has no preset.
class PlugInPresets {
  public:
    struct Arrival {
        SerialAdapter adapter;
        AdapterPreset preset;
    };

    // keeperPath: the keeper, which the user's sessions start while they have presets.
    explicit PlugInPresets(std::string keeperPath);
    ~PlugInPresets();
    PlugInPresets(const PlugInPresets&) = delete;
    PlugInPresets& operator=(const PlugInPresets&) = delete;

    bool Wanted() const { return !presets_.empty(); }
    // Readable as the file changes or an adapter is plugged in.
    std::vector<int> Descriptors() const;
    // Takes that news: the file read again where it changed, then each adapter plugged in that
    // has a preset, in the order they came.
    std::vector<Arrival> Take();
    // Reads the file again, follows udev's news from then on while it gives any preset and not
    // otherwise, and has the user's sessions start the keeper or not as it does.
    void Reread();
    // Each adapter plugged in now that has a preset.
    std::vector<Arrival> Present() const;

  private:
    void Watch();
    std::vector<Arrival> WithPresets(const std::vector<SerialAdapter>& adapters) const;

    std::string keeperPath_;
    Descriptor changes_;
    int watched_ = -1;
    std::vector<AdapterPreset> presets_;
    std::unique_ptr<SerialMonitor> monitor_;
};
