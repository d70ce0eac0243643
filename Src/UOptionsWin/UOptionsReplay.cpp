// The options dialog's group for the replay of the last seconds.
#include "UOptionsWin.h"

#include "ReplaySession.h"
#include "UPublic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

void TOptionsWin::BuildReplayGroup() {
    // Below the input group; LayOutAddedControls places it and moves the buttons under it.
    GroupBoxReplay = new QGroupBox(QStringLiteral("Replay"), this);
    CBoxReplay = new QCheckBox(QStringLiteral("Keep a replay of the last"), GroupBoxReplay);
    Replay_List = new QComboBox(GroupBoxReplay);
    Replay_List->setObjectName(QStringLiteral("Replay_List"));
    for (const int32_t s : kReplaySeconds)
        if (s > 0)
            Replay_List->addItem(QString::number(s));
    LabelReplayUnit = new QLabel(QStringLiteral("seconds"), GroupBoxReplay);
    LabelReplayNote = new QLabel(GroupBoxReplay);
    connect(CBoxReplay, &QCheckBox::toggled, this, [this] { ShowReplayNote(); });
    connect(Replay_List, &QComboBox::currentIndexChanged, this, [this] { ShowReplayNote(); });
}

void TOptionsWin::ShowReplayOptions() {
    const int32_t seconds = RecorderOptions.ReplaySeconds;
    CBoxReplay->setChecked(seconds > 0);
    // Off keeps the list at the shortest length.
    const int at = Replay_List->findText(QString::number(seconds));
    Replay_List->setCurrentIndex(at >= 0 ? at : 0);
    ShowReplayNote();
}

void TOptionsWin::ShowReplayNote() {
    TRecorderOptions o = RecorderOptions;
    o.ReplaySeconds = Replay_List->currentText().toInt();
    const double mb = double(TReplaySession::MemoryBound(o)) / (1024 * 1024);
    QString note = QStringLiteral("Up to %1 MB of memory; as much CPU as recording")
                       .arg(QString::number(mb, 'f', mb < 10 ? 1 : 0));
    const QString key = RecorderOptions.HotkeySaveReplay.trimmed();
    // The hotkey on a line of its own, so that the note never runs past the dialog's edge.
    note += key.isEmpty() ? QStringLiteral(".") : QStringLiteral(".\n%1 saves it.").arg(key);
    LabelReplayNote->setText(note);
    LabelReplayNote->setEnabled(CBoxReplay->isChecked());
}

void TOptionsWin::SaveReplayControls() {
    RecorderOptions.ReplaySeconds =
        CBoxReplay->isChecked() ? Replay_List->currentText().toInt() : 0;
}
