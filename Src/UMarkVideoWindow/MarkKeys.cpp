#include "MarkKeys.h"

#include <QEvent>
#include <QKeyEvent>

bool AcceptOrCancelKey(const QKeyEvent& event, const std::function<void()>& accept,
                       const std::function<void()>& cancel) {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        return true;
    case Qt::Key_Escape:
        cancel();
        return true;
    default:
        return false;
    }
}

std::optional<QRect> RectForArrowKey(const QKeyEvent& event, const QRect& rect) {
    QPoint d;
    switch (event.key()) {
    case Qt::Key_Left:
        d = {-1, 0};
        break;
    case Qt::Key_Right:
        d = {1, 0};
        break;
    case Qt::Key_Up:
        d = {0, -1};
        break;
    case Qt::Key_Down:
        d = {0, 1};
        break;
    default:
        return std::nullopt;
    }
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    if (mods & ~(Qt::ShiftModifier | Qt::ControlModifier))
        return std::nullopt; // Alt or Meta with an arrow belongs to the desktop
    if (mods & Qt::ControlModifier)
        d *= 10;
    if (mods & Qt::ShiftModifier)
        return QRect(rect.topLeft(), (rect.size() + QSize(d.x(), d.y())).expandedTo(QSize(1, 1)));
    return rect.translated(d);
}

TMarkKeys::TMarkKeys(QObject* parent, std::function<QRect()> rect,
                     std::function<void(const QRect&)> apply)
    : QObject(parent), FRect(std::move(rect)), FApply(std::move(apply)) {
    if (parent)
        parent->installEventFilter(this);
}

void TMarkKeys::Watch(QObject* watched) {
    watched->installEventFilter(this);
}

bool TMarkKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (const auto r = RectForArrowKey(*static_cast<QKeyEvent*>(event), FRect())) {
            FApply(*r);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
