// Texts of the trim and export windows that are worth checking on their own.
#pragma once

#include <QString>

#include <cstdint>

// A time of a recording to the millisecond: "0:00:07.250", hours not limited.
QString TrimTimeText(double seconds);
// A size in bytes for a person: "740 KB", "3.4 MB".
QString ApproxSizeText(int64_t bytes);
