#include "PresetStep.h"

#include <utility>

TPresetStep::TPresetStep(std::string preset, std::vector<std::string> steps, double fps)
    : FPreset(std::move(preset)), FSteps(std::move(steps)), FFps(fps) {
    FDecided = FSteps.empty() || !(FFps > 0) || RelativeCost(FPreset) <= 0;
}

double TPresetStep::RelativeCost(const std::string& preset) {
    // What a picture costs a whole recording at each libx264 preset, against "veryfast": the
    // pictures a second a recording of 3840x2160 screen content kept up with on two cores when
    // its encoder could not keep up. Grabbing, converting and handing over a picture cost the
    // same at every preset, so the faster presets save less than libx264's own figures say.
    struct TCost {
        const char* name;
        double cost;
    };
    static const TCost costs[] = {
        {"ultrafast", 0.45}, {"superfast", 0.72}, {"veryfast", 1.0},
        {"faster", 1.6},     {"fast", 2.2},       {"medium", 2.8},
    };
    for (const TCost& c : costs)
        if (preset == c.name)
            return c.cost;
    return 0;
}

std::string TPresetStep::Took(int64_t outUs, int64_t busyUs) {
    if (FDecided || outUs < kFromUs)
        return {};
    if (outUs < kUntilUs) {
        ++FFrames;
        FBusyUs += busyUs > 0 ? busyUs : 0;
        return {};
    }
    FDecided = true;
    if (FFrames < 2 || FBusyUs <= 0)
        return {}; // too little to go by (a still screen sends few pictures)
    FCapacity = FFrames * 1e6 / FBusyUs;
    const double shortfall = FFps / FCapacity;
    if (shortfall <= 1)
        return {};
    const double own = RelativeCost(FPreset);
    std::string fastest;
    for (const std::string& step : FSteps) {
        const double cost = RelativeCost(step);
        if (cost <= 0 || cost >= own)
            continue; // not faster, or not known
        if (own / cost >= shortfall * kMargin)
            return step;
        if (fastest.empty() || cost < RelativeCost(fastest))
            fastest = step;
    }
    return fastest;
}
