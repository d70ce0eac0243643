// What the tests of the dialogs share: the program's windows as start-up makes them, a fixed
// list of sound sources and no GPU for the options dialog, Shell opens caught instead of done,
// and small file helpers.
#pragma once

#include "Shell.h"
#include "UiTestSupport.h"
#include "VideoEncoder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Each test class derives from it and calls Init and Cleanup from its init and cleanup.
struct TDialogsFixture {
    std::unique_ptr<TProgramWindows> w;
    QList<QUrl> opened;

    void Init() {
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
    void Cleanup() {
        if (OptionsWin)
            OptionsWin->hide();
        w.reset();
        TOptionsWin::SetAudioDeviceLister(nullptr);
        TOptionsWin::SetLevelMeterEnabled(true);
        SetShellOpenHandler(nullptr);
        SetRenderNodeFolder("/dev/dri");
    }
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
};
