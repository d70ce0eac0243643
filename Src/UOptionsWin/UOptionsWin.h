// The options dialog: whether sound and picture are recorded, the sound source, the audio
// bitrate, the video bitrate, frame rate and format, and the delay before and the length limit
// of a recording. It edits RecorderOptions and stores the audio and video keys with
// SaveMediaOptions and the recording keys with SaveRecordingOptions; the capture rectangle is
// not its business.
#pragma once

#include <QDialog>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TOptionsWin : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsWin(QWidget* parent = nullptr);
    ~TOptionsWin() override; // cancels a listing of the sound sources and joins its thread

    QGroupBox* GroupBox1;
    QComboBox* cboAudioDevices;
    QLabel* Label1;
    QComboBox* Audio_Bitrate_List;
    QLabel* Label2;
    QCheckBox* CBoxRecordAudio;
    QGroupBox* GroupBox2;
    QLabel* Label3;
    QComboBox* Video_Bitrate_List;
    QLabel* Label4;
    QLabel* Label5;
    QComboBox* Video_Frames_List;
    QLabel* Label6;
    QLabel* Label7;
    QComboBox* Video_Format_List;
    QCheckBox* CBoxRecordVideo;
    QGroupBox* GroupBox3;
    QLabel* LabelStartDelay;
    QComboBox* StartDelay_List; // seconds: "0", "3", "5", "10"
    QLabel* LabelStartDelayUnit;
    QLabel* LabelStopAfter;
    QSpinBox* StopAfter_Spin; // minutes, 0 = off
    QLabel* LabelStopAfterUnit;
    QPushButton* Button1;
    QPushButton* ButtSave;
    QPushButton* ButtCancel;

    // Refills every control from RecorderOptions; the record itself is not changed. The sound
    // sources are asked for on a worker thread: until they arrive the list holds just the
    // default entry, and Save keeps the stored source.
    void FormShow();
    void ButtSaveClick();
    void ButtCancelClick();
    void Button1Click();

    // The sound sources' descriptions in wave-in device order (entry n of the list is device
    // n - 1); called on a worker thread. Tests put a fixed list here; null restores the sound
    // server's list.
    using TAudioDeviceLister = std::function<QStringList()>;
    static void SetAudioDeviceLister(TAudioDeviceLister lister);

    // True once the sound sources of the last FormShow are in the list.
    bool AudioDevicesListed() const { return m_DevicesListed; }

Q_SIGNALS:
    // The sound sources arrived and the stored choice is selected.
    void AudioDevicesArrived();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ListAudioDevices();
    void FillAudioDevices(const QStringList& devices);

    bool m_Placed = false;
    bool m_DevicesListed = false;
    std::thread m_Lister; // runs one listing at a time; joined when its result arrives
    std::atomic<bool> m_CancelListing{false};
};

extern TOptionsWin* OptionsWin;
