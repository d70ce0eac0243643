#include "TrimTexts.h"

#include <cmath>

QString TrimTimeText(double seconds) {
    const qint64 ms = std::max<qint64>(0, std::llround(seconds * 1000));
    return QString("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg(ms / 60000 % 60, 2, 10, QChar('0'))
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000, 3, 10, QChar('0'));
}

QString ApproxSizeText(int64_t bytes) {
    if (bytes < 1024 * 1024)
        return QString("%1 KB").arg(std::max<int64_t>(1, (bytes + 512) / 1024));
    return QString("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}
