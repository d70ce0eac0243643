// The options dialog's group for what recordings show of the user's input.
#include "UOptionsWin.h"

#include "DisplaySession.h"
#include "UPublic.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kGroupHeight = 64;
constexpr int kGroupGap = 8;

} // namespace

void TOptionsWin::BuildInputGroup() {
    // Below everything else: the buttons and the dialog's bottom move down to make room.
    const int top = ButtSave->y() - 6;
    GroupBoxInput = new QGroupBox(QStringLiteral("Show in the recording"), this);
    GroupBoxInput->setGeometry(10, top, 425, kGroupHeight);
    CBoxHighlightPointer = new QCheckBox(QStringLiteral("Highlight the pointer"), GroupBoxInput);
    CBoxHighlightPointer->setGeometry(16, 20, 140, 17);
    CBoxShowClicks = new QCheckBox(QStringLiteral("Show clicks"), GroupBoxInput);
    CBoxShowClicks->setGeometry(166, 20, 100, 17);
    CBoxShowKeys = new QCheckBox(QStringLiteral("Show keys"), GroupBoxInput);
    CBoxShowKeys->setGeometry(276, 20, 100, 17);
    LabelInputNote = new QLabel(GroupBoxInput);
    LabelInputNote->setGeometry(16, 41, 400, 17);
    const int shift = kGroupHeight + kGroupGap;
    for (QPushButton* b : {Button1, ButtSave, ButtCancel})
        b->move(b->x(), b->y() + shift);
    setFixedSize(width(), height() + shift);
}

void TOptionsWin::ShowInputOptions() {
    CBoxHighlightPointer->setChecked(RecorderOptions.HighlightPointer);
    CBoxShowClicks->setChecked(RecorderOptions.ShowClicks);
    CBoxShowKeys->setChecked(RecorderOptions.ShowKeys);
    // A Wayland desktop lets no program see another's clicks and keys; the stored choice stays.
    const bool wayland = DisplaySession() == TDisplaySession::Wayland;
    CBoxShowClicks->setEnabled(!wayland);
    CBoxShowKeys->setEnabled(!wayland);
    if (wayland)
        LabelInputNote->setText(
            QStringLiteral("Clicks and keys cannot be shown on a Wayland desktop."));
    else if (!RecorderOptions.HotkeyShowKeys.trimmed().isEmpty())
        LabelInputNote->setText(QStringLiteral("%1 switches the keys off and on while recording.")
                                    .arg(RecorderOptions.HotkeyShowKeys.trimmed()));
    else
        LabelInputNote->clear();
}

void TOptionsWin::SaveInputControls() {
    RecorderOptions.HighlightPointer = CBoxHighlightPointer->isChecked();
    RecorderOptions.ShowClicks = CBoxShowClicks->isChecked();
    RecorderOptions.ShowKeys = CBoxShowKeys->isChecked();
}
