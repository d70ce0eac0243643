// The options dialog's selection rules and its Save and Cancel, the recordings dialog's rows
// with their size and length, and the about box.
#include "../support/SilentSoundServer.h"
#include "LevelBar.h"
#include "RecordingTexts.h"
#include "Shell.h"
#include "UiTestSupport.h"
#include "VideoEncoder.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <chrono>
#include <future>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TProgramWindows> w;
    QList<QUrl> opened;

    void showOptions() {
        // FormShow runs as the dialog is shown; the modal loop is not needed here. The sound
        // sources arrive from a worker thread.
        QSignalSpy arrived(OptionsWin, &TOptionsWin::AudioDevicesArrived);
        OptionsWin->show();
        QVERIFY(QTest::qWaitForWindowExposed(OptionsWin));
        QVERIFY(OptionsWin->AudioDevicesListed() || arrived.wait(10000));
    }
    static QStringList itemTexts(const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }
    static QStringList deviceTexts() { return itemTexts(OptionsWin->cboAudioDevices); }

private Q_SLOTS:
    void init() {
        QFile::remove(OptionsFilePath());
        SetRenderNodeFolder(QDir::tempPath().toStdString() + "/kvc-no-dri"); // no GPU
        w = std::make_unique<TProgramWindows>();
        TOptionsWin::SetAudioDeviceLister([] { return QStringList{"Built-in Mic", "Sine"}; });
        // The sources listed here are not the server's: the meter's tests turn it on.
        TOptionsWin::SetLevelMeterEnabled(false);
        opened.clear();
        SetShellOpenHandler([this](const QUrl& u) {
            opened << u;
            return true;
        });
    }
    void cleanup() {
        if (OptionsWin)
            OptionsWin->hide();
        w.reset();
        TOptionsWin::SetAudioDeviceLister(nullptr);
        TOptionsWin::SetLevelMeterEnabled(true);
        SetShellOpenHandler(nullptr);
        SetRenderNodeFolder("/dev/dri");
    }

    // The key is read as "1" or anything else, written as "1" or "0", and shown by the check
    // box, which also shows or hides the desktop's level bar.
    void optionsDesktopSoundLoadsSavesAndReloads() {
        writeFile(OptionsFilePath(), "[Audio]\r\nRecordDesktopSound=1\r\n");
        LoadOptions();
        showOptions();
        QVERIFY(OptionsWin->CBoxDesktopSound->isChecked());
        QVERIFY(OptionsWin->DesktopLevel->isVisible());
        OptionsWin->CBoxDesktopSound->setChecked(false);
        QVERIFY(!OptionsWin->DesktopLevel->isVisible());
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QVERIFY(readFile(OptionsFilePath()).contains("RecordDesktopSound=0"));
        RecorderOptions = TRecorderOptions();
        LoadOptions();
        QVERIFY(!RecorderOptions.RecordDesktopSound);
        showOptions();
        QVERIFY(!OptionsWin->CBoxDesktopSound->isChecked());
        QVERIFY(!OptionsWin->DesktopLevel->isVisible());
        QTest::mouseClick(OptionsWin->CBoxDesktopSound, Qt::LeftButton);
        QVERIFY(OptionsWin->DesktopLevel->isVisible());
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        LoadOptions();
        QVERIFY(RecorderOptions.RecordDesktopSound);
        // Cancel keeps what is stored.
        showOptions();
        OptionsWin->CBoxDesktopSound->setChecked(false);
        QTest::mouseClick(OptionsWin->ButtCancel, Qt::LeftButton);
        LoadOptions();
        QVERIFY(RecorderOptions.RecordDesktopSound);
    }

    // On the test server the default source is the 440 Hz sine at half amplitude.
    void optionsLevelMeterShowsTheSineSource() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the sound server of scripts/test-env");
        TOptionsWin::SetLevelMeterEnabled(true);
        TOptionsWin::SetAudioDeviceLister(nullptr);
        RecorderOptions.AudioDeviceID = 0;
        RecorderOptions.RecordDesktopSound = true;
        showOptions();
        QTRY_VERIFY_WITH_TIMEOUT(OptionsWin->InputLevel->level() > 0.3f, 15000);
        QVERIFY(OptionsWin->InputLevel->level() < 0.7f);
        QVERIFY(OptionsWin->DesktopLevel->isVisible());
        // Closing stops the meter and empties the bars.
        OptionsWin->hide();
        QCOMPARE(OptionsWin->InputLevel->level(), 0.0f);
    }

    // A server that never answers: the bars stay empty, the dialog answers, and closing it ends
    // the meter's connection.
    void optionsLevelMeterWithASoundServerThatNeverAnswers() {
        TSilentSoundServer server;
        QVERIFY(server.ok());
        TPulseServerOverride env(server.address());
        TOptionsWin::SetLevelMeterEnabled(true);
        RecorderOptions.RecordDesktopSound = true;
        showOptions(); // the fixed list of init()
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 1, 10000);
        OptionsWin->Audio_Bitrate_List->setCurrentIndex(1);
        QCOMPARE(OptionsWin->Audio_Bitrate_List->currentText(), QString("96"));
        QCOMPARE(OptionsWin->InputLevel->level(), 0.0f);
        QCOMPARE(OptionsWin->DesktopLevel->level(), 0.0f);
        QTest::mouseClick(OptionsWin->ButtCancel, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(server.hungUp(), 1, 10000);
    }

    void optionsShowsTheDefaults() {
        showOptions();
        TOptionsWin* o = OptionsWin;
        QCOMPARE(o->windowTitle(), QString("Options"));
        QCOMPARE(deviceTexts(),
                 (QStringList{"Default input device", "audio=Built-in Mic", "audio=Sine"}));
        QCOMPARE(o->cboAudioDevices->currentIndex(), 0);
        QVERIFY(o->CBoxRecordAudio->isChecked());
        QVERIFY(o->CBoxRecordVideo->isChecked());
        QCOMPARE(o->Audio_Bitrate_List->currentText(), QString("256"));
        QCOMPARE(o->Video_Bitrate_List->currentText(), QString("1000"));
        QCOMPARE(o->Video_Frames_List->currentText(), QString("15"));
        QCOMPARE(itemTexts(o->Video_Frames_List),
                 (QStringList{"15", "23.97", "24", "25", "29.97", "30", "50", "60"}));
        QCOMPARE(o->Video_Format_List->currentText(), QString("MP4"));
        QCOMPARE(itemTexts(o->Video_Format_List),
                 (QStringList{"MP4", "MP4 (H.264)", "MKV (H.264)"}));
        QCOMPARE(o->GroupBox1->geometry(), QRect(8, 14, 425, 91));
        QCOMPARE(o->GroupBox2->geometry(), QRect(10, 126, 425, 83));
        QCOMPARE(o->cboAudioDevices->geometry(), QRect(26, 17, 246, 21));
        QCOMPARE(o->Video_Frames_List->geometry(), QRect(320, 17, 65, 21));
        QCOMPARE(o->ButtSave->geometry().left(), 274);
        QCOMPARE(o->ButtCancel->geometry().left(), 362);
        QCOMPARE(o->ButtSave->size(), QSize(73, 25));
        QCOMPARE(o->width(), 443);
        QCOMPARE(o->height(), o->ButtSave->geometry().bottom() + 1 + 8);
        QVERIFY(!o->ButtSave->autoDefault() && !o->ButtCancel->autoDefault());
        QCOMPARE(itemTexts(o->StartDelay_List), (QStringList{"0", "3", "5", "10"}));
        QCOMPARE(o->StartDelay_List->currentText(), QString("0"));
        QCOMPARE(o->StopAfter_Spin->value(), 0);
        QCOMPARE(o->StopAfter_Spin->maximum(), 600);
        // The new controls lie below the video group, above the buttons.
        QVERIFY(o->GroupBox3->geometry().top() > o->GroupBox2->geometry().bottom());
        QVERIFY(o->GroupBox3->geometry().bottom() < o->ButtSave->geometry().top());
        // The input group comes last, above the buttons, all off.
        QVERIFY(o->GroupBoxInput->geometry().top() > o->GroupBox3->geometry().bottom());
        QVERIFY(o->GroupBoxInput->geometry().bottom() < o->ButtSave->geometry().top());
        QVERIFY(!o->CBoxHighlightPointer->isChecked() && !o->CBoxShowClicks->isChecked() &&
                !o->CBoxShowKeys->isChecked());
        // The replay group after it, off.
        QVERIFY(o->GroupBoxReplay->geometry().top() > o->GroupBoxInput->geometry().bottom());
        QVERIFY(o->GroupBoxReplay->geometry().bottom() < o->ButtSave->geometry().top());
        QVERIFY(!o->CBoxReplay->isChecked());
        QCOMPARE(itemTexts(o->Replay_List), (QStringList{"15", "30", "60", "120"}));
    }

    // The replay is shown as stored, with its memory for the length chosen; a length the options
    // do not offer shows as off; Save writes [Replay] Seconds.
    void optionsReplayRoundTrip() {
        writeFile(OptionsFilePath(), "[Replay]\r\nSeconds=45\r\n");
        LoadOptions();
        showOptions();
        QVERIFY(!OptionsWin->CBoxReplay->isChecked());
        QTest::mouseClick(OptionsWin->CBoxReplay, Qt::LeftButton);
        OptionsWin->Replay_List->setCurrentText("30");
        const QString at30 = OptionsWin->LabelReplayNote->text();
        QVERIFY2(at30.contains(" MB of memory") && at30.contains("Ctrl+Alt+S"), qPrintable(at30));
        OptionsWin->Replay_List->setCurrentText("120");
        QVERIFY(OptionsWin->LabelReplayNote->text() != at30);
        OptionsWin->Replay_List->setCurrentText("60");
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QVERIFY(readFile(OptionsFilePath()).contains("Seconds=60"));
        QCOMPARE(RecorderOptions.ReplaySeconds, 60);
        showOptions();
        QVERIFY(OptionsWin->CBoxReplay->isChecked());
        QCOMPARE(OptionsWin->Replay_List->currentText(), QString("60"));
        QTest::mouseClick(OptionsWin->CBoxReplay, Qt::LeftButton);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QCOMPARE(RecorderOptions.ReplaySeconds, 0);
        QVERIFY(readFile(OptionsFilePath()).contains("Seconds=0"));
    }

    // The three input choices are shown as stored, saved to [Input] by clicks on them and Save,
    // and kept by Cancel; on X11 the note names the key display's hotkey.
    void optionsInputChoicesRoundTrip() {
        writeFile(OptionsFilePath(), "[Input]\r\nShowClicks=yes\r\n");
        LoadOptions();
        showOptions();
        QVERIFY(!OptionsWin->CBoxHighlightPointer->isChecked());
        QVERIFY(OptionsWin->CBoxShowClicks->isChecked());
        QVERIFY(!OptionsWin->CBoxShowKeys->isChecked());
        QVERIFY(OptionsWin->CBoxShowKeys->isEnabled());
        QVERIFY2(OptionsWin->LabelInputNote->text().contains("Ctrl+Alt+K"),
                 qPrintable(OptionsWin->LabelInputNote->text()));
        QTest::mouseClick(OptionsWin->CBoxHighlightPointer, Qt::LeftButton);
        QTest::mouseClick(OptionsWin->CBoxShowClicks, Qt::LeftButton);
        QTest::mouseClick(OptionsWin->CBoxShowKeys, Qt::LeftButton);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
        const QByteArray stored = readFile(OptionsFilePath());
        QVERIFY2(stored.contains("ShowClicks=0") && stored.contains("HighlightPointer=1") &&
                     stored.contains("ShowKeys=1"),
                 stored.constData());
        RecorderOptions = TRecorderOptions();
        LoadOptions();
        QVERIFY(RecorderOptions.HighlightPointer && !RecorderOptions.ShowClicks &&
                RecorderOptions.ShowKeys);
        showOptions();
        QTest::mouseClick(OptionsWin->CBoxShowKeys, Qt::LeftButton);
        QTest::mouseClick(OptionsWin->ButtCancel, Qt::LeftButton);
        QVERIFY(RecorderOptions.ShowKeys);
        QVERIFY(readFile(OptionsFilePath()).contains("ShowKeys=1"));
    }

    // Every text of the dialog is shown whole, inside its box and the dialog, over no other
    // control, at any font and scale the test runs with (QT_FONT_DPI, QT_SCALE_FACTOR); each
    // level bar lies on the line of its label, right after it.
    void optionsTextsAreWholeAndApart() {
        TOptionsWin* o = OptionsWin;
        o->CBoxDesktopSound->setChecked(true);
        showOptions();
        const QRect dialog = o->rect();
        QList<QWidget*> shown;
        for (QWidget* c : o->findChildren<QWidget*>()) {
            const bool inGroup = qobject_cast<QGroupBox*>(c->parentWidget()) != nullptr;
            if (!c->isVisible() || c->isWindow() || (!inGroup && c->parentWidget() != o))
                continue;
            shown << c;
            const QRect inDialog(c->mapTo(o, QPoint(0, 0)), c->size());
            QVERIFY2(dialog.contains(inDialog),
                     qPrintable(c->objectName() + c->metaObject()->className() +
                                " leaves the "
                                "dialog"));
            if (c->parentWidget() != o)
                QVERIFY2(c->parentWidget()->rect().contains(c->geometry()),
                         qPrintable(QString("%1 leaves its group").arg(c->accessibleName())));
            // What the text needs: a label's or check box's size hint; a push button's text with
            // a little room at each side (its hint has a minimum width of the style's).
            QString text;
            int need = c->sizeHint().width();
            if (auto* label = qobject_cast<QLabel*>(c))
                text = label->text();
            else if (auto* box = qobject_cast<QCheckBox*>(c))
                text = box->text();
            else if (auto* button = qobject_cast<QPushButton*>(c)) {
                text = button->text();
                need = c->fontMetrics().horizontalAdvance(text) + 8;
            }
            if (!text.isEmpty())
                QVERIFY2(c->width() >= need && c->height() >= c->sizeHint().height(),
                         qPrintable(QString("\"%1\" is cut: %2x%3 of %4x%5")
                                        .arg(text)
                                        .arg(c->width())
                                        .arg(c->height())
                                        .arg(need)
                                        .arg(c->fontMetrics().height())));
        }
        // No two controls of one parent overlap; the check boxes lie on their groups' edges.
        for (QWidget* a : shown)
            for (QWidget* b : shown) {
                if (a >= b || a->parentWidget() != b->parentWidget())
                    continue;
                const auto pair = [&](QWidget* x, QWidget* y) {
                    return (a == x && b == y) || (a == y && b == x);
                };
                const bool titleOfGroup = pair(o->CBoxRecordAudio, o->GroupBox1) ||
                                          pair(o->CBoxRecordVideo, o->GroupBox2);
                if (titleOfGroup)
                    continue;
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(QString("\"%1\" %2 overlaps \"%3\" %4")
                                        .arg(a->accessibleName(), a->metaObject()->className(),
                                             b->accessibleName(), b->metaObject()->className())));
            }
        for (const auto& [label, bar] : {std::pair{o->LabelInputLevel, o->InputLevel},
                                         std::pair{o->LabelDesktopLevel, o->DesktopLevel}}) {
            const int space = bar->geometry().left() - label->geometry().right();
            QVERIFY2(space > 0 && space <= 12, qPrintable(QString("%1 px between").arg(space)));
            QVERIFY(std::abs(bar->geometry().center().y() - label->geometry().center().y()) <= 2);
        }
    }

    // Every control that takes the focus is named for a screen reader; the bars say which
    // source they measure.
    void optionsControlsAreNamed() {
        showOptions();
        TOptionsWin* o = OptionsWin;
        for (QWidget* c : o->findChildren<QWidget*>()) {
            if (c->focusPolicy() == Qt::NoFocus || c->isWindow() ||
                qobject_cast<QWidget*>(c->parent()) == nullptr || !c->isVisibleTo(o) ||
                c->parentWidget()->inherits("QComboBox") || c->parentWidget()->inherits("QSpinBox"))
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), c->metaObject()->className());
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(o->InputLevel)->text(QAccessible::Name),
                 QString("Level of the sound source"));
        QCOMPARE(QAccessible::queryAccessibleInterface(o->DesktopLevel)->text(QAccessible::Name),
                 QString("Level of the desktop sound"));
        QCOMPARE(QAccessible::queryAccessibleInterface(o->InputLevel)->role(),
                 QAccessible::ProgressBar);
    }

    // The delay and the limit are shown as stored, saved to [Recording] and read back; a stored
    // value the options do not offer shows, and saves, as off.
    void optionsDelayAndLimitRoundTrip() {
        writeFile(OptionsFilePath(), "[Recording]\r\nStartDelay=7\r\nStopAfterMinutes=-5\r\n");
        LoadOptions();
        showOptions();
        QCOMPARE(OptionsWin->StartDelay_List->currentText(), QString("0"));
        QCOMPARE(OptionsWin->StopAfter_Spin->value(), 0);
        OptionsWin->StartDelay_List->setCurrentText("5");
        OptionsWin->StopAfter_Spin->setValue(120);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
        const QByteArray stored = readFile(OptionsFilePath());
        QVERIFY2(stored.contains("[Recording]\r\nStartDelay=5\r\nStopAfterMinutes=120\r\n"),
                 stored.constData());
        RecorderOptions = TRecorderOptions();
        LoadOptions();
        QCOMPARE(RecorderOptions.StartDelay, 5);
        QCOMPARE(RecorderOptions.StopAfterMinutes, 120);
        showOptions();
        QCOMPARE(OptionsWin->StartDelay_List->currentText(), QString("5"));
        QCOMPARE(OptionsWin->StopAfter_Spin->value(), 120);
        // Cancel keeps what is stored.
        OptionsWin->StartDelay_List->setCurrentText("10");
        OptionsWin->StopAfter_Spin->setValue(0);
        QTest::mouseClick(OptionsWin->ButtCancel, Qt::LeftButton);
        QCOMPARE(RecorderOptions.StartDelay, 5);
        QCOMPARE(RecorderOptions.StopAfterMinutes, 120);
    }

    void optionsSelectionRules_data() {
        QTest::addColumn<QString>("audioBitrate");
        QTest::addColumn<QString>("videoBitrate");
        QTest::addColumn<QString>("frames");
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("shownAudio");
        QTest::addColumn<QString>("shownVideo");
        QTest::addColumn<int>("shownFrames");
        QTest::addColumn<int>("shownDevice");
        QTest::addColumn<int>("shownFormat");
        QTest::newRow("all match") << "128"
                                   << "320"
                                   << "29.97" << 2 << 0 << "128"
                                   << "320" << 4 << 2 << 0;
        QTest::newRow("unknown bitrate shows 64") << "100"
                                                  << "1000"
                                                  << "15" << 0 << 0 << "64"
                                                  << "1000" << 0 << 0 << 0;
        QTest::newRow("texts compare exactly") << "256.0"
                                               << "01000"
                                               << "30.0" << 1 << 0 << "64"
                                               << "01000" << 0 << 1 << 0;
        QTest::newRow("stale device position shows entry 0") << "64"
                                                             << "500"
                                                             << "50" << 3 << 0 << "64"
                                                             << "500" << 6 << 0 << 0;
        QTest::newRow("60 fps, the last rate") << "192"
                                               << "12000"
                                               << "60" << 0 << 1 << "192"
                                               << "12000" << 7 << 0 << 1;
        QTest::newRow("negative positions show entry 0") << "384"
                                                         << "8000"
                                                         << "23.97" << -1 << -4 << "384"
                                                         << "8000" << 1 << 0 << 0;
        QTest::newRow("format beyond the list") << "96"
                                                << "2000"
                                                << "24" << 0 << 7 << "96"
                                                << "2000" << 2 << 0 << 0;
    }

    void optionsSelectionRules() {
        QFETCH(QString, audioBitrate);
        QFETCH(QString, videoBitrate);
        QFETCH(QString, frames);
        QFETCH(int, device);
        QFETCH(int, format);
        RecorderOptions.Audio_Bitrate = audioBitrate;
        RecorderOptions.Video_Bitrate = videoBitrate;
        RecorderOptions.Video_Frames = frames;
        RecorderOptions.AudioDeviceID = device;
        RecorderOptions.Video_Format = format;
        const TRecorderOptions before = RecorderOptions;
        showOptions();
        TOptionsWin* o = OptionsWin;
        QTEST(o->Audio_Bitrate_List->currentText(), "shownAudio");
        QTEST(o->Video_Bitrate_List->currentText(), "shownVideo");
        QTEST(o->Video_Frames_List->currentIndex(), "shownFrames");
        QTEST(o->cboAudioDevices->currentIndex(), "shownDevice");
        QTEST(o->Video_Format_List->currentIndex(), "shownFormat");
        // Showing changes nothing in the record.
        QCOMPARE(RecorderOptions.Audio_Bitrate, before.Audio_Bitrate);
        QCOMPARE(RecorderOptions.AudioDeviceID, before.AudioDeviceID);
        QCOMPARE(RecorderOptions.Video_Format, before.Video_Format);
    }

    // A video bitrate that is none of the entries is listed at its place and kept by a Save;
    // the hardware format is listed where a render node exists, or when it is the stored one.
    void optionsKeepAStoredBitrateAndListTheFormats_data() {
        QTest::addColumn<QString>("bitrate");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("renderNode");
        QTest::addColumn<QStringList>("bitrates");
        QTest::addColumn<QStringList>("formats");
        const QStringList fixed = {"12000", "8000", "6000", "5000", "4000", "3000",
                                   "2000",  "1000", "800",  "500",  "320"};
        const QStringList software = {"MP4", "MP4 (H.264)", "MKV (H.264)"};
        const QStringList all = software + QStringList{"MP4 (H.264, hardware)"};
        QStringList with2500 = fixed;
        with2500.insert(6, "2500");
        QStringList with100 = fixed;
        with100.append("100");
        QStringList withHex = fixed;
        withHex.append("$3E8");
        QTest::newRow("a listed bitrate") << "1000" << 2 << false << fixed << software;
        QTest::newRow("2500 between 3000 and 2000") << "2500" << 1 << false << with2500 << software;
        QTest::newRow("100 at the end, a render node") << "100" << 0 << true << with100 << all;
        QTest::newRow("hexadecimal, hardware stored") << "$3E8" << 3 << false << withHex << all;
    }

    void optionsKeepAStoredBitrateAndListTheFormats() {
        QFETCH(QString, bitrate);
        QFETCH(int, format);
        QFETCH(bool, renderNode);
        QTemporaryDir dri;
        if (renderNode) {
            QFile node(dri.path() + "/renderD128");
            QVERIFY(node.open(QIODevice::WriteOnly));
            SetRenderNodeFolder(dri.path().toStdString());
        }
        writeFile(OptionsFilePath(), "[Video]\r\nVideo_Bitrate=" + bitrate.toUtf8() +
                                         "\r\nVideo_Format=" + QByteArray::number(format) + "\r\n");
        LoadOptions();
        QCOMPARE(RecorderOptions.Video_Bitrate, bitrate);
        showOptions();
        QTEST(itemTexts(OptionsWin->Video_Bitrate_List), "bitrates");
        QTEST(itemTexts(OptionsWin->Video_Format_List), "formats");
        QCOMPARE(OptionsWin->Video_Bitrate_List->currentText(), bitrate);
        QCOMPARE(OptionsWin->Video_Format_List->currentIndex(), format);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        RecorderOptions = TRecorderOptions();
        LoadOptions();
        QCOMPARE(RecorderOptions.Video_Bitrate, bitrate);
        QCOMPARE(RecorderOptions.Video_Format, format);

        // Another choice is stored as chosen; the extra entry goes with the next show.
        showOptions();
        OptionsWin->Video_Bitrate_List->setCurrentText("500");
        OptionsWin->Video_Format_List->setCurrentIndex(2);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QCOMPARE(RecorderOptions.Video_Bitrate, QString("500"));
        QCOMPARE(RecorderOptions.Video_Format, 2);
        showOptions();
        QCOMPARE(OptionsWin->Video_Bitrate_List->count(), 11);
        QCOMPARE(OptionsWin->Video_Format_List->currentText(), QString("MKV (H.264)"));
        OptionsWin->hide();
    }

    void optionsCancelKeepsAndSaveStores() {
        const QByteArray ini = "[Audio]\r\nAudio_Bitrate=100\r\n";
        writeFile(OptionsFilePath(), ini);
        LoadOptions();
        QCOMPARE(RecorderOptions.Audio_Bitrate, QString("100"));

        showOptions();
        QCOMPARE(OptionsWin->Audio_Bitrate_List->currentText(), QString("64"));
        OptionsWin->CBoxRecordAudio->setChecked(false);
        QTest::mouseClick(OptionsWin->ButtCancel, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
        QCOMPARE(RecorderOptions.Audio_Bitrate, QString("100"));
        QVERIFY(RecorderOptions.RecordAudio);
        QCOMPARE(readFile(OptionsFilePath()), ini);

        showOptions();
        OptionsWin->cboAudioDevices->setCurrentIndex(2);
        OptionsWin->Video_Frames_List->setCurrentIndex(4);
        OptionsWin->CBoxRecordVideo->setChecked(false);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
        QCOMPARE(RecorderOptions.Audio_Bitrate, QString("64"));
        QCOMPARE(RecorderOptions.AudioDeviceID, 2);
        QCOMPARE(RecorderOptions.Video_Frames, QString("29.97"));
        QVERIFY(!RecorderOptions.RecordVideo);
        QVERIFY(RecorderOptions.RecordAudio);
        // What was saved is what the next start loads.
        RecorderOptions = TRecorderOptions();
        LoadOptions();
        QCOMPARE(RecorderOptions.Audio_Bitrate, QString("64"));
        QCOMPARE(RecorderOptions.AudioDeviceID, 2);
        QCOMPARE(RecorderOptions.Video_Frames, QString("29.97"));
        QVERIFY(!RecorderOptions.RecordVideo);
    }

    void optionsWithoutDevicesAndHelp() {
        TOptionsWin::SetAudioDeviceLister([] { return QStringList(); });
        RecorderOptions.AudioDeviceID = 1;
        showOptions();
        QCOMPARE(OptionsWin->cboAudioDevices->count(), 1);
        QCOMPARE(OptionsWin->cboAudioDevices->currentIndex(), 0);
        QTest::mouseClick(OptionsWin->Button1, Qt::LeftButton);
        QVERIFY(OptionsWin->isVisible());
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].toString().endsWith("/support/supportList/47/Kestrovane-Video-Capture"));
    }

    void optionsUsableWhileTheSourcesAreAskedFor() {
        // A lister that answers only when the test lets it (or after 10 s).
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        TOptionsWin::SetAudioDeviceLister([answered] {
            answered.wait_for(std::chrono::seconds(10));
            return QStringList{"Built-in Mic", "Sine"};
        });
        RecorderOptions.AudioDeviceID = 2;
        QSignalSpy arrived(OptionsWin, &TOptionsWin::AudioDevicesArrived);
        OptionsWin->show();
        QVERIFY(QTest::qWaitForWindowExposed(OptionsWin));
        QCOMPARE(deviceTexts(), QStringList{"Default input device"});
        QCOMPARE(OptionsWin->cboAudioDevices->currentIndex(), 0);
        // Saving before the sources came keeps the stored one.
        OptionsWin->Video_Frames_List->setCurrentIndex(3);
        QTest::mouseClick(OptionsWin->ButtSave, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
        QCOMPARE(RecorderOptions.AudioDeviceID, 2);
        QCOMPARE(RecorderOptions.Video_Frames, QString("25"));
        // Shown again while the same listing is under way; when it arrives the stored source
        // is selected.
        OptionsWin->show();
        QVERIFY(QTest::qWaitForWindowExposed(OptionsWin));
        QCOMPARE(arrived.count(), 0);
        answer.set_value();
        QVERIFY(arrived.wait(10000));
        QCOMPARE(deviceTexts(),
                 (QStringList{"Default input device", "audio=Built-in Mic", "audio=Sine"}));
        QCOMPARE(OptionsWin->cboAudioDevices->currentIndex(), 2);
        QVERIFY(OptionsWin->AudioDevicesListed());
    }

    void optionsWithASoundServerThatNeverAnswers() {
        TSilentSoundServer server;
        QVERIFY(server.ok());
        TPulseServerOverride env(server.address());
        TOptionsWin::SetAudioDeviceLister(nullptr);
        RecorderOptions.AudioDeviceID = 1;
        QSignalSpy arrived(OptionsWin, &TOptionsWin::AudioDevicesArrived);
        OptionsWin->show();
        // Asking the server in place would have given up, and hung up, before show returned.
        QCOMPARE(server.hungUp(), 0);
        QVERIFY(QTest::qWaitForWindowExposed(OptionsWin));
        QCOMPARE(deviceTexts(), QStringList{"Default input device"});
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 1, 10000);
        // The dialog answers meanwhile.
        OptionsWin->Audio_Bitrate_List->setCurrentIndex(1);
        QCOMPARE(OptionsWin->Audio_Bitrate_List->currentText(), QString("96"));
        // The listing gives up at its deadline: just the default entry, nothing hangs.
        QVERIFY(arrived.wait(15000));
        QCOMPARE(deviceTexts(), QStringList{"Default input device"});
        QTRY_COMPARE_WITH_TIMEOUT(server.hungUp(), 1, 10000);
        QTest::mouseClick(OptionsWin->ButtCancel, Qt::LeftButton);
        QVERIFY(!OptionsWin->isVisible());
    }

    void optionsClosedWhileAskingEndsTheListing() {
        TSilentSoundServer server;
        QVERIFY(server.ok());
        TPulseServerOverride env(server.address());
        TOptionsWin::SetAudioDeviceLister(nullptr);
        OptionsWin->show();
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 1, 10000);
        // Deleting the dialog cancels the listing instead of waiting out its 3-s deadline.
        const auto t0 = std::chrono::steady_clock::now();
        w.reset();
        QVERIFY(std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2));
        QTRY_COMPARE_WITH_TIMEOUT(server.hungUp(), 1, 10000);
    }

    void recordingsRowsWithSizeAndTime() {
        const QString dir = QDir::tempPath() + "/kvc-ui-recordings-" +
                            QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        const QString movie = dir + "/2026-01-02-03-04-05.mp4";
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is needed to make a sample recording");
        // A 2-second MPEG-4 file like the program's own.
        QProcess p;
        p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=duration=2:size=64x48:rate=10", "-c:v", "mpeg4", movie});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QString text = dir + "/notes.mp4";
        writeFile(text, QByteArray(1536, 'x'));

        SavedRecordingsList = {
            {movie, "", "", "MP4", "2026-01-02 03:04:05"},
            {dir + "/gone.mp4", "", "", "MP4", "2026-01-02 04:00:00"},
            {text, "", "", "MP4", "2026-01-02 05:00:00"},
            {"C:\\R\\O'Neil\\a.mp4", "", "", "", ""},
        };
        SavedRecordingsWin->show();
        QVERIFY(QTest::qWaitForWindowExposed(SavedRecordingsWin));
        QTreeWidget* list = SavedRecordingsWin->RecordingsList;
        QCOMPARE(list->headerItem()->text(0), QString("File Name"));
        QCOMPARE(list->columnCount(), 5);
        const int widths[] = {120, 60, 70, 50, 100};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(list->columnWidth(c), widths[c]);
        QCOMPARE(list->topLevelItemCount(), 4);
        const auto row = [list](int r) {
            QStringList cells;
            for (int c = 0; c < 5; ++c)
                cells << list->topLevelItem(r)->text(c);
            return cells;
        };
        QCOMPARE(row(0), (QStringList{movie, FormatFileSize(QFileInfo(movie).size()), "0:0:2:0",
                                      "MP4", "2026-01-02 03:04:05"}));
        QCOMPARE(row(1), (QStringList{dir + "/gone.mp4", "", "", "MP4", "2026-01-02 04:00:00"}));
        QCOMPARE(row(2), (QStringList{text, "1.50 K", "", "MP4", "2026-01-02 05:00:00"}));
        QCOMPARE(row(3), (QStringList{"C:\\R\\O'Neil\\a.mp4", "", "", "", ""}));

        // A double click plays the row; with nothing selected nothing happens.
        list->clearSelection();
        SavedRecordingsWin->RecordingsListDblClick();
        QVERIFY(opened.isEmpty());
        const QRect r0 = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r0.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r0.center());
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(movie)});

        // The keyboard: the list has the focus; Enter plays the row it is on, also before an
        // arrow key has selected one; Down goes on to the next.
        SavedRecordingsWin->hide();
        SavedRecordingsWin->show();
        QVERIFY(QTest::qWaitForWindowExposed(SavedRecordingsWin));
        QCOMPARE(SavedRecordingsWin->focusWidget(), static_cast<QWidget*>(list));
        opened.clear();
        list->setCurrentItem(list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
        list->clearSelection();
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Enter);
        QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(movie), QUrl::fromLocalFile(text)}));
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name),
                 QString("Recordings"));

        // Refilled on every show: a recording added meanwhile is listed at the end.
        SavedRecordingsWin->hide();
        SavedRecordingsList.append({dir + "/new.mp4", "", "", "MP4", "2026-01-03 00:00:00"});
        SavedRecordingsWin->show();
        QCOMPARE(list->topLevelItemCount(), 5);
        QCOMPARE(list->topLevelItem(4)->text(0), dir + "/new.mp4");
        SavedRecordingsWin->hide();
        QDir(dir).removeRecursively();
    }

    void aboutBox() {
        for (int i = 0; i < 2; ++i) {
            AboutWin->show();
            QVERIFY(QTest::qWaitForWindowExposed(AboutWin));
            QCOMPARE(AboutWin->LabelVer->text(), QString("Version 1.01"));
            QCOMPARE(AboutWin->Label1->text(), QString("Kestrovane Video Capture"));
            QCOMPARE(AboutWin->LogoImage->pixmap().size(), QSize(64, 64));
            QCOMPARE(AboutWin->size(), QSize(280, 191));
            QTest::mouseClick(AboutWin->btnWebSite, Qt::LeftButton);
            QVERIFY(AboutWin->isVisible());
            AboutWin->close();
            QVERIFY(!AboutWin->isVisible());
        }
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].toString(QUrl::StripTrailingSlash),
                 QUrl(MakerHomePage()).toString(QUrl::StripTrailingSlash));
    }

    // A dialog first opens centred over the main window while that is shown (over the screen
    // while it is not), and where the user left it on every later show.
    void dialogsOpenOverTheMainWindowThenWhereLeft_data() {
        QTest::addColumn<int>("dialog");
        QTest::addColumn<bool>("mainShown");
        QTest::newRow("options") << 0 << true;
        QTest::newRow("recordings") << 1 << true;
        QTest::newRow("about") << 2 << true;
        QTest::newRow("about, no main window") << 2 << false;
    }
    void dialogsOpenOverTheMainWindowThenWhereLeft() {
        QFETCH(int, dialog);
        QFETCH(bool, mainShown);
        QWidget* const dialogs[] = {OptionsWin, SavedRecordingsWin, AboutWin};
        QWidget* d = dialogs[dialog];
        QRect over = QGuiApplication::primaryScreen()->availableGeometry();
        if (mainShown) {
            // Away from the screen's middle, so that the two places differ.
            w->showMain();
            w->main()->move(over.topLeft() + QPoint(40, 30));
            QTRY_COMPARE(w->main()->pos(), over.topLeft() + QPoint(40, 30));
            over = w->main()->frameGeometry();
            QVERIFY((over.center() - QGuiApplication::primaryScreen()->availableGeometry().center())
                        .manhattanLength() > 100);
        }
        if (d == OptionsWin)
            showOptions();
        else
            d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QVERIFY2((d->frameGeometry().center() - over.center()).manhattanLength() <= 2,
                 qPrintable(QString("dialog at (%1,%2), expected around (%3,%4)")
                                .arg(d->frameGeometry().center().x())
                                .arg(d->frameGeometry().center().y())
                                .arg(over.center().x())
                                .arg(over.center().y())));
        d->hide();
        const QPoint left = over.topLeft() + QPoint(70, 50);
        d->move(left);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTRY_COMPARE(d->pos(), left);
        d->hide();
    }
};

KVC_UI_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
