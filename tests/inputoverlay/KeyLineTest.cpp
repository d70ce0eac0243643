// Key labels and the line of keys: combinations, typed text, named keys, expiry and length.
#include "KeyLine.h"

#include <gtest/gtest.h>

namespace {

TKeyPress key(const char* name, const char* text, unsigned mods = 0, bool modifier = false) {
    return TKeyPress{name, text, mods, modifier};
}

TEST(KeyLabel, CombinationsNamesAndTypedText) {
    struct Case {
        TKeyPress press;
        const char* text;
        bool typed;
    };
    const Case cases[] = {
        {key("t", "T", kModCtrl | kModShift), "Ctrl+Shift+T", false},
        {key("s", "s", kModCtrl), "Ctrl+S", false},
        {key("F4", "", kModAlt), "Alt+F4", false},
        {key("l", "l", kModSuper), "Super+L", false},
        {key(",", ",", kModCtrl | kModAlt), "Ctrl+Alt+,", false},
        {key("Return", "", kModCtrl), "Ctrl+Enter", false},
        {key("t", "T", kModShift), "T", true},       // Shift alone types
        {key("2", "@", kModShift), "@", true},       // what it types, not the key
        {key("e", "\xc3\xa9", 0), "\xc3\xa9", true}, // é as typed
        {key(" ", " ", 0), " ", true},
        {key("Return", ""), "Enter", false},
        {key("Escape", ""), "Esc", false},
        {key("BackSpace", ""), "Backspace", false},
        {key("Tab", "", kModShift), "Shift+Tab", false},
        {key("Left", ""), "Left", false},
        {key("F5", ""), "F5", false},
        {key("Control_L", "", kModCtrl, true), "", false}, // a modifier alone shows nothing
        {key("Shift_L", "", 0, true), "", false},
        {key("", ""), "", false},
    };
    for (const Case& c : cases) {
        const TKeyLabel label = KeyLabel(c.press);
        EXPECT_EQ(label.text, c.text) << c.press.name;
        EXPECT_EQ(label.typed, c.typed) << c.press.name;
    }
}

TEST(KeyLine, TypedTextJoinsAndOtherKeysStandApart) {
    TKeyLine line;
    std::int64_t t = 1000000;
    for (const char* c : {"h", "i", " ", "y", "o", "u"})
        line.Add(t += 50000, {c, true});
    line.Add(t += 50000, {"Enter", false});
    line.Add(t += 50000, {"Ctrl+S", false});
    line.Add(t += 50000, {"o", true});
    line.Add(t += 50000, {"k", true});
    EXPECT_EQ(line.Text(t), "hi you Enter Ctrl+S ok");
    // Not before the keys were pressed; gone once none came for long enough.
    EXPECT_EQ(line.Text(1000000), "");
    EXPECT_EQ(line.Text(t + kKeyShowUs), "hi you Enter Ctrl+S ok");
    EXPECT_EQ(line.Text(t + kKeyShowUs + 1), "");
    // A key after a pause starts a new line.
    line.Add(t + kKeyShowUs + 100000, {"Ctrl+Z", false});
    EXPECT_EQ(line.Text(t + kKeyShowUs + 100000), "Ctrl+Z");
}

TEST(KeyLine, KeepsTheNewestCharactersWithinTheLimit) {
    TKeyLine line;
    std::int64_t t = 1000000;
    // A long run of typing keeps its end, counted in characters, not bytes.
    std::string typed;
    for (int i = 0; i < kKeyLineMaxChars + 10; ++i) {
        const char* c = i % 2 ? "\xc3\xa9" : "a";
        typed += c;
        line.Add(t += 10000, {c, true});
    }
    std::string expected;
    for (int i = 10; i < kKeyLineMaxChars + 10; ++i)
        expected += i % 2 ? "\xc3\xa9" : "a";
    EXPECT_EQ(line.Text(t), expected);
    // Combinations push the oldest whole pieces out.
    TKeyLine combos;
    for (int i = 0; i < 20; ++i)
        combos.Add(t += 10000, {"Ctrl+" + std::to_string(i % 10), false});
    const std::string text = combos.Text(t);
    EXPECT_LE(int(text.size()), kKeyLineMaxChars);
    EXPECT_EQ(text.rfind("Ctrl+9"), text.size() - 6);
    EXPECT_EQ(text.find("Ctrl+"), 0u); // no piece cut in half at the front
}

} // namespace
