#include "UTrimWin.h"

#include "ExportNames.h"
#include "ExportRunner.h"
#include "PreviewReader.h"
#include "SavedRecordings.h"
#include "Shell.h"
#include "Trim.h"
#include "TrimTexts.h"
#include "UExportWin.h"
#include "WorkStatus.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>

using namespace kvc::exp;

namespace {
const QSize kPictureSize(320, 180);
}

TTrimWin::TTrimWin(const QString& path, QWidget* parent) : QDialog(parent), m_path(path) {
    setObjectName("TrimWin");
    setWindowTitle("Trim " + QFileInfo(path).fileName());
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* grid = new QGridLayout;
    const auto picture = [this](const QString& name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setFixedSize(kPictureSize);
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::Box);
        return l;
    };
    StartPicture = picture("StartPicture");
    EndPicture = picture("EndPicture");
    const auto handle = [this](const QString& name, const QString& accessible) {
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setObjectName(name);
        s->setAccessibleName(accessible);
        s->setFocusPolicy(Qt::StrongFocus);
        s->setEnabled(false);
        return s;
    };
    StartHandle = handle("StartHandle", "Start");
    EndHandle = handle("EndHandle", "End");
    StartTime = new QLabel(this);
    EndTime = new QLabel(this);
    auto* startCaption = new QLabel("&Start:", this);
    startCaption->setBuddy(StartHandle);
    auto* endCaption = new QLabel("&End:", this);
    endCaption->setBuddy(EndHandle);
    grid->addWidget(StartPicture, 0, 0, 1, 2);
    grid->addWidget(EndPicture, 0, 2, 1, 2);
    grid->addWidget(startCaption, 1, 0);
    grid->addWidget(StartTime, 1, 1);
    grid->addWidget(endCaption, 1, 2);
    grid->addWidget(EndTime, 1, 3);
    grid->addWidget(StartHandle, 2, 0, 1, 2);
    grid->addWidget(EndHandle, 2, 2, 1, 2);

    SpanText = new QLabel(this);
    MakeWorkStatus(this, StatusText, Progress);

    ButtPlay = new QPushButton("&Play", this);
    ButtGif = new QPushButton("Save as &GIF…", this);
    ButtWebm = new QPushButton("Save as &WebM…", this);
    ButtSave = new QPushButton("&Save", this);
    ButtCancel = new QPushButton("Cancel", this);
    ButtClose = new QPushButton("Close", this);
    for (QPushButton* b : {ButtPlay, ButtGif, ButtWebm, ButtSave, ButtCancel, ButtClose})
        b->setAutoDefault(false);
    ButtCancel->setVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtPlay);
    buttons->addStretch();
    buttons->addWidget(ButtGif);
    buttons->addWidget(ButtWebm);
    buttons->addWidget(ButtSave);
    buttons->addWidget(ButtCancel);
    buttons->addWidget(ButtClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(SpanText);
    layout->addWidget(Progress);
    layout->addWidget(StatusText);
    layout->addLayout(buttons);

    m_runner = new TExportRunner(this);
    connect(m_runner, &TExportRunner::Progress, this,
            [this](double p) { Progress->setValue(static_cast<int>(std::lround(p * 1000))); });
    connect(m_runner, &TExportRunner::Finished, this, [this](const TExportResult& r) {
        const TWork work = m_work;
        m_work = TWork::None;
        if (work == TWork::Load)
            return Loaded(r);
        Busy(false, QString());
        if (r.status == TExportStatus::Cancelled) {
            StatusText->setText("Cancelled; nothing was written.");
        } else if (r.status == TExportStatus::Failed) {
            StatusText->setText(QString::fromStdString(r.message));
        } else if (work == TWork::Play) {
            m_playPath = QString::fromStdString(r.path);
            StatusText->clear();
            ShellOpenPath(m_playPath);
        } else {
            m_savedPath = QString::fromStdString(r.path);
            AddSavedRecording(m_savedPath);
            StatusText->setText("Saved as " + QFileInfo(m_savedPath).fileName() + ".");
            Q_EMIT RecordingAdded(m_savedPath);
        }
    });
    connect(StartHandle, &QSlider::valueChanged, this, [this] { HandleMoved(0); });
    connect(EndHandle, &QSlider::valueChanged, this, [this] { HandleMoved(1); });
    connect(ButtSave, &QPushButton::clicked, this, &TTrimWin::ButtSaveClick);
    connect(ButtPlay, &QPushButton::clicked, this, &TTrimWin::ButtPlayClick);
    connect(ButtCancel, &QPushButton::clicked, this, &TTrimWin::ButtCancelClick);
    connect(ButtClose, &QPushButton::clicked, this, &QDialog::close);
    connect(ButtGif, &QPushButton::clicked, this, [this] { SaveAs("gif"); });
    connect(ButtWebm, &QPushButton::clicked, this, [this] { SaveAs("webm"); });

    Busy(true, "Reading the recording…");
    Progress->setVisible(false);
    m_loading = std::make_shared<TSourceInfo>();
    m_work = TWork::Load;
    m_runner->StartProbe(path, m_loading);
}

TTrimWin::~TTrimWin() {
    m_runner->CancelAndWait();
    delete m_preview;
    if (!m_playPath.isEmpty())
        QFile::remove(m_playPath);
}

void TTrimWin::Loaded(const TExportResult& r) {
    if (r.status != TExportStatus::Done) {
        Busy(false, QString());
        StatusText->setText(QString::fromStdString(r.message));
        return;
    }
    m_info = std::move(m_loading);
    Busy(false, QString());
    StatusText->clear();
    m_preview = new TPreviewReader(*m_info, kPictureSize);
    connect(m_preview, &TPreviewReader::Ready, this,
            [this](int handle, int index, const QImage& image) {
                // Only the picture of where the handle is now.
                QSlider* slider = handle == 0 ? StartHandle : EndHandle;
                if (slider->value() == index)
                    (handle == 0 ? StartPicture : EndPicture)->setPixmap(QPixmap::fromImage(image));
            });
    const int last = m_info->FrameCount() - 1;
    const int second = std::max(1, static_cast<int>(std::lround(m_info->fps)));
    for (QSlider* s : {StartHandle, EndHandle}) {
        const QSignalBlocker block(s);
        s->setRange(0, last);
        s->setSingleStep(1);    // arrow keys: a frame
        s->setPageStep(second); // Page Up / Page Down: a second
        s->setEnabled(true);
    }
    {
        const QSignalBlocker block(EndHandle);
        EndHandle->setValue(last);
    }
    HandleMoved(0);
    HandleMoved(1);
    StartHandle->setFocus();
}

TSpan TTrimWin::Span() const {
    return TSpan{StartHandle->value(), EndHandle->value()};
}

void TTrimWin::HandleMoved(int handle) {
    if (!m_info)
        return;
    // The handles never cross: moving one past the other takes the other along.
    if (StartHandle->value() > EndHandle->value()) {
        QSlider* other = handle == 0 ? EndHandle : StartHandle;
        const QSignalBlocker block(other);
        other->setValue(handle == 0 ? StartHandle->value() : EndHandle->value());
        m_preview->Request(1 - handle, other->value());
    }
    m_preview->Request(handle, (handle == 0 ? StartHandle : EndHandle)->value());
    const TSpan span = Span();
    StartTime->setText(TrimTimeText(m_info->FrameTimeS(span.firstFrame)));
    EndTime->setText(TrimTimeText(m_info->FrameEndS(span.lastFrame)));
    StartHandle->setAccessibleDescription(StartTime->text());
    EndHandle->setAccessibleDescription(EndTime->text());
    SpanText->setText(QString("Keeps %1 (%2 frames) of %3.")
                          .arg(TrimTimeText(m_info->FrameEndS(span.lastFrame) -
                                            m_info->FrameTimeS(span.firstFrame)))
                          .arg(span.lastFrame - span.firstFrame + 1)
                          .arg(TrimTimeText(m_info->FrameEndS(m_info->FrameCount() - 1))));
}

void TTrimWin::Busy(bool busy, const QString& status) {
    for (QPushButton* b : {ButtPlay, ButtGif, ButtWebm, ButtSave})
        b->setEnabled(!busy && m_info);
    StartHandle->setEnabled(!busy && m_info);
    EndHandle->setEnabled(!busy && m_info);
    ButtCancel->setVisible(busy);
    Progress->setVisible(busy);
    Progress->setValue(0);
    if (busy) {
        StatusText->setText(status);
        ButtCancel->setFocus();
    }
}

void TTrimWin::ButtSaveClick() {
    if (!m_info || m_runner->IsRunning())
        return;
    const std::string source = QFile::encodeName(m_path).toStdString();
    const std::string target = SiblingPath(source, "-trimmed", ExtensionOf(source));
    Busy(true, "Saving " + QFileInfo(QFile::decodeName(target.c_str())).fileName() + "…");
    m_work = TWork::Save;
    m_runner->Start([info = m_info, span = Span(), target](const TProgressFn& progress,
                                                           const std::atomic<bool>& cancel) {
        return TrimRecording(*info, span, target, progress, cancel);
    });
}

void TTrimWin::ButtPlayClick() {
    // The span is cut into a file of the cache folder, which the desktop's player then opens.
    if (!m_info || m_runner->IsRunning())
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(folder);
    if (!m_playPath.isEmpty())
        QFile::remove(m_playPath);
    const std::string source = QFile::encodeName(m_path).toStdString();
    const std::string target =
        SiblingPath(QFile::encodeName(folder + "/play").toStdString(), "", ExtensionOf(source));
    Busy(true, "Preparing the span to play…");
    m_work = TWork::Play;
    m_runner->Start([info = m_info, span = Span(), target](const TProgressFn& progress,
                                                           const std::atomic<bool>& cancel) {
        return TrimRecording(*info, span, target, progress, cancel);
    });
}

void TTrimWin::SaveAs(const QString& kind) {
    if (!m_info)
        return;
    TExportWin win(m_path, kind == "gif" ? TExportWin::TKind::Gif : TExportWin::TKind::Webm, this);
    win.UseSpan(m_info, Span());
    win.exec();
}

void TTrimWin::ButtCancelClick() {
    m_runner->Cancel();
    StatusText->setText("Cancelling…");
}

void TTrimWin::closeEvent(QCloseEvent* event) {
    m_runner->CancelAndWait();
    QDialog::closeEvent(event);
}

void TTrimWin::reject() {
    // Esc cancels the work first; a second Esc closes the window.
    if (m_runner->IsRunning() && m_work != TWork::Load) {
        ButtCancelClick();
        return;
    }
    m_runner->CancelAndWait();
    QDialog::reject();
}
