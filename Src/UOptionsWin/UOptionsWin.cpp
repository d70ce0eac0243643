#include "UOptionsWin.h"

#include "LevelBar.h"
#include "PeakMeter.h"
#include "RecordingTexts.h"
#include "Shell.h"
#include "UPublic.h"
#include "WaveIn.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>

TOptionsWin* OptionsWin = nullptr;

namespace {

TOptionsWin::TAudioDeviceLister& deviceLister() {
    static TOptionsWin::TAudioDeviceLister lister;
    return lister;
}

bool g_levelMeterEnabled = true;

QStringList systemAudioDevices(const std::atomic<bool>* cancel) {
    QStringList names;
    for (const std::string& d : ListCaptureSourceDescriptions(cancel))
        names << QString::fromStdString(d);
    return names;
}

QComboBox* makeList(QWidget* parent, int x, int y, int w, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setGeometry(x, y, w, 21);
    box->addItems(items);
    box->setEditable(false);
    return box;
}

QLabel* makeLabel(QWidget* parent, int x, int y, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton* makeButton(QWidget* parent, int x, int y, int w, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(x, y, w, 25);
    // No button answers Enter.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Selects the entry whose text is exactly `text`, else entry 0.
void selectText(QComboBox* box, const QString& text) {
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    box->setCurrentIndex(i >= 0 ? i : 0);
}

// Selects entry `index` if the list has it, else entry 0.
void selectIndex(QComboBox* box, int index) {
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
}

const QStringList kVideoBitrates = {"12000", "8000", "6000", "5000", "4000", "3000",
                                    "2000",  "1000", "800",  "500",  "320"};

// The video bitrates, and a stored one that is none of them as one more entry, at its place by
// value (at the end when it is no decimal number), selected: a Save keeps what it does not
// change.
void showVideoBitrates(QComboBox* box, const QString& stored) {
    box->clear();
    box->addItems(kVideoBitrates);
    if (box->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        bool ok = false;
        const qint64 v = stored.toLongLong(&ok);
        int at = 0;
        while (at < kVideoBitrates.size() && (!ok || kVideoBitrates[at].toLongLong() > v))
            ++at;
        box->insertItem(at, stored);
    }
    selectText(box, stored);
}

// The formats, the hardware one only where the machine has a render node for it or it is the
// stored choice.
void showFormats(QComboBox* box, int stored) {
    box->clear();
    const std::vector<TRecordingFormat>& formats = RecordingFormats();
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (!formats[i].hardware || static_cast<int>(i) == stored || HardwareVideoAvailable())
            box->addItem(formats[i].name);
}

} // namespace

void TOptionsWin::SetLevelMeterEnabled(bool enabled) {
    g_levelMeterEnabled = enabled;
}

void TOptionsWin::SetAudioDeviceLister(TAudioDeviceLister lister) {
    deviceLister() = std::move(lister);
}

TOptionsWin::TOptionsWin(QWidget* parent) : QDialog(parent) {
    setObjectName("OptionsWin");
    setWindowTitle("Options");
    setFont(KvcFont());
    setFixedSize(443, 316);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    // The group boxes have no caption: each check box sits on its box's top edge instead.
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(8, 14, 425, 91);
    cboAudioDevices = makeList(GroupBox1, 26, 17, 246, {});
    Label1 = makeLabel(GroupBox1, 26, 60, "Audio Bitrate");
    Audio_Bitrate_List = makeList(GroupBox1, 114, 57, 65, {"64", "96", "128", "192", "256", "384"});
    Label2 = makeLabel(GroupBox1, 185, 60, "Kbps");
    CBoxRecordAudio = new QCheckBox("Record Audio", this);
    CBoxRecordAudio->setGeometry(19, 8, 166, 17);
    // Beside the source list: the desktop's sound, and a level bar per source.
    CBoxDesktopSound = new QCheckBox("Record desktop sound", GroupBox1);
    CBoxDesktopSound->setGeometry(282, 19, 140, 17);
    LabelInputLevel = makeLabel(GroupBox1, 282, 44, "Input");
    InputLevel = new TLevelBar(GroupBox1);
    InputLevel->setGeometry(336, 46, 80, 9);
    LabelDesktopLevel = makeLabel(GroupBox1, 282, 63, "Desktop");
    DesktopLevel = new TLevelBar(GroupBox1);
    DesktopLevel->setGeometry(336, 65, 80, 9);

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setGeometry(10, 126, 425, 83);
    Label3 = makeLabel(GroupBox2, 24, 20, "Video Bitrate");
    Video_Bitrate_List = makeList(GroupBox2, 112, 17, 65, kVideoBitrates);
    Label4 = makeLabel(GroupBox2, 183, 20, "Kbps");
    Label5 = makeLabel(GroupBox2, 248, 20, "Frames/sec");
    Video_Frames_List =
        makeList(GroupBox2, 320, 17, 65, {"15", "23.97", "24", "25", "29.97", "30", "50"});
    Label6 = makeLabel(GroupBox2, 391, 20, "fps");
    Label7 = makeLabel(GroupBox2, 24, 51, "Video Format");
    Video_Format_List = makeList(GroupBox2, 112, 48, 137, {});
    CBoxRecordVideo = new QCheckBox("Record Video", this);
    CBoxRecordVideo->setGeometry(19, 120, 148, 17);

    // Over the group boxes' edges, with the dialog's background behind their text.
    for (QCheckBox* box : {CBoxRecordAudio, CBoxRecordVideo}) {
        box->setAutoFillBackground(true);
        box->adjustSize();
        box->raise();
    }

    GroupBox3 = new QGroupBox(this);
    GroupBox3->setGeometry(10, 217, 425, 52);
    LabelStartDelay = makeLabel(GroupBox3, 24, 20, "Delay before recording");
    QStringList delays;
    for (const int32_t d : kStartDelays)
        delays << QString::number(d);
    StartDelay_List = makeList(GroupBox3, 154, 17, 45, delays);
    LabelStartDelayUnit = makeLabel(GroupBox3, 204, 20, "s");
    LabelStopAfter = makeLabel(GroupBox3, 224, 20, "Stop recording after");
    StopAfter_Spin = new QSpinBox(GroupBox3);
    StopAfter_Spin->setGeometry(346, 17, 48, 21);
    StopAfter_Spin->setRange(0, kMaxStopAfterMinutes);
    // 0 turns the limit off; the box says so rather than "0".
    StopAfter_Spin->setSpecialValueText("off");
    LabelStopAfterUnit = makeLabel(GroupBox3, 398, 20, "min");

    Button1 = makeButton(this, 8, 283, 73, "Help");
    ButtSave = makeButton(this, 274, 283, 73, "Save");
    ButtCancel = makeButton(this, 362, 283, 73, "Cancel");
    BuildInputGroup();
    BuildReplayGroup();

    setTabOrder(Audio_Bitrate_List, cboAudioDevices);
    setTabOrder(cboAudioDevices, CBoxDesktopSound);
    setTabOrder(CBoxDesktopSound, CBoxRecordAudio);
    setTabOrder(CBoxRecordAudio, Video_Bitrate_List);
    setTabOrder(Video_Bitrate_List, Video_Frames_List);
    setTabOrder(Video_Frames_List, Video_Format_List);
    setTabOrder(Video_Format_List, CBoxRecordVideo);
    setTabOrder(CBoxRecordVideo, StartDelay_List);
    setTabOrder(StartDelay_List, StopAfter_Spin);
    setTabOrder(StopAfter_Spin, CBoxHighlightPointer);
    setTabOrder(CBoxHighlightPointer, CBoxShowClicks);
    setTabOrder(CBoxShowClicks, CBoxShowKeys);
    setTabOrder(CBoxShowKeys, CBoxReplay);
    setTabOrder(CBoxReplay, Replay_List);
    setTabOrder(Replay_List, Button1);
    setTabOrder(Button1, ButtSave);
    setTabOrder(ButtSave, ButtCancel);

    connect(ButtSave, &QPushButton::clicked, this, &TOptionsWin::ButtSaveClick);
    connect(ButtCancel, &QPushButton::clicked, this, &TOptionsWin::ButtCancelClick);
    connect(Button1, &QPushButton::clicked, this, &TOptionsWin::Button1Click);
    // The meter follows the choice while the dialog is shown.
    auto restart = [this] {
        if (m_MeterWanted)
            StartMeter();
    };
    connect(cboAudioDevices, &QComboBox::currentIndexChanged, this, restart);
    connect(CBoxDesktopSound, &QCheckBox::toggled, this, restart);
}

TOptionsWin::~TOptionsWin() {
    StopMeter();
    m_CancelListing.store(true);
    if (m_Lister.joinable())
        m_Lister.join();
}

void TOptionsWin::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        FormShow();
        PlaceDialogOnFirstShow(this, &m_Placed);
    }
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        m_MeterWanted = true; // after FormShow: it starts once, for the sources shown
        StartMeter();
    }
}

void TOptionsWin::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) {
        m_MeterWanted = false;
        StopMeter();
    }
    QDialog::hideEvent(event);
}

void TOptionsWin::StartMeter() {
    const bool desktop = CBoxDesktopSound->isChecked();
    LabelDesktopLevel->setVisible(desktop);
    DesktopLevel->setVisible(desktop);
    // Entry 0 of the list is the default source, entry n wave-in device n - 1.
    const int entry = cboAudioDevices->currentIndex();
    std::vector<std::uint32_t> devices{entry > 0 ? std::uint32_t(entry - 1) : WAVE_MAPPER};
    if (desktop)
        devices.push_back(WAVE_DESKTOP_MONITOR);
    if (m_Meter && devices == m_MeterDevices)
        return; // already measuring these
    StopMeter();
    if (!g_levelMeterEnabled)
        return;
    m_MeterDevices = devices;
    const unsigned run = ++m_MeterRun;
    m_Meter = std::make_unique<TPeakMeter>(devices, [this, run](int source, float peak) {
        // On the meter's thread: hand the level to the GUI thread. The meter is stopped and
        // joined before the dialog goes, and a level for a destroyed dialog is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, run, source, peak] {
                if (run != m_MeterRun || !m_Meter)
                    return;
                (source == 0 ? InputLevel : DesktopLevel)->setLevel(peak);
            },
            Qt::QueuedConnection);
    });
}

void TOptionsWin::StopMeter() {
    m_Meter.reset(); // stops and joins
    ++m_MeterRun;
    InputLevel->setLevel(0);
    DesktopLevel->setLevel(0);
}

void TOptionsWin::FormShow() {
    cboAudioDevices->clear();
    cboAudioDevices->addItem("Default input device");
    cboAudioDevices->setCurrentIndex(0);
    m_DevicesListed = false;
    ListAudioDevices();

    CBoxRecordAudio->setChecked(RecorderOptions.RecordAudio);
    CBoxDesktopSound->setChecked(RecorderOptions.RecordDesktopSound);
    selectText(Audio_Bitrate_List, RecorderOptions.Audio_Bitrate);
    CBoxRecordVideo->setChecked(RecorderOptions.RecordVideo);
    showVideoBitrates(Video_Bitrate_List, RecorderOptions.Video_Bitrate);
    selectText(Video_Frames_List, RecorderOptions.Video_Frames);
    showFormats(Video_Format_List, RecorderOptions.Video_Format);
    selectIndex(Video_Format_List, RecorderOptions.Video_Format);
    selectText(StartDelay_List, QString::number(RecorderOptions.StartDelay));
    StopAfter_Spin->setValue(RecorderOptions.StopAfterMinutes);
    ShowInputOptions();
    ShowReplayOptions();
}

void TOptionsWin::ListAudioDevices() {
    // A listing under way serves this show too.
    if (m_Lister.joinable())
        return;
    m_CancelListing.store(false);
    m_Lister = std::thread([this, lister = deviceLister()] {
        const QStringList devices = lister ? lister() : systemAudioDevices(&m_CancelListing);
        // Delivered on the GUI thread; dropped if the dialog is gone by then (its destructor
        // joins this thread first, so `this` is alive here).
        QMetaObject::invokeMethod(
            this, [this, devices] { FillAudioDevices(devices); }, Qt::QueuedConnection);
    });
}

void TOptionsWin::FillAudioDevices(const QStringList& devices) {
    if (m_Lister.joinable())
        m_Lister.join(); // it ends right after handing the list over
    while (cboAudioDevices->count() > 1)
        cboAudioDevices->removeItem(1);
    for (const QString& name : devices)
        cboAudioDevices->addItem("audio=" + name);
    selectIndex(cboAudioDevices, RecorderOptions.AudioDeviceID);
    m_DevicesListed = true;
    Q_EMIT AudioDevicesArrived();
}

void TOptionsWin::ButtSaveClick() {
    RecorderOptions.RecordAudio = CBoxRecordAudio->isChecked();
    RecorderOptions.RecordDesktopSound = CBoxDesktopSound->isChecked();
    // Before the sources arrived only the default entry could be chosen: keep the stored one.
    if (m_DevicesListed)
        RecorderOptions.AudioDeviceID = cboAudioDevices->currentIndex();
    RecorderOptions.Audio_Bitrate = Audio_Bitrate_List->currentText();
    RecorderOptions.RecordVideo = CBoxRecordVideo->isChecked();
    RecorderOptions.Video_Bitrate = Video_Bitrate_List->currentText();
    RecorderOptions.Video_Frames = Video_Frames_List->currentText();
    RecorderOptions.Video_Format = Video_Format_List->currentIndex();
    RecorderOptions.StartDelay = StartDelay_List->currentText().toInt();
    RecorderOptions.StopAfterMinutes = StopAfter_Spin->value();
    SaveInputControls();
    SaveReplayControls();
    SaveMediaOptions();
    SaveRecordingOptions();
    SaveInputOptions();
    SaveReplayOptions();
    close();
}

void TOptionsWin::ButtCancelClick() {
    close();
}

void TOptionsWin::Button1Click() {
    ShellOpen(QUrl(MakerSupportPage()));
}
