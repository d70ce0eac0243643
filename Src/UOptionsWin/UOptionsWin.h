// The options dialog: whether sound and picture are recorded, the sound source, whether the
// desktop's sound is recorded too, the audio bitrate, the video bitrate, frame rate and format,
// and the delay before and the length limit of a recording. A level meter beside the source list
// shows what the chosen source (and the desktop's sound, when chosen) hears while the dialog is
// open. It edits RecorderOptions and stores the audio and video keys with SaveMediaOptions and
// the recording keys with SaveRecordingOptions; the capture rectangle is not its business.
#pragma once

#include <QDialog>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class TLevelBar;
class TPeakMeter;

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
    QCheckBox* CBoxDesktopSound;
    QLabel* LabelInputLevel;
    TLevelBar* InputLevel;
    QLabel* LabelDesktopLevel;
    TLevelBar* DesktopLevel; // shown while CBoxDesktopSound is checked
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
    // What recordings show of the user's input (a group of its own after the others).
    QGroupBox* GroupBoxInput;
    QCheckBox* CBoxHighlightPointer;
    QCheckBox* CBoxShowClicks;
    QCheckBox* CBoxShowKeys;
    QLabel* LabelInputNote; // the key display's hotkey, or why clicks and keys are not offered
    // The replay of the last seconds (a group of its own after the input group).
    QGroupBox* GroupBoxReplay;
    QCheckBox* CBoxReplay;
    QComboBox* Replay_List; // seconds: "15", "30", "60", "120"
    QLabel* LabelReplayUnit;
    QLabel* LabelReplayNote; // its memory, its cost and its hotkey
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

    // Whether the level meter runs while the dialog is shown (on by default). Tests that count
    // the dialog's connections to the sound server turn it off.
    static void SetLevelMeterEnabled(bool enabled);

    // True once the sound sources of the last FormShow are in the list.
    bool AudioDevicesListed() const { return m_DevicesListed; }

Q_SIGNALS:
    // The sound sources arrived and the stored choice is selected.
    void AudioDevicesArrived();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The input group (UOptionsInput.cpp): made below the other groups (LayOutAddedControls
    // places it); filled from and saved to RecorderOptions.
    void BuildInputGroup();
    void ShowInputOptions();
    void SaveInputControls();
    // Places the controls added to the fixed layout (the desktop's sound, the level bars, the
    // delay and the limit), the buttons and the dialog's height from their texts' sizes.
    void LayOutAddedControls();
    // Accessible names where a control's label does not say it.
    void NameControls();
    // The replay group (UOptionsReplay.cpp), made as the input group.
    void BuildReplayGroup();
    void ShowReplayOptions();
    void ShowReplayNote();
    void SaveReplayControls();
    void ListAudioDevices();
    void FillAudioDevices(const QStringList& devices);
    // (Re)starts the level meter for the sources now chosen; StopMeter ends it (joins its
    // thread, which wakes at once) and empties the bars.
    void StartMeter();
    void StopMeter();

    bool m_Placed = false;
    bool m_DevicesListed = false;
    std::thread m_Lister; // runs one listing at a time; joined when its result arrives
    std::atomic<bool> m_CancelListing{false};
    std::unique_ptr<TPeakMeter> m_Meter;
    std::vector<std::uint32_t> m_MeterDevices; // what m_Meter measures
    bool m_MeterWanted = false;                // shown: the meter follows the choice
    unsigned m_MeterRun = 0; // levels of an earlier meter that arrive late are ignored
};

extern TOptionsWin* OptionsWin;
