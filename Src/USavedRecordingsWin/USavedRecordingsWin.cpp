#include "USavedRecordingsWin.h"

#include "Shell.h"
#include "UExportWin.h"
#include "UPublic.h"
#include "UTrimWin.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

extern "C" {
#include <libavformat/avformat.h>
}

TSavedRecordingsWin* SavedRecordingsWin = nullptr;

std::optional<std::int64_t> MediaDurationUs(const QString& path) {
    AVFormatContext* ctx = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&ctx, name.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    // An MP4 carries its duration in its header; other files may need a look at the streams.
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0)
        avformat_find_stream_info(ctx, nullptr);
    const std::int64_t duration = ctx->duration;
    avformat_close_input(&ctx);
    if (duration == AV_NOPTS_VALUE || duration < 0)
        return std::nullopt;
    return duration; // AV_TIME_BASE is microseconds
}

TSavedRecordingsWin::TSavedRecordingsWin(QWidget* parent) : QDialog(parent) {
    setObjectName("SavedRecordingsWin");
    setWindowTitle("Saved Recordings");
    setFont(KvcFont());
    setFixedSize(470, 305);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    RecordingsList = new QTreeWidget(this);
    RecordingsList->setGeometry(8, 8, 454, 257);
    RecordingsList->setRootIsDecorated(false);
    RecordingsList->setUniformRowHeights(true);
    RecordingsList->setSelectionMode(QAbstractItemView::SingleSelection);
    RecordingsList->setSelectionBehavior(QAbstractItemView::SelectRows);
    RecordingsList->setSortingEnabled(false);
    RecordingsList->setAllColumnsShowFocus(true);
    RecordingsList->setHeaderLabels({"File Name", "Size", "Time", "Type", "Recorded Date"});
    const int widths[] = {120, 60, 70, 50, 100};
    for (int i = 0; i < 5; ++i)
        RecordingsList->setColumnWidth(i, widths[i]);
    RecordingsList->header()->setStretchLastSection(false);
    RecordingsList->header()->setSectionsMovable(false);
    RecordingsList->viewport()->installEventFilter(this);
    // Enter opens the selected recording as a double click does.
    RecordingsList->installEventFilter(this);
    RecordingsList->setAccessibleName("Recordings");
    RecordingsList->setAccessibleDescription("Enter opens the selected recording");

    ButtClose = new QPushButton("Close", this);
    ButtClose->setGeometry(200, 272, 73, 25);
    ButtClose->setAutoDefault(false);
    connect(ButtClose, &QPushButton::clicked, this, &TSavedRecordingsWin::ButtCloseClick);

    // Commands on the selected recording: buttons beside Close and the list's context menu.
    const auto command = [this](const QString& text, const QString& name, QRect place,
                                void (TSavedRecordingsWin::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(place);
        b->setAutoDefault(false);
        b->setEnabled(false);
        connect(b, &QPushButton::clicked, this, slot);
        auto* action = new QAction(text, RecordingsList);
        connect(action, &QAction::triggered, this, slot);
        action->setObjectName(name + "Action");
        action->setEnabled(false);
        RecordingsList->addAction(action);
        return b;
    };
    ButtTrim =
        command("Trim…", "ButtTrim", QRect(8, 272, 88, 25), &TSavedRecordingsWin::ButtTrimClick);
    ButtSaveGif = command("Save as GIF…", "ButtSaveGif", QRect(278, 272, 86, 25),
                          &TSavedRecordingsWin::ButtSaveGifClick);
    ButtSaveWebm = command("Save as WebM…", "ButtSaveWebm", QRect(367, 272, 95, 25),
                           &TSavedRecordingsWin::ButtSaveWebmClick);
    RecordingsList->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(RecordingsList, &QTreeWidget::itemSelectionChanged, this,
            &TSavedRecordingsWin::SelectionChanged);
}

void TSavedRecordingsWin::SelectionChanged() {
    const bool one = RecordingsList->selectedItems().size() == 1;
    for (QPushButton* b : {ButtTrim, ButtSaveGif, ButtSaveWebm})
        b->setEnabled(one);
    for (QAction* a : RecordingsList->actions())
        a->setEnabled(one);
}

QString TSavedRecordingsWin::SelectedRecording() {
    const QList<QTreeWidgetItem*> selected = RecordingsList->selectedItems();
    if (selected.size() != 1)
        return QString();
    const QString path = selected.first()->text(0);
    if (IsRecordingBeingFinished(path)) {
        QMessageBox::information(this, AppTitle, RecordingBeingFinishedText(path));
        return QString();
    }
    // The file of the running recording is not complete until it stops.
    if (IsRecording && path == LastRecordingFile) {
        QMessageBox::information(this, AppTitle,
                                 "\"" + QFileInfo(path).fileName() +
                                     "\" is still being recorded. Stop the recording first.");
        return QString();
    }
    return path;
}

void TSavedRecordingsWin::ButtTrimClick() {
    const QString path = SelectedRecording();
    if (path.isEmpty())
        return;
    TTrimWin win(path, this);
    bool added = false;
    connect(&win, &TTrimWin::RecordingAdded, this, [&added] { added = true; });
    win.exec();
    if (added) {
        FormShow();
        // The new recording is the last row.
        if (QTreeWidgetItem* last =
                RecordingsList->topLevelItem(RecordingsList->topLevelItemCount() - 1))
            RecordingsList->setCurrentItem(last);
    }
}

void TSavedRecordingsWin::ButtSaveGifClick() {
    const QString path = SelectedRecording();
    if (path.isEmpty())
        return;
    TExportWin win(path, TExportWin::TKind::Gif, this);
    win.exec();
}

void TSavedRecordingsWin::ButtSaveWebmClick() {
    const QString path = SelectedRecording();
    if (path.isEmpty())
        return;
    TExportWin win(path, TExportWin::TKind::Webm, this);
    win.exec();
}

void TSavedRecordingsWin::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        FormShow();
        PlaceDialogOnFirstShow(this, &m_Placed);
    }
    QDialog::showEvent(event);
}

bool TSavedRecordingsWin::eventFilter(QObject* watched, QEvent* event) {
    // The first press of a double click has already selected the row under the mouse; a double
    // click anywhere in the list acts on the selection.
    if (watched == RecordingsList->viewport() && event->type() == QEvent::MouseButtonDblClick)
        RecordingsListDblClick();
    if (watched == RecordingsList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The row the keyboard is on, also before an arrow key has selected it.
            if (QTreeWidgetItem* current = RecordingsList->currentItem();
                current && RecordingsList->selectedItems().isEmpty())
                current->setSelected(true);
            RecordingsListDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TSavedRecordingsWin::FormShow() {
    RecordingsList->clear();
    for (const TSavedRecordingsInfo& entry : SavedRecordingsList) {
        // Size and length come from the file itself and are left empty when it is gone or
        // cannot be read; the list file does not store them.
        QString size = entry.t_Size;
        QString time = entry.t_Time;
        const QFileInfo info(entry.t_LocalFile);
        if (!entry.t_LocalFile.isEmpty() && info.isFile()) {
            if (size.isEmpty())
                size = FormatFileSize(info.size());
            if (time.isEmpty())
                if (const auto us = MediaDurationUs(entry.t_LocalFile))
                    time = FormatDuration(*us);
        }
        auto* row = new QTreeWidgetItem(
            RecordingsList, {entry.t_LocalFile, size, time, entry.t_type, entry.t_Date});
        row->setToolTip(0, entry.t_LocalFile);
    }
    // The keyboard starts in the list, on its first recording.
    RecordingsList->setFocus();
}

void TSavedRecordingsWin::RecordingsListDblClick() {
    const QList<QTreeWidgetItem*> selected = RecordingsList->selectedItems();
    if (selected.size() != 1)
        return;
    const QString path = selected.first()->text(0);
    // A file that is being finished is not a whole MP4 yet.
    if (IsRecordingBeingFinished(path)) {
        QMessageBox::information(this, AppTitle, RecordingBeingFinishedText(path));
        return;
    }
    ShellOpenPath(path);
}

void TSavedRecordingsWin::ButtCloseClick() {
    close();
}
