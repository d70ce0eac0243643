#include "UMarkVideoWindow.h"

#include "MarkKeys.h"
#include "MarkedRect.h"

#include "SkinImage.h"
#include "UPublic.h"
#include "WindowDrag.h"
#include "WindowPicker.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

TMarkVideoWindow* MarkVideoWindow = nullptr;

TMarkVideoWindow::TMarkVideoWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("MarkVideoWindow");
    setWindowTitle("MarkVideoWindow");
    setFont(KvcFont());
    // No caption and no system buttons; its edges size it and its surface moves it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowOpacity(150.0 / 255.0);
    setMouseTracking(true);
    setAutoFillBackground(false);
    resize(460, 271);

    ButtAccept = new QPushButton("Accept", this);
    ButtAccept->setGeometry(11, 11, 75, 25);
    ButtAccept->setFont(KvcFont(true));
    Buttcancel = new QPushButton("Cancel", this);
    Buttcancel->setGeometry(11, 42, 75, 25);
    Buttcancel->setFont(KvcFont(true));
    ButtPickWindow = new QPushButton("Record a window", this);
    ButtPickWindow->setObjectName("ButtPickWindow");
    ButtPickWindow->setGeometry(11, 73, 120, 25);
    ButtPickWindow->setFont(KvcFont(true));
    // Enter presses the button that has the focus (Accept when the window opens), Space too;
    // Escape cancels.
    ButtAccept->setAutoDefault(true);
    Buttcancel->setAutoDefault(true);
    ButtPickWindow->setAutoDefault(true);
    connect(ButtAccept, &QPushButton::clicked, this, &TMarkVideoWindow::ButtAcceptClick);
    connect(Buttcancel, &QPushButton::clicked, this, &TMarkVideoWindow::ButtcancelClick);
    connect(ButtPickWindow, &QPushButton::clicked, this, &TMarkVideoWindow::ButtPickWindowClick);
    setAccessibleName("Mark Video Window");
    setAccessibleDescription("The area to record. Arrow keys move it, Shift with the arrow keys "
                             "sizes it, Ctrl moves ten pixels at a time; Enter accepts, Escape "
                             "cancels.");
    // Arrows move the window, Shift+arrows size it, also while a button has the focus.
    auto* keys = new TMarkKeys(
        this, [this] { return geometry(); }, [this](const QRect& r) { setGeometry(r); });
    keys->Watch(ButtAccept);
    keys->Watch(Buttcancel);
    keys->Watch(ButtPickWindow);

    auto* drag = new TWindowDrag(this);
    drag->EdgesAt = [this](QPoint p) { return EdgesAt(p); };
    installEventFilter(drag);

    m_OldTop = RecorderOptions.RecTop;
    m_OldLeft = RecorderOptions.RecLeft;
    m_OldWidth = RecorderOptions.RecWidth;
    m_OldHeight = RecorderOptions.RecHeight;
}

QString TMarkVideoWindow::RectText(int32_t top, int32_t left, int32_t width, int32_t height) {
    return MarkedRectText(top, left, width, height);
}

Qt::Edges TMarkVideoWindow::EdgesAt(QPoint p) const {
    Qt::Edges edges;
    if (p.x() < SizingBand)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - SizingBand)
        edges |= Qt::RightEdge;
    if (p.y() < SizingBand)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - SizingBand)
        edges |= Qt::BottomEdge;
    return edges;
}

void TMarkVideoWindow::mouseMoveEvent(QMouseEvent* event) {
    // The system's sizing cursors along the edges.
    const Qt::Edges e = EdgesAt(event->position().toPoint());
    Qt::CursorShape shape = Qt::SizeAllCursor;
    if ((e & Qt::LeftEdge && e & Qt::TopEdge) || (e & Qt::RightEdge && e & Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if ((e & Qt::RightEdge && e & Qt::TopEdge) || (e & Qt::LeftEdge && e & Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (e & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (e & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    setCursor(shape);
    QWidget::mouseMoveEvent(event);
}

void TMarkVideoWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    // A dark outline and the size in the middle, so the marked region reads at a glance.
    p.setPen(QPen(QColor(0x1b, 0x4c, 0x9a), 2));
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    p.setPen(QColor(0x1d, 0x2a, 0x3b));
    p.setFont(KvcFont(true));
    p.drawText(rect(), Qt::AlignCenter, QString("%1 x %2").arg(width()).arg(height()));
}

void TMarkVideoWindow::UpdateRect() {
    // A frameless window's client area is the whole window.
    WriteMarkedRect(geometry());
}

void TMarkVideoWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (MarkWindowShown && isVisible() && !m_Showing)
        UpdateRect();
}

void TMarkVideoWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
    if (MarkWindowShown && isVisible() && !m_Showing)
        UpdateRect();
}

void TMarkVideoWindow::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        m_Showing = true;
        m_Shown.Take();
        if (!m_Placed) {
            // Centred in the work area the first time, wherever the stored rectangle lies.
            m_Placed = true;
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect r(QPoint(0, 0), size());
                r.moveCenter(screen->availableGeometry().center());
                move(r.topLeft());
            }
        }
        m_Showing = false;
    }
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        // The keys work at once, also when the window was opened with the keyboard.
        activateWindow();
        ButtAccept->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TMarkVideoWindow::keyPressEvent(QKeyEvent* event) {
    if (!AcceptOrCancelKey(
            *event, [this] { ButtAcceptClick(); }, [this] { ButtcancelClick(); }))
        QWidget::keyPressEvent(event);
}

void TMarkVideoWindow::ButtAcceptClick() {
    // The marked rectangle is what is recorded from now on, also after a window was picked.
    if (RecorderOptions.CaptureWindow) {
        RecorderOptions.CaptureWindow = false;
        MarkedRectNotifier()->SetText(
            MarkedRectText(RecorderOptions.RecTop, RecorderOptions.RecLeft,
                           RecorderOptions.RecWidth, RecorderOptions.RecHeight));
    }
    close();
}

void TMarkVideoWindow::ButtPickWindowClick() {
    IWindowPicker* picker = WindowPicker();
    if (!picker || !picker->Unavailable().isEmpty())
        return;
    const TMarkedRectSnapshot before = m_Shown;
    // Out of the way first, so that the click reaches the window under it.
    close();
    if (PickWindowInstead(before))
        MarkedRectNotifier()->SetText("Click the window to record (Escape cancels)");
}

void TMarkVideoWindow::ButtcancelClick() {
    m_Shown.Restore();
    close();
}

void TMarkVideoWindow::closeEvent(QCloseEvent* event) {
    MarkingEnded();
    event->accept();
}
