// Shared pieces of the tests on the Wayland desktops of scripts/test-env (--wayland: sway,
// --gnome: GNOME): a main() that skips outside them, the virtual pointer driven line by line
// (kvc_vpointer, or the desktop's own that the environment names in KVC_TEST_POINTER), the
// windows of the desktop with their places, and the answer to GNOME's share dialog.
#pragma once

#include "../SkipReturnCode.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <functional>
#include <optional>

// Generous: the bounds must hold on a loaded two-core machine.
constexpr int kWaitMs = 20000;

inline bool OnTestWaylandDesktop() {
    return qgetenv("XDG_SESSION_TYPE") == "wayland" &&
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

inline bool OnSway() {
    return !qEnvironmentVariableIsEmpty("SWAYSOCK");
}
inline bool OnGnome() {
    return qgetenv("XDG_CURRENT_DESKTOP") == "GNOME";
}
inline bool OnKde() {
    return qgetenv("XDG_CURRENT_DESKTOP") == "KDE";
}
// Why tests that need pictures of the monitor, the test pointer or an answered share dialog skip
// on the KDE desktop of scripts/test-env --kde.
inline constexpr char kKdeCannot[] =
    "KDE's virtual backend sends no pictures of a monitor to a screen cast, and there is no "
    "pointer for tests and no answer to its share dialog there";

#define KVC_WAYLAND_TEST_MAIN(AppClass, TestClass)                                                 \
    int main(int argc, char** argv) {                                                              \
        if (!OnTestWaylandDesktop()) {                                                             \
            std::puts("SKIP: needs the Wayland desktop; run under scripts/test-env --wayland");    \
            return kSkipReturnCode;                                                                \
        }                                                                                          \
        qputenv("QT_QPA_PLATFORM", "wayland");                                                     \
        AppClass app(argc, argv);                                                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// kvc_vpointer as a child process. Every wait runs the event loop and ends at kWaitMs.
class VirtualPointerProcess {
public:
    VirtualPointerProcess() { proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~VirtualPointerProcess() { Stop(); }
    VirtualPointerProcess(const VirtualPointerProcess&) = delete;
    VirtualPointerProcess& operator=(const VirtualPointerProcess&) = delete;

    // Starts the tool, or the desktop's own pointer that KVC_TEST_POINTER names (same commands),
    // and waits for its "ready".
    bool Start(const QString& program) {
        const QString desktops = qEnvironmentVariable("KVC_TEST_POINTER");
        proc_.start(desktops.isEmpty() ? program : desktops, QStringList{});
        return NextLine() == "ready";
    }

    // Sends one command and returns the tool's answer ("ok", "error ...", or "" when none came).
    QByteArray Send(const QByteArray& command) {
        proc_.write(command + '\n');
        return NextLine();
    }

    // Clicks the left button at p as a hand does: the pointer comes from the next pixel and
    // rests a moment before the press (GNOME's desktop loses a press that follows the pointer's
    // first jump onto a window). `released` runs right after the release was sent. False when a
    // command failed.
    bool ClickAt(QPoint p, const std::function<void()>& released = {}) {
        const QPoint from(p.x() > 0 ? p.x() - 1 : p.x() + 1, p.y());
        for (const QPoint& q : {from, p}) {
            if (Send(QString("move %1 %2").arg(q.x()).arg(q.y()).toLatin1()) != "ok")
                return false;
            QTest::qWait(150);
        }
        if (Send("down") != "ok")
            return false;
        QTest::qWait(100);
        const bool up = Send("up") == "ok";
        if (released)
            released();
        QTest::qWait(300);
        return up;
    }

    // Ends the tool with "quit" and waits for it; true when it ended by itself with status 0.
    bool Quit() {
        if (proc_.state() == QProcess::NotRunning)
            return false;
        proc_.write("quit\n");
        proc_.closeWriteChannel();
        if (!QTest::qWaitFor([this] { return proc_.state() == QProcess::NotRunning; }, kWaitMs))
            return false;
        return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
    }

    void Stop() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.kill();
        proc_.waitForFinished(1000);
    }

private:
    QByteArray NextLine() {
        const bool any = QTest::qWaitFor(
            [this] { return proc_.canReadLine() || proc_.state() == QProcess::NotRunning; },
            kWaitMs);
        if (!any || !proc_.canReadLine())
            return {};
        return proc_.readLine().trimmed();
    }

    QProcess proc_;
};

// A top-level window of the desktop: the process that shows it, its title and the screen
// rectangle of its content.
struct DesktopWindow {
    qint64 pid = 0;
    QString title;
    QRect rect;
    bool focused = false;
};

namespace desktop_detail {

inline QJsonDocument RunJson(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// sway's views, depth first, with the rectangle of their own content (without the decorations
// sway draws).
inline void SwayViews(const QJsonObject& node, QList<DesktopWindow>* out) {
    if (node.contains("pid") && node.value("visible").toBool()) {
        const QJsonObject r = node.value("rect").toObject();
        const QJsonObject w = node.value("window_rect").toObject();
        out->append({node.value("pid").toInteger(), node.value("name").toString(),
                     QRect(r.value("x").toInt() + w.value("x").toInt(),
                           r.value("y").toInt() + w.value("y").toInt(), w.value("width").toInt(),
                           w.value("height").toInt()),
                     node.value("focused").toBool()});
    }
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(key).toArray())
            SwayViews(child.toObject(), out);
}

} // namespace desktop_detail

// The desktop's visible windows: sway's tree, or what kvc-desktop-windows lists (GNOME: from the
// test extension; elsewhere the windows that applications show over AT-SPI, all at 0,0 as Qt
// puts them there on Wayland).
inline QList<DesktopWindow> DesktopWindows() {
    QList<DesktopWindow> out;
    if (OnSway()) {
        desktop_detail::SwayViews(
            desktop_detail::RunJson("swaymsg", {"-r", "-t", "get_tree"}).object(), &out);
    } else if (!qEnvironmentVariableIsEmpty("KVC_TEST_WINDOWS")) {
        const QJsonArray windows =
            desktop_detail::RunJson(qEnvironmentVariable("KVC_TEST_WINDOWS"), {}).array();
        for (const QJsonValue& v : windows) {
            const QJsonObject w = v.toObject();
            out.append({w.value("pid").toInteger(), w.value("title").toString(),
                        QRect(w.value("x").toInt(), w.value("y").toInt(), w.value("width").toInt(),
                              w.value("height").toInt()),
                        w.value("focus").toBool()});
        }
    }
    return out;
}

// The first visible window of the process pid with that title (any title when empty) that has
// a size, waited for up to kWaitMs; none when it did not appear.
inline std::optional<DesktopWindow> WaitForWindow(qint64 pid, const QString& title) {
    std::optional<DesktopWindow> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const DesktopWindow& w : DesktopWindows()) {
                // A window the desktop has not sized yet is not shown yet.
                if (w.pid == pid && (title.isEmpty() || w.title == title) && !w.rect.isEmpty()) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        kWaitMs);
    return found;
}

// True once no visible window of pid has that title, within kWaitMs.
inline bool WaitForWindowGone(qint64 pid, const QString& title) {
    return QTest::qWaitFor(
        [&] {
            for (const DesktopWindow& w : DesktopWindows())
                if (w.pid == pid && w.title == title)
                    return false;
            return true;
        },
        kWaitMs);
}

// Why the program `pid` is still running after it was asked to close: whether the close did not
// reach it (its window is still shown, and which window had the focus) or it did not end after
// its window went.
inline QString WhyNotEnded(qint64 pid) {
    QString focus = "none";
    bool shown = false;
    for (const DesktopWindow& w : DesktopWindows()) {
        shown = shown || w.pid == pid;
        if (w.focused)
            focus =
                QString("\"%1\" of %2").arg(w.title).arg(w.pid == pid ? "the program" : "another");
    }
    return shown ? QString("its window is still shown (focus: %1)").arg(focus)
                 : QString("its windows went but the process did not end");
}

// GNOME's share dialog, answered for the tests by scripts/test-env --gnome's answerer
// (kvc-share-dialog): what it answers next, and what it did so far. Elsewhere there is no dialog.
class ShareDialog {
public:
    static bool Exists() { return !qEnvironmentVariableIsEmpty("KVC_TEST_SHARE_DIALOG"); }

    // "share", "cancel" or "none" (left open) for the dialogs from now on. With an `entry`, Share
    // shares the entry that shows that text (a window's title) and waits until it is listed.
    static bool Answer(const QByteArray& answer, const QString& entry = {}) {
        QFile f(Folder() + "/answer");
        const QByteArray line = entry.isEmpty() ? answer : answer + ' ' + entry.toUtf8();
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(line + '\n') > 0;
    }

    // The answers so far, oldest first ("share", "cancel", "open" for one left open).
    static QList<QByteArray> Log() {
        QFile f(Folder() + "/log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    static QString Folder() { return qEnvironmentVariable("KVC_TEST_SHARE_DIALOG"); }
};
