#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

QPointer<QWidget>& Anchor() {
    static QPointer<QWidget> anchor;
    return anchor;
}

} // namespace

void SetDialogAnchor(QWidget* window) {
    Anchor() = window;
}

QWidget* DialogAnchor() {
    return Anchor().data();
}

void PlaceDialogOnFirstShow(QWidget* dialog, bool* placed) {
    if (*placed)
        return;
    *placed = true;
    QRect over;
    if (QWidget* anchor = DialogAnchor(); anchor && anchor->isVisible())
        over = anchor->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    if (over.isEmpty())
        return;
    QRect r = dialog->frameGeometry();
    r.moveCenter(over.center());
    // move() marks the position as the program's own, so later shows keep it.
    dialog->move(r.topLeft());
}

QFont KvcFont(bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}

bool FullScreenHidesWindowsBelow(const QByteArray& currentDesktop, const QByteArray& swaySocket) {
    for (const QByteArray& name : currentDesktop.split(':')) {
        if (name.trimmed().toLower() == "sway")
            return true;
    }
    return !swaySocket.trimmed().isEmpty();
}

void ShowOverScreen(QWidget* window, QScreen* screen) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->showFullScreen();
        return;
    }
    window->setGeometry(screen->geometry());
    window->winId(); // the native window, so that its screen can be set before the show
    if (QWindow* handle = window->windowHandle())
        handle->setScreen(screen);
    if (FullScreenHidesWindowsBelow(qgetenv("XDG_CURRENT_DESKTOP"), qgetenv("SWAYSOCK"))) {
        // A window of fixed size floats there.
        window->setFixedSize(screen->geometry().size());
        window->show();
    } else {
        window->showFullScreen();
    }
}
