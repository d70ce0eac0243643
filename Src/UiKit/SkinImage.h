// An image button of the skinned main window: shows one bitmap of the skin and reports the
// mouse as the window's handlers expect it. A click is the left button pressed on the image and
// released over it; the second press of a double click is reported as a press but never makes a
// click. On release the click, if any, is reported before the button-up.
//
// An image made a button (SetButton) also takes the keyboard focus with Tab, draws a focus mark,
// and is pressed with Space (on release) or Enter, which reports press, click and release as the
// mouse does. Assistive technology sees it as a button of the given role with the accessible
// name the window gives it, and its press action does what a click does.
#pragma once

#include <QAccessible>
#include <QPixmap>
#include <QString>
#include <QWidget>

class TSkinImage : public QWidget {
    Q_OBJECT
public:
    explicit TSkinImage(QWidget* parent = nullptr);

    // Shows the skin bitmap of that name (looked up without regard to case).
    void setPicture(const QString& name);
    // The name last given to setPicture.
    QString picture() const { return m_Picture; }

    // Makes the image a button for the keyboard and assistive technology: QAccessible::Button
    // (a push button, or a toggle button when checkable) or QAccessible::CheckBox.
    void SetButton(QAccessible::Role role, bool checkable = false);
    bool IsButton() const { return m_Role != QAccessible::Graphic; }
    QAccessible::Role AccessibleRole() const { return m_Role; }
    bool IsCheckable() const { return m_Checkable; }
    bool IsChecked() const { return m_Checked; }
    // Sets the checked state that assistive technology reads, and tells it of a change.
    void SetChecked(bool checked);

    // Presses the image as a click of the left button does: pressed look, click, normal look.
    void Press();
    // True while the click being reported came from the keyboard or assistive technology
    // rather than the mouse (a menu it opens then opens at the image, not at the pointer).
    bool ClickedWithoutPointer() const { return m_NoPointerClick; }

Q_SIGNALS:
    void mouseDown(Qt::MouseButton button);
    void mouseUp(Qt::MouseButton button);
    void clicked();
    void pictureChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ReportClick(bool noPointer);

    QString m_Picture;
    QPixmap m_Pixmap;
    bool m_ClickArmed = false;
    bool m_SpaceDown = false;
    bool m_NoPointerClick = false;
    QAccessible::Role m_Role = QAccessible::Graphic;
    bool m_Checkable = false;
    bool m_Checked = false;
};
