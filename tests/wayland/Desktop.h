// How the tests of the whole program reach the Wayland desktop they run on: the program to start,
// the pointer, and where windows are. On sway (scripts/test-env --wayland) the pointer is
// kvc_vpointer and windows are found in swaymsg's tree. Another desktop plugs in here: a pointer
// tool that speaks kvc_vpointer's line protocol ("move X Y", "down", "up", answered "ok"), named
// by KVC_TEST_POINTER, and its own way of finding windows.
#pragma once

#include "LayerFrame.h"
#include "WaylandTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <string>

// The program under test.
inline QString ProgramToTest() {
    return QStringLiteral(KVC_PROGRAM);
}

// The pointer tool: $KVC_TEST_POINTER where a desktop brings its own, else kvc_vpointer.
inline QString PointerProgram() {
    const QString own = qEnvironmentVariable("KVC_TEST_POINTER");
    return own.isEmpty() ? QStringLiteral(KVC_VPOINTER) : own;
}

namespace sway {

inline QJsonObject Tree() {
    QProcess swaymsg;
    swaymsg.start("swaymsg", {"-r", "-t", "get_tree"});
    if (!swaymsg.waitForFinished(kWaitMs) || swaymsg.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object();
}

// The first view, depth first, that the predicate accepts.
inline QJsonObject FindView(const QJsonObject& node,
                            const std::function<bool(const QJsonObject&)>& ok) {
    if (node.contains("pid") && ok(node))
        return node;
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(key).toArray()) {
            const QJsonObject found = FindView(child.toObject(), ok);
            if (!found.isEmpty())
                return found;
        }
    return {};
}

// The screen rectangle of a view's own content (without the decorations sway draws).
inline QRect ContentRect(const QJsonObject& view) {
    const QJsonObject r = view.value("rect").toObject();
    const QJsonObject w = view.value("window_rect").toObject();
    return {r.value("x").toInt() + w.value("x").toInt(),
            r.value("y").toInt() + w.value("y").toInt(), w.value("width").toInt(),
            w.value("height").toInt()};
}

} // namespace sway

// The screen rectangle of the content of a visible window of process `pid` called `title`
// (empty: any of its windows); empty when there is none.
inline QRect WindowRect(qint64 pid, const QString& title) {
    const QJsonObject view = sway::FindView(sway::Tree(), [&](const QJsonObject& v) {
        return v.value("pid").toInteger() == pid && v.value("visible").toBool() &&
               (title.isEmpty() || v.value("name").toString() == title);
    });
    return view.isEmpty() ? QRect() : sway::ContentRect(view);
}

// Waits up to kWaitMs for that window; its rectangle, or empty.
inline QRect WaitForWindow(qint64 pid, const QString& title) {
    QRect r;
    (void)QTest::qWaitFor(
        [&] {
            r = WindowRect(pid, title);
            return !r.isEmpty();
        },
        kWaitMs);
    return r;
}

// Lets a window of this process fill the screen without decorations, where the desktop allows.
inline void MakeBorderless(const QString& title) {
    QProcess swaymsg;
    swaymsg.setProcessChannelMode(QProcess::MergedChannels); // quiet while the title is unknown
    swaymsg.start("swaymsg", {QString("[title=\"%1\"] border none").arg(title)});
    swaymsg.waitForFinished(kWaitMs);
}

// Asks the program to close as the desktop does when the user closes its window.
inline void CloseAsTheDesktopDoes(qint64 pid) {
    QProcess::execute("swaymsg", {QString("[pid=%1] kill").arg(pid)});
}

// Whether the desktop lets a program draw small surfaces above its windows (the wlroots layer
// shell), where the program draws its frame around the recorded rectangle.
inline bool DesktopHasLayerShell() {
    std::string error;
    const std::unique_ptr<TLayerFrame> probe = TLayerFrame::Connect(&error);
    if (!probe)
        return false;
    (void)QTest::qWaitFor([&] { return probe->Dispatch() != TLayerFrame::TState::Connecting; },
                          kWaitMs);
    return probe->State() == TLayerFrame::TState::Ready;
}
