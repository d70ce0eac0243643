#include "KeyLine.h"

#include <utility>

namespace {

// Short names for the keys whose keysym names are long or unclear.
const std::pair<const char*, const char*> kNames[] = {
    {"Return", "Enter"},     {"KP_Enter", "Enter"}, {"Escape", "Esc"}, {"BackSpace", "Backspace"},
    {"Delete", "Del"},       {"Insert", "Ins"},     {"Prior", "PgUp"}, {"Next", "PgDn"},
    {"ISO_Left_Tab", "Tab"}, {"Print", "PrtSc"},    {" ", "Space"},
};

bool isAsciiLower(const std::string& s) {
    return s.size() == 1 && s[0] >= 'a' && s[0] <= 'z';
}

std::string keyName(const std::string& name) {
    for (const auto& [from, to] : kNames)
        if (name == from)
            return to;
    if (isAsciiLower(name))
        return std::string(1, char(name[0] - 'a' + 'A'));
    return name;
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

int countChars(const std::string& s) {
    int n = 0;
    for (char c : s)
        n += !isContinuation(c);
    return n;
}

// The last `n` characters of UTF-8 text.
std::string lastChars(const std::string& s, int n) {
    std::size_t at = s.size();
    while (at > 0 && n > 0) {
        --at;
        if (!isContinuation(s[at]))
            --n;
    }
    return s.substr(at);
}

} // namespace

TKeyLabel KeyLabel(const TKeyPress& key) {
    if (key.is_modifier || key.name.empty())
        return {};
    const unsigned m = key.modifiers;
    if (!(m & (kModCtrl | kModAlt | kModSuper)) && !key.text.empty())
        return {key.text, true};
    std::string text;
    if (m & kModCtrl)
        text += "Ctrl+";
    if (m & kModAlt)
        text += "Alt+";
    if (m & kModShift)
        text += "Shift+";
    if (m & kModSuper)
        text += "Super+";
    return {text + keyName(key.name), false};
}

void TKeyLine::Add(std::int64_t time, const TKeyLabel& label) {
    if (label.text.empty())
        return;
    if (!FChunks.empty() && time - FChunks.back().time > kKeyShowUs)
        FChunks.clear();
    if (label.typed && !FChunks.empty() && FChunks.back().typed) {
        FChunks.back().text += label.text;
        FChunks.back().time = time;
    } else {
        FChunks.push_back({time, label.text, label.typed});
    }
    // Keep what the line can show.
    int total = -1;
    for (auto it = FChunks.rbegin(); it != FChunks.rend(); ++it) {
        total += 1 + countChars(it->text);
        if (total > kKeyLineMaxChars) {
            if (it == FChunks.rbegin()) // one chunk longer than the line: its end
                it->text = lastChars(it->text, kKeyLineMaxChars);
            else
                FChunks.erase(FChunks.begin(), it.base());
            break;
        }
    }
}

std::string TKeyLine::Text(std::int64_t time) const {
    std::string line;
    std::int64_t last = 0;
    bool any = false;
    for (const TChunk& c : FChunks) {
        if (c.time > time)
            break;
        if (any)
            line += ' ';
        line += c.text;
        last = c.time;
        any = true;
    }
    if (!any || time - last > kKeyShowUs)
        return {};
    return lastChars(line, kKeyLineMaxChars);
}
