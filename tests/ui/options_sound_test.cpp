// The options dialog's sound part: the desktop sound choice, the level bars on the test's sound
// server and on one that never answers, and the list of sound sources, which is asked for
// without holding up the dialog.
#include "../support/SilentSoundServer.h"
#include "DialogsTestSupport.h"
#include "LevelBar.h"

#include <QCheckBox>
#include <QPushButton>

#include <chrono>
#include <future>

class OptionsSoundTest : public QObject, TDialogsFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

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
};

KVC_UI_TEST_MAIN(OptionsSoundTest)
#include "options_sound_test.moc"
