// The line of keys a recording shows: combinations as "Ctrl+Shift+T", named keys as "Enter",
// typed text as typed, in the order pressed. It empties once no key came for a while.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InputEvents.h"

// How long the line stays after the last key, and how many characters it keeps (the oldest go
// first).
constexpr std::int64_t kKeyShowUs = 1500000;
constexpr int kKeyLineMaxChars = 40;

struct TKeyLabel {
    std::string text; // empty: nothing to show (a modifier key alone)
    bool typed = false;
};

// "Ctrl+Shift+T" when Ctrl, Alt or Super is held; the typed text when the key types; else the
// key's name, with Shift when held ("Shift+Tab").
TKeyLabel KeyLabel(const TKeyPress& key);

class TKeyLine {
public:
    void Add(std::int64_t time, const TKeyLabel& label);
    void Clear() { FChunks.clear(); }
    // The line as it shows at `time`: the keys pressed up to then, empty when the last of them is
    // older than kKeyShowUs.
    std::string Text(std::int64_t time) const;

private:
    struct TChunk {
        std::int64_t time; // of its last key
        std::string text;
        bool typed;
    };
    std::vector<TChunk> FChunks;
};
