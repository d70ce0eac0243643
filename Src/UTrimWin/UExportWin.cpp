#include "UExportWin.h"

#include "ExportNames.h"
#include "ExportRunner.h"
#include "Gif.h"
#include "Options.h"
#include "TrimTexts.h"
#include "Webm.h"
#include "WorkStatus.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace kvc::exp;

TExportWin::TExportWin(const QString& path, TKind kind, QWidget* parent)
    : QDialog(parent), m_path(path), m_kind(kind) {
    const bool gif = kind == TKind::Gif;
    setObjectName(gif ? "GifWin" : "WebmWin");
    setWindowTitle((gif ? "Save as GIF: " : "Save as WebM: ") + QFileInfo(path).fileName());

    auto* form = new QFormLayout;
    FrameRate = new QSpinBox(this);
    FrameRate->setObjectName("FrameRate");
    FrameRate->setRange(1, 30);
    FrameRate->setValue(RecorderOptions.GifFps);
    FrameRate->setSuffix(" fps");
    MaxWidth = new QSpinBox(this);
    MaxWidth->setObjectName("MaxWidth");
    MaxWidth->setRange(16, 7680);
    MaxWidth->setValue(RecorderOptions.GifMaxWidth);
    MaxWidth->setSuffix(" px");
    MaxWidth->setSingleStep(40);
    if (gif) {
        form->addRow("&Frame rate:", FrameRate);
        form->addRow("&Width at most:", MaxWidth);
    } else {
        FrameRate->setVisible(false);
        MaxWidth->setVisible(false);
    }
    SizeText = new QLabel(this);
    SizeText->setObjectName("SizeText");
    MakeWorkStatus(this, StatusText, Progress);
    ButtSave = new QPushButton("&Save", this);
    ButtSave->setEnabled(false);
    ButtCancel = new QPushButton("Cancel", this);
    ButtCancel->setVisible(false);
    ButtClose = new QPushButton("Close", this);
    ButtClose->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtSave);
    buttons->addWidget(ButtCancel);
    buttons->addWidget(ButtClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(SizeText);
    layout->addWidget(Progress);
    layout->addWidget(StatusText);
    layout->addLayout(buttons);
    setMinimumWidth(360);

    m_runner = new TExportRunner(this);
    m_estimate = new TExportRunner(this);
    m_estimateDelay = new QTimer(this);
    m_estimateDelay->setSingleShot(true);
    m_estimateDelay->setInterval(300);
    connect(m_estimateDelay, &QTimer::timeout, this, &TExportWin::Estimate);
    connect(FrameRate, &QSpinBox::valueChanged, this, [this] { Ready(); });
    connect(MaxWidth, &QSpinBox::valueChanged, this, [this] { Ready(); });
    connect(ButtSave, &QPushButton::clicked, this, &TExportWin::ButtSaveClick);
    connect(ButtCancel, &QPushButton::clicked, this, [this] {
        m_runner->Cancel();
        StatusText->setText("Cancelling…");
    });
    connect(ButtClose, &QPushButton::clicked, this, &QDialog::close);
    connect(m_runner, &TExportRunner::Progress, this,
            [this](double p) { Progress->setValue(static_cast<int>(std::lround(p * 1000))); });
    connect(m_runner, &TExportRunner::Finished, this, [this](const TExportResult& r) {
        Progress->setVisible(false);
        ButtCancel->setVisible(false);
        ButtClose->setEnabled(true);
        FrameRate->setEnabled(true);
        MaxWidth->setEnabled(true);
        if (!m_info) { // reading
            if (r.status != TExportStatus::Done) {
                StatusText->setText(QString::fromStdString(r.message));
                return;
            }
            m_info = std::move(m_loading);
            StatusText->clear();
            Ready();
            return;
        }
        ButtSave->setEnabled(true);
        if (r.status == TExportStatus::Cancelled)
            StatusText->setText("Cancelled; nothing was written.");
        else if (r.status == TExportStatus::Failed)
            StatusText->setText(QString::fromStdString(r.message));
        else {
            m_savedPath = QString::fromStdString(r.path);
            StatusText->setText("Saved as " + QFileInfo(m_savedPath).fileName() + ".");
        }
    });
    connect(m_estimate, &TExportRunner::Finished, this, [this](const TExportResult& r) {
        if (m_estimateAgain)
            return Estimate();
        if (r.status == TExportStatus::Done && m_estimateBytes && *m_estimateBytes > 0)
            SizeText->setText(SizeText->text().section(" — ", 0, 0) + " — about " +
                              ApproxSizeText(*m_estimateBytes));
    });

    m_loading = std::make_shared<TSourceInfo>();
    m_runner->StartProbe(path, m_loading);
}

TExportWin::~TExportWin() {
    m_estimate->CancelAndWait();
    m_runner->CancelAndWait();
}

void TExportWin::UseSpan(std::shared_ptr<const TSourceInfo> info, const TSpan& span) {
    m_runner->CancelAndWait();
    m_info = std::move(info);
    m_hasSpan = true;
    m_span = span;
    StatusText->clear();
    Ready();
}

TSpan TExportWin::SpanOrAll() const {
    return m_hasSpan ? m_span : TSpan{0, m_info->FrameCount() - 1};
}

void TExportWin::Ready() {
    if (!m_info)
        return;
    ButtSave->setEnabled(!m_runner->IsRunning());
    const TSpan span = SpanOrAll();
    const double seconds = m_info->FrameEndS(span.lastFrame) - m_info->FrameTimeS(span.firstFrame);
    if (m_kind == TKind::Webm) {
        SizeText->setText(QString("%1x%2, %3 fps, %4; VP9 picture%5")
                              .arg(m_info->width)
                              .arg(m_info->height)
                              .arg(m_info->fps, 0, 'g', 4)
                              .arg(TrimTimeText(seconds))
                              .arg(m_info->hasAudio ? ", Opus sound" : ""));
        return;
    }
    TGifSettings s;
    s.fps = FrameRate->value();
    s.maxWidth = MaxWidth->value();
    int w = 0, h = 0;
    GifSize(*m_info, s, w, h);
    SizeText->setText(QString("%1x%2, %3 pictures — working out the size…")
                          .arg(w)
                          .arg(h)
                          .arg(GifFrameCount(*m_info, span, s)));
    m_estimateDelay->start();
}

void TExportWin::Estimate() {
    if (!m_info || m_kind != TKind::Gif)
        return;
    // A running estimate is cancelled and this one starts when it has ended, so that a change
    // of the settings never waits for it.
    if (m_estimate->IsRunning()) {
        m_estimate->Cancel();
        m_estimateAgain = true;
        return;
    }
    m_estimateAgain = false;
    TGifSettings s;
    s.fps = FrameRate->value();
    s.maxWidth = MaxWidth->value();
    m_estimateBytes = std::make_shared<int64_t>(-1);
    m_estimate->Start([info = m_info, span = SpanOrAll(), s, bytes = m_estimateBytes](
                          const TProgressFn&, const std::atomic<bool>& cancel) {
        *bytes = EstimateGifBytes(*info, span, s, cancel);
        TExportResult r;
        r.status = *bytes > 0 ? TExportStatus::Done : TExportStatus::Failed;
        return r;
    });
}

void TExportWin::ButtSaveClick() {
    if (!m_info || m_runner->IsRunning())
        return;
    const std::string source = QFile::encodeName(m_path).toStdString();
    const TSpan span = SpanOrAll();
    const bool whole = span.firstFrame == 0 && span.lastFrame == m_info->FrameCount() - 1;
    const std::string target =
        SiblingPath(source, whole ? "" : "-trimmed", m_kind == TKind::Gif ? ".gif" : ".webm");
    ButtSave->setEnabled(false);
    ButtClose->setEnabled(false);
    FrameRate->setEnabled(false);
    MaxWidth->setEnabled(false);
    ButtCancel->setVisible(true);
    Progress->setValue(0);
    Progress->setVisible(true);
    StatusText->setText("Saving " + QFileInfo(QFile::decodeName(target.c_str())).fileName() + "…");
    ButtCancel->setFocus();
    if (m_kind == TKind::Gif) {
        TGifSettings s;
        s.fps = FrameRate->value();
        s.maxWidth = MaxWidth->value();
        // The next GIF starts from these.
        RecorderOptions.GifFps = FrameRate->value();
        RecorderOptions.GifMaxWidth = MaxWidth->value();
        SaveExportOptions();
        m_runner->Start([info = m_info, span, s, target](const TProgressFn& progress,
                                                         const std::atomic<bool>& cancel) {
            return SaveGif(*info, span, s, target, progress, cancel);
        });
    } else {
        m_runner->Start([info = m_info, span, target](const TProgressFn& progress,
                                                      const std::atomic<bool>& cancel) {
            return SaveWebm(*info, span, target, progress, cancel);
        });
    }
}

void TExportWin::closeEvent(QCloseEvent* event) {
    m_estimate->CancelAndWait();
    m_runner->CancelAndWait();
    QDialog::closeEvent(event);
}

void TExportWin::reject() {
    if (m_runner->IsRunning() && m_info) {
        m_runner->Cancel();
        StatusText->setText("Cancelling…");
        return;
    }
    m_estimate->CancelAndWait();
    m_runner->CancelAndWait();
    QDialog::reject();
}
