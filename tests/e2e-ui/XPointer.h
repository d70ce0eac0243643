// Driving the private X display as a person would, through xdotool: finding windows by name,
// reading where they are, moving the pointer, clicking and dragging.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// Runs `tool` with `args` (no shell) and returns what it printed, trimmed; `exitCode` gets its
// exit code (-1 if it did not end normally within 20 s).
QString RunTool(const QString& tool, const QStringList& args, int* exitCode = nullptr);

QString Xdotool(const QStringList& args);

// The visible windows whose name matches the pattern, waiting up to `seconds` for `count`.
QStringList FindWindows(const QString& name, int count = 1, int seconds = 5);

// The first of them, or an empty text.
QString FindWindow(const QString& name);

// Where a window is on the screen, frame excluded.
QRect WindowGeometry(const QString& window);

void PointerTo(QPoint p);
void ClickAt(QPoint p);

// Presses at `from`, moves to `to` in a few steps with the button held, releases.
void DragFromTo(QPoint from, QPoint to);
