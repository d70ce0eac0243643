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
    // Beside the source list a level bar per source, beside the bitrate the desktop's sound;
    // placed by LayOutAddedControls.
    CBoxDesktopSound = new QCheckBox("Record desktop sound", GroupBox1);
    LabelInputLevel = new QLabel("Input", GroupBox1);
    InputLevel = new TLevelBar(GroupBox1);
    LabelDesktopLevel = new QLabel("Desktop", GroupBox1);
    DesktopLevel = new TLevelBar(GroupBox1);

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setGeometry(10, 126, 425, 83);
    Label3 = makeLabel(GroupBox2, 24, 20, "Video Bitrate");
    Video_Bitrate_List = makeList(GroupBox2, 112, 17, 65, kVideoBitrates);
    Label4 = makeLabel(GroupBox2, 183, 20, "Kbps");
    Label5 = makeLabel(GroupBox2, 248, 20, "Frames/sec");
    Video_Frames_List =
        makeList(GroupBox2, 320, 17, 65, {"15", "23.97", "24", "25", "29.97", "30", "50", "60"});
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

    // The delay and the limit, below the video group; placed by LayOutAddedControls.
    GroupBox3 = new QGroupBox(this);
    LabelStartDelay = new QLabel("Delay before recording", GroupBox3);
    QStringList delays;
    for (const int32_t d : kStartDelays)
        delays << QString::number(d);
    StartDelay_List = makeList(GroupBox3, 0, 0, 45, delays);
    LabelStartDelayUnit = new QLabel("s", GroupBox3);
    LabelStopAfter = new QLabel("Stop recording after", GroupBox3);
    StopAfter_Spin = new QSpinBox(GroupBox3);
    StopAfter_Spin->setRange(0, kMaxStopAfterMinutes);
    // 0 turns the limit off; the box says so rather than "0".
    StopAfter_Spin->setSpecialValueText("off");
    LabelStopAfterUnit = new QLabel("min", GroupBox3);

    Button1 = makeButton(this, 8, 0, 73, "Help");
    ButtSave = makeButton(this, 274, 0, 73, "Save");
    ButtCancel = makeButton(this, 362, 0, 73, "Cancel");
    BuildInputGroup();
    BuildReplayGroup();
    LayOutAddedControls();
    NameControls();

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

void TOptionsWin::LayOutAddedControls() {
    // The dialog's first controls keep their fixed places; the later ones are placed from the
    // sizes their texts need in the font in use, so that nothing is cut at a larger font.
    const int gap = 6;
    const auto fit = [](QWidget* w) { w->resize(w->sizeHint()); };
    for (QWidget* w : std::initializer_list<QWidget*>{
             CBoxDesktopSound, LabelInputLevel, LabelDesktopLevel, LabelStartDelay,
             LabelStartDelayUnit, LabelStopAfter, LabelStopAfterUnit})
        fit(w);
    // Centres `w` on the line through `y`.
    const auto placeAt = [](QWidget* w, int x, int centreY) {
        w->move(x, centreY - w->height() / 2);
    };

    // Group 1: to the right of the source list, a level bar per source, each with its label
    // right before it; the desktop's sound after the bitrate's unit, on that line.
    const int right = GroupBox1->width() - 8;
    const int column = cboAudioDevices->geometry().right() + 1 + 10;
    // The labels share a column, their texts against their bars.
    const int labelWidth = std::max(LabelInputLevel->width(), LabelDesktopLevel->width());
    for (QLabel* label : {LabelInputLevel, LabelDesktopLevel}) {
        label->resize(labelWidth, label->height());
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    const int barX = column + labelWidth + gap;
    const int row1 = cboAudioDevices->geometry().center().y();
    const int row3 = Audio_Bitrate_List->geometry().center().y();
    const int row2 = (row1 + row3 + 1) / 2;
    placeAt(LabelInputLevel, column, row1);
    InputLevel->setGeometry(barX, row1 - 4, std::max(24, right - barX), 9);
    placeAt(LabelDesktopLevel, column, row2);
    DesktopLevel->setGeometry(barX, row2 - 4, std::max(24, right - barX), 9);
    const int boxX = Label2->geometry().right() + 1 + 3 * gap;
    CBoxDesktopSound->resize(std::min(CBoxDesktopSound->width(), right - boxX + 8),
                             CBoxDesktopSound->height());
    placeAt(CBoxDesktopSound, std::min(boxX, right + 8 - CBoxDesktopSound->width()), row3);

    // Group 3, below the video group: the delay and the limit on lines of their own, their boxes
    // lined up after the longer label.
    const int top3 = GroupBox2->geometry().bottom() + 1 + 8;
    const int lineHeight = std::max(21, StopAfter_Spin->sizeHint().height());
    const int boxLeft = 24 + std::max(LabelStartDelay->width(), LabelStopAfter->width()) + 2 * gap;
    const int line1 = 12 + lineHeight / 2;
    const int line2 = line1 + lineHeight + gap;
    placeAt(LabelStartDelay, 24, line1);
    StartDelay_List->setGeometry(boxLeft, line1 - lineHeight / 2,
                                 std::max(45, StartDelay_List->sizeHint().width()), lineHeight);
    placeAt(LabelStartDelayUnit, StartDelay_List->geometry().right() + 1 + gap, line1);
    placeAt(LabelStopAfter, 24, line2);
    StopAfter_Spin->setGeometry(boxLeft, line2 - lineHeight / 2,
                                std::max(48, StopAfter_Spin->sizeHint().width()), lineHeight);
    placeAt(LabelStopAfterUnit, StopAfter_Spin->geometry().right() + 1 + gap, line2);
    GroupBox3->setGeometry(10, top3, 425, line2 + lineHeight / 2 + 10);

    // The input group below it: its three check boxes side by side, the note under them.
    int inputX = 16;
    for (QCheckBox* box : {CBoxHighlightPointer, CBoxShowClicks, CBoxShowKeys}) {
        fit(box);
        box->move(inputX, 20);
        inputX += box->width() + 2 * gap;
    }
    const int noteTop = CBoxHighlightPointer->geometry().bottom() + 1 + 4;
    LabelInputNote->setGeometry(
        16, noteTop, 425 - 24,
        std::max(LabelInputNote->sizeHint().height(), LabelInputNote->fontMetrics().height() + 2));
    GroupBoxInput->setGeometry(10, GroupBox3->geometry().bottom() + 1 + 8, 425,
                               LabelInputNote->geometry().bottom() + 1 + 6);

    // The replay group below that: the check box, the length and its unit on one line, the note
    // under them.
    fit(CBoxReplay);
    fit(LabelReplayUnit);
    const int replayLine = 20 + CBoxReplay->height() / 2;
    placeAt(CBoxReplay, 16, replayLine);
    Replay_List->setGeometry(CBoxReplay->geometry().right() + 1 + gap, replayLine - lineHeight / 2,
                             std::max(55, Replay_List->sizeHint().width()), lineHeight);
    placeAt(LabelReplayUnit, Replay_List->geometry().right() + 1 + gap, replayLine);
    const int replayNoteTop = Replay_List->geometry().bottom() + 1 + 4;
    // Two lines: what it costs, then the hotkey that saves it.
    LabelReplayNote->setGeometry(16, replayNoteTop, 425 - 24,
                                 2 * LabelReplayNote->fontMetrics().lineSpacing() + 2);
    GroupBoxReplay->setGeometry(10, GroupBoxInput->geometry().bottom() + 1 + 8, 425,
                                LabelReplayNote->geometry().bottom() + 1 + 6);

    // The buttons below it, at their fixed places across; the dialog ends under them.
    const int buttonsTop = GroupBoxReplay->geometry().bottom() + 1 + 14;
    for (QPushButton* b : {Button1, ButtSave, ButtCancel})
        b->move(b->x(), buttonsTop);
    setFixedSize(443, buttonsTop + 25 + 8);
}

void TOptionsWin::NameControls() {
    // What a screen reader says for each control: the group boxes have no caption of their own,
    // the lists carry their label and unit.
    GroupBox1->setAccessibleName("Audio");
    GroupBox2->setAccessibleName("Video");
    GroupBox3->setAccessibleName("Start and stop");
    cboAudioDevices->setAccessibleName("Sound source");
    Audio_Bitrate_List->setAccessibleName("Audio Bitrate, Kbps");
    InputLevel->setAccessibleName("Level of the sound source");
    DesktopLevel->setAccessibleName("Level of the desktop sound");
    Video_Bitrate_List->setAccessibleName("Video Bitrate, Kbps");
    Video_Frames_List->setAccessibleName("Frames/sec");
    Video_Format_List->setAccessibleName("Video Format");
    StartDelay_List->setAccessibleName("Delay before recording, seconds");
    StopAfter_Spin->setAccessibleName("Stop recording after, minutes");
    GroupBoxInput->setAccessibleName("Show in the recording");
    GroupBoxReplay->setAccessibleName("Replay");
    Replay_List->setAccessibleName("Replay length, seconds");
    Label1->setBuddy(Audio_Bitrate_List);
    Label3->setBuddy(Video_Bitrate_List);
    Label5->setBuddy(Video_Frames_List);
    Label7->setBuddy(Video_Format_List);
    LabelInputLevel->setBuddy(InputLevel);
    LabelDesktopLevel->setBuddy(DesktopLevel);
    LabelStartDelay->setBuddy(StartDelay_List);
    LabelStopAfter->setBuddy(StopAfter_Spin);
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
