// The options dialog's group for what recordings show of the user's input.
#include "UOptionsWin.h"

#include "DisplaySession.h"
#include "UPublic.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

void TOptionsWin::BuildInputGroup() {
    // Below everything else; LayOutAddedControls places it and moves the buttons under it.
    GroupBoxInput = new QGroupBox(QStringLiteral("Show in the recording"), this);
    CBoxHighlightPointer = new QCheckBox(QStringLiteral("Highlight the pointer"), GroupBoxInput);
    CBoxShowClicks = new QCheckBox(QStringLiteral("Show clicks"), GroupBoxInput);
    CBoxShowKeys = new QCheckBox(QStringLiteral("Show keys"), GroupBoxInput);
    LabelInputNote = new QLabel(GroupBoxInput);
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
