#include "SkinImage.h"

#include "SkinResources.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace {

// What assistive technology sees of an image: a plain picture, or a button with a press action
// that does what a click does.
class TSkinImageAccessible : public QAccessibleWidget {
public:
    explicit TSkinImageAccessible(TSkinImage* image)
        : QAccessibleWidget(image, image->AccessibleRole()) {}

    TSkinImage* Image() const { return static_cast<TSkinImage*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (Image()->IsCheckable()) {
            s.checkable = true;
            s.checked = Image()->IsChecked();
        }
        return s;
    }

    QStringList actionNames() const override {
        if (!Image()->IsButton())
            return QAccessibleWidget::actionNames();
        QStringList names{Image()->IsCheckable() ? toggleAction() : pressAction()};
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (Image()->IsButton() && (name == pressAction() || name == toggleAction())) {
            // Later, from the event loop: an action that opens a menu or a modal dialog must not
            // hold up the answer to the assistive technology's call.
            QPointer<TSkinImage> image(Image());
            QMetaObject::invokeMethod(
                image,
                [image] {
                    if (image && image->isVisible() && image->isEnabled())
                        image->Press();
                },
                Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (Image()->IsButton() && (name == pressAction() || name == toggleAction()))
            return {"Space", "Return"};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* skinImageAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TSkinImage") && object && object->isWidgetType())
        return new TSkinImageAccessible(static_cast<TSkinImage*>(object));
    return nullptr;
}

} // namespace

TSkinImage::TSkinImage(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(skinImageAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void TSkinImage::setPicture(const QString& name) {
    if (name == m_Picture)
        return;
    m_Picture = name;
    m_Pixmap = LoadSkinBitmap(name);
    update();
    Q_EMIT pictureChanged(name);
}

void TSkinImage::SetButton(QAccessible::Role role, bool checkable) {
    m_Role = role;
    m_Checkable = checkable;
    // Tab reaches it; a mouse click does not take the focus from where the keyboard left it.
    setFocusPolicy(Qt::TabFocus);
}

void TSkinImage::SetChecked(bool checked) {
    if (checked == m_Checked)
        return;
    m_Checked = checked;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void TSkinImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_Pixmap.isNull())
        p.fillRect(rect(), palette().window());
    else
        p.drawPixmap(rect(), m_Pixmap);
    if (hasFocus()) {
        // The focus mark: a light ring with a dark edge inside, which reads on the blue strip,
        // the title bar and the dark panel alike.
        // Two pixels wide on the big buttons, one on the title bar's small ones.
        const qreal pen = std::min(width(), height()) >= 24 ? 2.0 : 1.0;
        const QRectF r = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xff, 0xd5, 0x4a), pen));
        p.drawRoundedRect(r, 2, 2);
        p.setPen(QPen(QColor(0x1d, 0x2a, 0x3b, 200), 1.0, Qt::DotLine));
        p.drawRoundedRect(r.adjusted(pen, pen, -pen, -pen), 1.5, 1.5);
    }
}

void TSkinImage::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TSkinImage::focusOutEvent(QFocusEvent* event) {
    // A Space held while the focus leaves presses nothing.
    if (m_SpaceDown) {
        m_SpaceDown = false;
        Q_EMIT mouseUp(Qt::LeftButton);
    }
    QWidget::focusOutEvent(event);
    update();
}

void TSkinImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_ClickArmed = true;
    Q_EMIT mouseDown(event->button());
}

void TSkinImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: pressed look, but no click on its release.
    if (event->button() == Qt::LeftButton)
        m_ClickArmed = false;
    Q_EMIT mouseDown(event->button());
}

void TSkinImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = event->button() == Qt::LeftButton && m_ClickArmed &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        m_ClickArmed = false;
    if (click)
        ReportClick(false);
    Q_EMIT mouseUp(event->button());
}

void TSkinImage::keyPressEvent(QKeyEvent* event) {
    if (!IsButton()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        // Pressed look while the key is down; the click comes with its release.
        if (!event->isAutoRepeat() && !m_SpaceDown) {
            m_SpaceDown = true;
            Q_EMIT mouseDown(Qt::LeftButton);
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat())
            Press();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TSkinImage::keyReleaseEvent(QKeyEvent* event) {
    if (IsButton() && event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat() && m_SpaceDown) {
            m_SpaceDown = false;
            ReportClick(true);
            Q_EMIT mouseUp(Qt::LeftButton);
        }
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TSkinImage::Press() {
    Q_EMIT mouseDown(Qt::LeftButton);
    ReportClick(true);
    Q_EMIT mouseUp(Qt::LeftButton);
}

void TSkinImage::ReportClick(bool noPointer) {
    // The action may run a menu's or a dialog's loop; the flag holds for this click only.
    QPointer<TSkinImage> self(this);
    m_NoPointerClick = noPointer;
    Q_EMIT clicked();
    if (self)
        m_NoPointerClick = false;
}
