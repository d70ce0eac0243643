// "Save as GIF…" and "Save as WebM…": a small window that writes a recording, or a span of it,
// next to the original as an animated GIF (frame rate and width chosen here, the expected size
// shown before saving) or as a WebM file, with progress and a Cancel.
#pragma once

#include "ExportJob.h"
#include "SourceInfo.h"

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class TExportRunner;

class TExportWin : public QDialog {
    Q_OBJECT
public:
    enum class TKind { Gif, Webm };
    TExportWin(const QString& path, TKind kind, QWidget* parent = nullptr);
    ~TExportWin() override;

    // Writes this span of an already read recording instead of the whole file.
    void UseSpan(std::shared_ptr<const kvc::exp::TSourceInfo> info, const kvc::exp::TSpan& span);

    QSpinBox* FrameRate; // GIF only
    QSpinBox* MaxWidth;  // GIF only
    QLabel* SizeText;    // the GIF's size and expected bytes, or what the WebM file holds
    QLabel* StatusText;
    QProgressBar* Progress;
    QPushButton* ButtSave;
    QPushButton* ButtCancel;
    QPushButton* ButtClose;

    bool IsReady() const { return m_info != nullptr; }
    QString SavedPath() const { return m_savedPath; }
    void ButtSaveClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Ready();
    void Estimate();
    kvc::exp::TSpan SpanOrAll() const;

    QString m_path;
    TKind m_kind;
    std::shared_ptr<kvc::exp::TSourceInfo> m_loading;
    std::shared_ptr<const kvc::exp::TSourceInfo> m_info;
    bool m_hasSpan = false;
    kvc::exp::TSpan m_span;
    TExportRunner* m_runner;   // reading and saving
    TExportRunner* m_estimate; // the GIF's expected size
    std::shared_ptr<int64_t> m_estimateBytes;
    bool m_estimateAgain = false; // the settings changed while an estimate ran
    QTimer* m_estimateDelay;
    QString m_savedPath;
};
