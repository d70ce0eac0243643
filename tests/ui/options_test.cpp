// The options dialog: what it shows, its texts and names, its selection rules, and its Save and
// Cancel with the options file.
#include "DialogsTestSupport.h"
#include "LevelBar.h"
#include "RecordingTexts.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

class OptionsTest : public QObject, TDialogsFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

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
};

KVC_UI_TEST_MAIN(OptionsTest)
#include "options_test.moc"
