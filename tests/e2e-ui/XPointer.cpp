#include "XPointer.h"

#include <QProcess>
#include <QTest>

QString RunTool(const QString& tool, const QStringList& args, int* exitCode) {
    QProcess p;
    p.start(tool, args);
    const bool ended = p.waitForFinished(20000);
    if (exitCode)
        *exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString Xdotool(const QStringList& args) {
    return RunTool("xdotool", args);
}

QStringList FindWindows(const QString& name, int count, int seconds) {
    QStringList found;
    for (int i = 0; i < seconds * 10; ++i) {
        found =
            Xdotool({"search", "--onlyvisible", "--name", name}).split('\n', Qt::SkipEmptyParts);
        if (found.size() >= count)
            break;
        QTest::qWait(100);
    }
    return found;
}

QString FindWindow(const QString& name) {
    const QStringList found = FindWindows(name);
    return found.isEmpty() ? QString() : found.first();
}

QRect WindowGeometry(const QString& window) {
    const QString out = Xdotool({"getwindowgeometry", "--shell", window});
    QRect r;
    for (const QString& line : out.split('\n')) {
        const auto kv = line.split('=');
        if (kv.size() != 2)
            continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X")
            r.moveLeft(v);
        else if (kv[0] == "Y")
            r.moveTop(v);
        else if (kv[0] == "WIDTH")
            r.setWidth(v);
        else if (kv[0] == "HEIGHT")
            r.setHeight(v);
    }
    return r;
}

void PointerTo(QPoint p) {
    Xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    QTest::qWait(150);
}

void ClickAt(QPoint p) {
    PointerTo(p);
    Xdotool({"click", "1"});
    QTest::qWait(300);
}

void DragFromTo(QPoint from, QPoint to) {
    PointerTo(from);
    Xdotool({"mousedown", "1"});
    QTest::qWait(100);
    for (int i = 1; i <= 5; ++i) {
        PointerTo(from + (to - from) * i / 5);
    }
    Xdotool({"mouseup", "1"});
    QTest::qWait(300);
}
