// The trim window: the pictures at a start and an end handle of a recording, their times to the
// millisecond, both handles moved by the keys (a frame with the arrow keys, a second with Page Up
// and Page Down), and saving the span as a new recording next to the original, or as a GIF or
// WebM file. The work runs on a thread of the window's own, with progress and a Cancel.
#pragma once

#include "ExportJob.h"
#include "SourceInfo.h"

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class TExportRunner;
class TPreviewReader;

class TTrimWin : public QDialog {
    Q_OBJECT
public:
    explicit TTrimWin(const QString& path, QWidget* parent = nullptr);
    ~TTrimWin() override;

    QLabel* StartPicture;
    QLabel* EndPicture;
    QSlider* StartHandle;
    QSlider* EndHandle;
    QLabel* StartTime;
    QLabel* EndTime;
    QLabel* SpanText;
    QLabel* StatusText;
    QProgressBar* Progress;
    QPushButton* ButtPlay;
    QPushButton* ButtGif;
    QPushButton* ButtWebm;
    QPushButton* ButtSave;
    QPushButton* ButtCancel;
    QPushButton* ButtClose;

    // The recording has been read and the handles can be used.
    bool IsReady() const { return m_info != nullptr; }
    kvc::exp::TSpan Span() const;
    // The file the last Save wrote (empty until then).
    QString SavedPath() const { return m_savedPath; }

    void ButtSaveClick();
    void ButtPlayClick();
    void ButtCancelClick();

Q_SIGNALS:
    // A new recording was saved and added to the recordings list.
    void RecordingAdded(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Loaded(const kvc::exp::TExportResult& result);
    void HandleMoved(int handle);
    void Busy(bool busy, const QString& status);
    void SaveAs(const QString& kind);

    QString m_path;
    std::shared_ptr<kvc::exp::TSourceInfo> m_loading;
    std::shared_ptr<const kvc::exp::TSourceInfo> m_info;
    TExportRunner* m_runner;
    TPreviewReader* m_preview = nullptr;
    QString m_savedPath;
    QString m_playPath; // a temporary cut for Play
    enum class TWork { None, Load, Save, Play } m_work = TWork::None;
};
