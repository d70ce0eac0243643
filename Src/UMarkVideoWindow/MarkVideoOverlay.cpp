#include "MarkVideoOverlay.h"

#include "MarkKeys.h"
#include "MarkedRect.h"

#include "CaptureMapping.h"
#include "DisplaySession.h"
#include "ScreenBackdrop.h"
#include "SkinImage.h"
#include "UMarkVideoWindow.h"
#include "UPublic.h"
#include "WindowPicker.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

TMarkVideoOverlay* MarkVideoOverlay = nullptr;

namespace {

// The dimmed screen, the rectangle's outline and handles, and the labels.
const QColor kDim(10, 14, 22, 120);
const QColor kOutline(64, 156, 255);
const QColor kHandleFill(255, 255, 255);
const QColor kLabelBack(22, 28, 38, 215);
const QColor kLabelText(255, 255, 255);
constexpr int kOutlineWidth = 2;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kPickButtonWidth = 120;
constexpr int kGap = 8;

constexpr Qt::Edges kHandles[] = {
    Qt::TopEdge | Qt::LeftEdge,
    Qt::TopEdge | Qt::RightEdge,
    Qt::BottomEdge | Qt::LeftEdge,
    Qt::BottomEdge | Qt::RightEdge,
    Qt::TopEdge,
    Qt::BottomEdge,
    Qt::LeftEdge,
    Qt::RightEdge,
};

QString sizeText(const QRect& capture) {
    return QString("%1 x %2").arg(capture.width()).arg(capture.height());
}

const QString kHint =
    QStringLiteral("Drag to mark the area to record. Enter accepts, Esc cancels.");

} // namespace

TMarkVideoOverlay::TMarkVideoOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName("MarkVideoOverlay");
    setWindowTitle("MarkVideoOverlay");
    setFont(KvcFont());
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);

    ButtAccept = new QPushButton("Accept", this);
    ButtAccept->setFont(KvcFont(true));
    Buttcancel = new QPushButton("Cancel", this);
    Buttcancel->setFont(KvcFont(true));
    for (QPushButton* b : {ButtAccept, Buttcancel}) {
        b->resize(kButtonWidth, kButtonHeight);
        b->setAutoDefault(false);
        // Enter and Escape stay with the overlay.
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::ArrowCursor);
    }
    connect(ButtAccept, &QPushButton::clicked, this, &TMarkVideoOverlay::ButtAcceptClick);
    connect(Buttcancel, &QPushButton::clicked, this, &TMarkVideoOverlay::ButtcancelClick);

    ButtPickWindow = new QPushButton("Record a window", this);
    ButtPickWindow->setObjectName("ButtPickWindow");
    ButtPickWindow->setFont(KvcFont(true));
    ButtPickWindow->resize(kPickButtonWidth, kButtonHeight);
    ButtPickWindow->setAutoDefault(false);
    ButtPickWindow->setFocusPolicy(Qt::NoFocus);
    ButtPickWindow->setCursor(Qt::ArrowCursor);
    ButtPickWindow->hide();
    NoWindowText = new QLabel(this);
    NoWindowText->setObjectName("NoWindowText");
    NoWindowText->setFont(KvcFont());
    NoWindowText->setStyleSheet(QString("QLabel { background: rgba(%1,%2,%3,%4); color: %5; "
                                        "padding: 4px 8px; border-radius: 4px; }")
                                    .arg(kLabelBack.red())
                                    .arg(kLabelBack.green())
                                    .arg(kLabelBack.blue())
                                    .arg(kLabelBack.alpha())
                                    .arg(kLabelText.name()));
    NoWindowText->hide();
    connect(ButtPickWindow, &QPushButton::clicked, this, [this] {
        IWindowPicker* picker = WindowPicker();
        if (!picker || !picker->Unavailable().isEmpty())
            return;
        const TMarkedRectSnapshot before = m_Shown;
        close();
        if (!PickWindowInstead(before))
            before.Restore();
    });
}

void TMarkVideoOverlay::UpdateWindowChoice() {
    IWindowPicker* picker = WindowPicker();
    const QString why =
        picker ? picker->Unavailable() : QStringLiteral("this session offers no way to pick one");
    ButtPickWindow->setVisible(why.isEmpty());
    NoWindowText->setVisible(!why.isEmpty());
    if (!why.isEmpty()) {
        NoWindowText->setText("No \"Record a window\" here: " + why + ".");
        NoWindowText->adjustSize();
    }
}

void TMarkVideoOverlay::Open(QScreen* screen) {
    m_Screen = screen ? screen : QGuiApplication::primaryScreen();
    const int serial = ++m_OpenSerial;
    // The picture is taken before the overlay covers the screen.
    FetchScreenPicture(this, [this, serial](const QImage& picture) {
        if (serial != m_OpenSerial)
            return; // closed, or opened again, meanwhile
        m_Backdrop = picture;
        ShowOverScreen(this, m_Screen);
        raise();
        activateWindow();
        setFocus(Qt::ActiveWindowFocusReason);
    });
}

QRect TMarkVideoOverlay::Bounds() const {
    if (m_Screen)
        return QRect(QPoint(0, 0), m_Screen->geometry().size());
    return rect();
}

QRect TMarkVideoOverlay::Fitted(QRect r) const {
    const QRect b = Bounds();
    r.setWidth(std::clamp(r.width(), std::min(MinSize, b.width()), b.width()));
    r.setHeight(std::clamp(r.height(), std::min(MinSize, b.height()), b.height()));
    r.moveLeft(std::clamp(r.left(), 0, b.width() - r.width()));
    r.moveTop(std::clamp(r.top(), 0, b.height() - r.height()));
    return r;
}

void TMarkVideoOverlay::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        if (!m_Screen)
            m_Screen = QGuiApplication::primaryScreen();
        m_Ratio = CapturePixelRatio(m_Screen);
        m_Shown.Take();
        // Showing writes nothing; a stored rectangle that lies off this screen is shown on it.
        m_Rect = Fitted(CaptureToLogical(QRect(RecorderOptions.RecTop, RecorderOptions.RecLeft,
                                               RecorderOptions.RecWidth, RecorderOptions.RecHeight),
                                         m_Ratio));
        m_Drag = TDrag::None;
        UpdateWindowChoice();
        PlaceButtons();
    }
    QWidget::showEvent(event);
}

void TMarkVideoOverlay::closeEvent(QCloseEvent* event) {
    ++m_OpenSerial;
    m_Drag = TDrag::None;
    MarkingEnded();
    event->accept();
}

void TMarkVideoOverlay::ButtAcceptClick() {
    // The marked rectangle is what is recorded from now on, also after a window was picked.
    if (RecorderOptions.CaptureWindow) {
        RecorderOptions.CaptureWindow = false;
        WriteMarkedRect(LogicalToCapture(m_Rect, m_Ratio));
    }
    close();
}

void TMarkVideoOverlay::ButtcancelClick() {
    m_Shown.Restore();
    close();
}

void TMarkVideoOverlay::WriteRect() {
    if (!MarkWindowShown || !isVisible())
        return;
    WriteMarkedRect(LogicalToCapture(m_Rect, m_Ratio));
}

void TMarkVideoOverlay::Apply(const QRect& r) {
    if (r == m_Rect)
        return;
    m_Rect = r;
    PlaceButtons();
    update();
    WriteRect();
}

// ---- handles and cursors

QRect TMarkVideoOverlay::HandleRect(Qt::Edges edges) const {
    // Edges as lines between pixels: the right and bottom ones lie after the last pixel.
    const int l = m_Rect.left(), t = m_Rect.top();
    const int r = l + m_Rect.width(), b = t + m_Rect.height();
    const int x = edges & Qt::LeftEdge ? l : edges & Qt::RightEdge ? r : (l + r) / 2;
    const int y = edges & Qt::TopEdge ? t : edges & Qt::BottomEdge ? b : (t + b) / 2;
    return QRect(x - HandleSize / 2, y - HandleSize / 2, HandleSize, HandleSize);
}

Qt::Edges TMarkVideoOverlay::HandleAt(QPoint p) const {
    // Corners first: on a small rectangle they win over the edges' middles.
    for (Qt::Edges e : kHandles) {
        const QRect grab =
            HandleRect(e).adjusted(-(HandleGrab - HandleSize) / 2, -(HandleGrab - HandleSize) / 2,
                                   (HandleGrab - HandleSize) / 2, (HandleGrab - HandleSize) / 2);
        if (grab.contains(p))
            return e;
    }
    return {};
}

Qt::CursorShape TMarkVideoOverlay::CursorAt(QPoint p) const {
    const Qt::Edges e = HandleAt(p);
    if (e == (Qt::TopEdge | Qt::LeftEdge) || e == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (e == (Qt::TopEdge | Qt::RightEdge) || e == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (e & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    if (e & (Qt::TopEdge | Qt::BottomEdge))
        return Qt::SizeVerCursor;
    if (m_Rect.contains(p))
        return Qt::SizeAllCursor;
    return Qt::CrossCursor;
}

// ---- the mouse and the keys

void TMarkVideoOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_PressPos = event->position().toPoint();
    m_PressRect = m_Rect;
    m_Edges = HandleAt(m_PressPos);
    if (m_Edges)
        m_Drag = TDrag::Resize;
    else if (m_Rect.contains(m_PressPos))
        m_Drag = TDrag::Move;
    else
        m_Drag = TDrag::Draw;
    event->accept();
}

void TMarkVideoOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_Drag == TDrag::None || !(event->buttons() & Qt::LeftButton)) {
        m_Drag = TDrag::None;
        setCursor(CursorAt(pos));
        return;
    }
    const QRect b = Bounds();
    // Edges may lie on the screen's far border, one past its last pixel.
    const QPoint q(std::clamp(pos.x(), 0, b.width()), std::clamp(pos.y(), 0, b.height()));
    const QPoint d = q - m_PressPos;
    switch (m_Drag) {
    case TDrag::Move:
        Apply(Fitted(m_PressRect.translated(d)));
        break;
    case TDrag::Draw: {
        // From the press to the mouse, at least MinSize in the direction of the drag.
        int l = std::min(m_PressPos.x(), q.x()), r = std::max(m_PressPos.x(), q.x());
        int t = std::min(m_PressPos.y(), q.y()), bt = std::max(m_PressPos.y(), q.y());
        if (r - l < MinSize) {
            if (q.x() >= m_PressPos.x())
                r = l + MinSize;
            else
                l = r - MinSize;
        }
        if (bt - t < MinSize) {
            if (q.y() >= m_PressPos.y())
                bt = t + MinSize;
            else
                t = bt - MinSize;
        }
        Apply(Fitted(QRect(l, t, r - l, bt - t)));
        break;
    }
    case TDrag::Resize: {
        // The grabbed edges follow the mouse, never past the opposite edge less MinSize.
        const int l0 = m_PressRect.left(), t0 = m_PressRect.top();
        const int r0 = l0 + m_PressRect.width(), b0 = t0 + m_PressRect.height();
        int l = l0, t = t0, r = r0, bt = b0;
        if (m_Edges & Qt::LeftEdge)
            l = std::clamp(l0 + d.x(), 0, r0 - MinSize);
        if (m_Edges & Qt::RightEdge)
            r = std::clamp(r0 + d.x(), l0 + MinSize, b.width());
        if (m_Edges & Qt::TopEdge)
            t = std::clamp(t0 + d.y(), 0, b0 - MinSize);
        if (m_Edges & Qt::BottomEdge)
            bt = std::clamp(b0 + d.y(), t0 + MinSize, b.height());
        Apply(Fitted(QRect(l, t, r - l, bt - t)));
        break;
    }
    case TDrag::None:
        break;
    }
    event->accept();
}

void TMarkVideoOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_Drag = TDrag::None;
        setCursor(CursorAt(event->position().toPoint()));
    }
    event->accept();
}

void TMarkVideoOverlay::keyPressEvent(QKeyEvent* event) {
    // Arrows move the rectangle, Shift+arrows size it.
    if (const auto r = RectForArrowKey(*event, m_Rect)) {
        Apply(Fitted(*r));
        return;
    }
    if (!AcceptOrCancelKey(
            *event, [this] { ButtAcceptClick(); }, [this] { ButtcancelClick(); }))
        QWidget::keyPressEvent(event);
}

// ---- layout and painting

void TMarkVideoOverlay::PlaceButtons() {
    const QRect b = Bounds();
    const int rowWidth = 2 * kButtonWidth + kGap;
    // Below the rectangle's right end where there is room, else above it, else inside it.
    int y = m_Rect.top() + m_Rect.height() + kGap;
    if (y + kButtonHeight > b.height()) {
        y = m_Rect.top() - kGap - kButtonHeight;
        if (y < 0)
            y = m_Rect.top() + m_Rect.height() - kGap - kButtonHeight;
    }
    y = std::clamp(y, 0, std::max(0, b.height() - kButtonHeight));
    const int x = std::clamp(m_Rect.left() + m_Rect.width() - rowWidth, kGap,
                             std::max(kGap, b.width() - rowWidth - kGap));
    ButtAccept->move(x, y);
    Buttcancel->move(x + kButtonWidth + kGap, y);
    // The window choice, or why there is none, on a line of its own below (or above) the two.
    QWidget* choice = ButtPickWindow->isVisibleTo(this) ? static_cast<QWidget*>(ButtPickWindow)
                                                        : static_cast<QWidget*>(NoWindowText);
    const QSize cs = choice->size();
    int cy = y + kButtonHeight + kGap;
    if (cy + cs.height() > b.height())
        cy = y - kGap - cs.height();
    const int cx =
        std::clamp(x + rowWidth - cs.width(), kGap, std::max(kGap, b.width() - cs.width() - kGap));
    choice->move(cx, std::max(0, cy));
}

QRect TMarkVideoOverlay::SizeLabelRect(const QString& text) const {
    QFont f = KvcFont(true);
    const QFontMetrics fm(f);
    const QSize s(fm.horizontalAdvance(text) + 16, fm.height() + 8);
    // Above the rectangle's top-left corner, or inside it where the screen ends.
    QRect r(QPoint(m_Rect.left(), m_Rect.top() - kGap - s.height()), s);
    if (r.top() < 0)
        r.moveTop(m_Rect.top() + kGap);
    r.moveLeft(std::clamp(r.left(), 0, std::max(0, Bounds().width() - s.width())));
    return r;
}

QRect TMarkVideoOverlay::HintRect() const {
    const QFontMetrics fm(KvcFont());
    const QSize s(fm.horizontalAdvance(kHint) + 24, fm.height() + 12);
    const QRect b = Bounds();
    // At the top of the screen, or at its bottom while the rectangle is up there.
    QRect r(QPoint((b.width() - s.width()) / 2, 16), s);
    if (r.adjusted(-kGap, -kGap, kGap, kGap).intersects(m_Rect))
        r.moveBottom(b.height() - 17);
    return r;
}

void TMarkVideoOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_Backdrop.isNull()) {
        // The screen's picture, dimmed outside the rectangle, which shows it as it will be
        // recorded.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(Bounds(), m_Backdrop);
        p.setClipRegion(QRegion(rect()).subtracted(QRegion(m_Rect)));
        p.fillRect(rect(), kDim);
        p.setClipping(false);
    } else {
        // No picture: the desktop's own drawing shows through.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), kDim);
        p.fillRect(m_Rect, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // The outline just outside the rectangle.
    p.setPen(QPen(kOutline, kOutlineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(m_Rect).adjusted(-kOutlineWidth / 2.0, -kOutlineWidth / 2.0,
                                       kOutlineWidth / 2.0, kOutlineWidth / 2.0));
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(kHandleFill);
    for (Qt::Edges e : kHandles)
        p.drawRect(QRectF(HandleRect(e)).adjusted(0.5, 0.5, -0.5, -0.5));

    p.setRenderHint(QPainter::Antialiasing);
    // The size that will be recorded, in the capture's pixels.
    const QString size = sizeText(LogicalToCapture(m_Rect, m_Ratio));
    const QRect label = SizeLabelRect(size);
    p.setPen(Qt::NoPen);
    p.setBrush(kLabelBack);
    p.drawRoundedRect(label, 4, 4);
    p.setPen(kLabelText);
    p.setFont(KvcFont(true));
    p.drawText(label, Qt::AlignCenter, size);

    const QRect hint = HintRect();
    p.setPen(Qt::NoPen);
    p.setBrush(kLabelBack);
    p.drawRoundedRect(hint, 6, 6);
    p.setPen(kLabelText);
    p.setFont(KvcFont());
    p.drawText(hint, Qt::AlignCenter, kHint);
}
