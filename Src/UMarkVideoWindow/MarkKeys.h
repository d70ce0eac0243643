// The arrow keys of the two ways of marking: an arrow moves the marked rectangle by a pixel (ten
// with Ctrl), Shift with an arrow moves its right or bottom edge instead, sizing it. Installed as
// an event filter on the marking window and on its buttons, which would otherwise take the
// arrows to move the focus between them.
#pragma once

#include <QObject>
#include <QRect>

#include <functional>
#include <optional>

class QKeyEvent;

// The rectangle an arrow key asks for, or nothing for any other key.
std::optional<QRect> RectForArrowKey(const QKeyEvent& event, const QRect& rect);

// Enter (or Return) calls `accept`, Escape calls `cancel`; false for any other key.
bool AcceptOrCancelKey(const QKeyEvent& event, const std::function<void()>& accept,
                       const std::function<void()>& cancel);

class TMarkKeys : public QObject {
    Q_OBJECT
public:
    TMarkKeys(QObject* parent, std::function<QRect()> rect,
              std::function<void(const QRect&)> apply);

    // Filters `watched`'s arrow keys as well.
    void Watch(QObject* watched);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QRect()> FRect;
    std::function<void(const QRect&)> FApply;
};
