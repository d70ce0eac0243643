// Whether libx264 keeps up with a live recording at its preset, and which faster preset to take
// for the rest of the recording when it does not. The encoder tells it how long each picture
// took (converting it and handing it to the encoder, including the wait for the encoder's
// threads); from the pictures between the first and the fourth second of the output it works out
// how many pictures a second the encoder can take and decides once: stay, or step to the first
// of the faster presets that is expected to keep up (the last one when none is).
//
// Threads: not thread-safe; used by the task's worker only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPresetStep {
public:
    // `preset` is the preset the encoder was opened with, `steps` the faster ones it may take in
    // order ("superfast", "ultrafast"), `fps` the output's frame rate.
    TPresetStep(std::string preset, std::vector<std::string> steps, double fps);

    // One picture taken at `outUs` microseconds of the output, which kept the encoder busy
    // `busyUs` microseconds. Returns the preset to step to, once; empty otherwise.
    std::string Took(int64_t outUs, int64_t busyUs);

    bool Decided() const { return FDecided; }
    // Pictures a second the encoder took in the measured span (0 before the decision).
    double Capacity() const { return FCapacity; }

    // The span measured: from the first second of the output (the encoder's look-ahead fills
    // first) to the fourth.
    static constexpr int64_t kFromUs = 1000000;
    static constexpr int64_t kUntilUs = 4000000;
    // How much faster than its own a preset must be expected to be to be taken: the measured
    // shortfall times this.
    static constexpr double kMargin = 1.15;

    // The cost of a picture at a libx264 preset relative to "veryfast" (0 for an unknown name).
    static double RelativeCost(const std::string& preset);

private:
    std::string FPreset;
    std::vector<std::string> FSteps;
    double FFps;
    int64_t FFrames = 0;
    int64_t FBusyUs = 0;
    double FCapacity = 0;
    bool FDecided = false;
};
