// The tray icon as the desktop sees it, against a stand-in tray host on the private session bus:
// the item registers, its tooltip and picture follow the recording, its menu drives the main
// window's handlers, and a click on it shows the window. Run with --no-tray-host, the program
// finds no tray and records as before. (Qt looks for a host once per process, so the two cases
// run as two processes.)
#include "../ui/UiTestSupport.h"
#include "DesktopIntegration.h"
#include "FakeTrayHost.h"
#include "Shell.h"
#include "TrayIcon.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <cstring>
#include <memory>

namespace {

const char* const kProbe = "kvc-tray-probe";

// A property of the tray item, asked over the bus as a tray host asks it; invalid on no answer.
QVariant itemProperty(const QString& service, const QString& name) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kProbe);
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << name;
    // Asked without blocking: the item answers from this thread.
    QDBusPendingCall call = bus.asyncCall(get, 10000);
    if (!QTest::qWaitFor([&] { return call.isFinished(); }, 15000) || call.isError()) {
        qWarning() << "no" << name << "from the tray item:" << call.error().message();
        return {};
    }
    return call.reply().arguments().value(0).value<QDBusVariant>().variant();
}

// A list of pixmaps, each (width, height, ARGB bytes): all their bytes as one block.
QByteArray readPixmaps(const QDBusArgument& arg) {
    QByteArray all;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        all += bytes;
    }
    arg.endArray();
    return all;
}

// ToolTip is (icon name, pixmaps, title, text); the title and text as lines.
QString itemToolTip(const QString& service) {
    const QVariant v = itemProperty(service, "ToolTip");
    if (!v.canConvert<QDBusArgument>())
        return "(no tooltip)";
    const QDBusArgument arg = v.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return text.isEmpty() ? title : title + "\n" + text;
}

// IconPixmap's pixmaps as one block.
QByteArray itemPixels(const QString& service) {
    const QVariant v = itemProperty(service, "IconPixmap");
    if (!v.canConvert<QDBusArgument>()) {
        qWarning() << "IconPixmap is" << v;
        return {};
    }
    return readPixmaps(v.value<QDBusArgument>());
}

QStringList menuTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

using S = TRecordingSession::TState;

bool waitForState(TfrmRururiVevaDedizir* m, S state, int ms = 20000) {
    return QTest::qWaitFor([&] { return m->Session->State() == state; }, ms);
}

// The start-up order of the program; the hotkeys stay off, the desktop gets no open requests.
struct TTrayFixture {
    TProgramWindows windows;
    QList<QUrl> opened;
    TTrayFixture() {
        RecorderOptions.HotkeyRecord.clear();
        RecorderOptions.HotkeyPause.clear();
        SetShellOpenHandler([this](const QUrl& u) {
            opened << u;
            return true;
        });
        windows.showMain();
        ConnectDesktopIntegration(windows.main());
    }
    ~TTrayFixture() { SetShellOpenHandler(nullptr); }
    TfrmRururiVevaDedizir* main() const { return windows.main(); }
    TTrayIcon* tray() const { return main()->findChild<TTrayIcon*>(); }
};

} // namespace

class TrayTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TFakeTrayHost> FHost;
    std::unique_ptr<TTrayFixture> F;

    // The service of this test's item, empty when it did not register. The host keeps every item
    // that ever registered; each test waits for its own item's registration in init(), so that
    // an item whose registration comes late (a busy machine) is not taken for the next test's.
    QString FService;

    QString waitForNewItem(qsizetype itemsBefore) {
        QString service;
        (void)QTest::qWaitFor(
            [&] {
                const QStringList items = FHost->Items();
                service = items.size() > itemsBefore ? items.last() : QString();
                return !service.isEmpty();
            },
            10000);
        return service;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/test-env");
        // Before the first look for a tray: Qt remembers the answer.
        FHost = std::make_unique<TFakeTrayHost>();
        QVERIFY(FHost->Registered());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(kProbe);
        FHost.reset();
    }
    void init() {
        const qsizetype itemsBefore = FHost->Items().size();
        F = std::make_unique<TTrayFixture>();
        FService = waitForNewItem(itemsBefore);
    }
    void cleanup() {
        if (F && F->main()->Session->State() != S::Ready) {
            F->main()->btnStopClick();
            waitForState(F->main(), S::Ready, 60000);
        }
        F.reset();
    }

    void iconRegistersWithTheHostAndOffersTheMenu() {
        TTrayIcon* tray = F->tray();
        QVERIFY(tray);
        QVERIFY(tray->Icon->isVisible());
        const QString service = FService;
        QVERIFY2(!service.isEmpty(), "no item registered with the tray host");
        QCOMPARE(itemToolTip(service), QString("Kestrovane Video Capture\nReady"));
        QCOMPARE(menuTexts(tray->Icon->contextMenu()),
                 (QStringList{"Record", "Pause", "Save replay", "Mark area", "Open folder",
                              "Show window", "Trim last recording…", "Quit"}));
        QVERIFY(!tray->PauseResume->isEnabled());
        QVERIFY2(!tray->SaveReplay->isEnabled(), "the replay is off");
        QVERIFY(!tray->TrimLast->isEnabled()); // nothing recorded in this run yet
        QCOMPARE(tray->Look(), TTrayIcon::TLook::Ready);
    }

    void theThreeLooksAreDistinctPictures() {
        const auto image = [](TTrayIcon::TLook look) {
            return TTrayIcon::LookIcon(look).pixmap(22).toImage();
        };
        const QImage ready = image(TTrayIcon::TLook::Ready);
        const QImage recording = image(TTrayIcon::TLook::Recording);
        const QImage paused = image(TTrayIcon::TLook::Paused);
        QVERIFY(!ready.isNull());
        QVERIFY(ready != recording);
        QVERIFY(ready != paused);
        QVERIFY(recording != paused);
    }

    // Record, Pause, Resume and Stop from the menu, with the tooltip and picture the host shows.
    void menuRecordsPausesResumesAndStops() {
        TfrmRururiVevaDedizir* m = F->main();
        TTrayIcon* tray = F->tray();
        QVERIFY(tray);
        const QString service = FService;
        QVERIFY(!service.isEmpty());
        const QByteArray readyPixels = itemPixels(service);
        QVERIFY(!readyPixels.isEmpty());

        tray->RecordStop->trigger();
        QVERIFY(waitForState(m, S::Recording));
        QCOMPARE(tray->Look(), TTrayIcon::TLook::Recording);
        QCOMPARE(tray->RecordStop->text(), QString("Stop"));
        QCOMPARE(tray->PauseResume->text(), QString("Pause"));
        QVERIFY(!tray->TrimLast->isEnabled()); // not while its file is being written
        QVERIFY(tray->PauseResume->isEnabled());
        // The tooltip carries the progress once the encoder reports some.
        QVERIFY(QTest::qWaitFor([&] { return !tray->Icon->toolTip().contains("Time: 0:0:0:0 "); },
                                20000));
        QString tip = itemToolTip(service);
        QVERIFY2(tip.startsWith("Kestrovane Video Capture\nRecording\nTime: "), qPrintable(tip));
        QVERIFY2(tip.contains("   Size: "), qPrintable(tip));
        QVERIFY(itemPixels(service) != readyPixels);

        tray->PauseResume->trigger();
        QVERIFY(waitForState(m, S::Paused));
        QCOMPARE(tray->Look(), TTrayIcon::TLook::Paused);
        QCOMPARE(tray->PauseResume->text(), QString("Resume"));
        tip = itemToolTip(service);
        QVERIFY2(tip.startsWith("Kestrovane Video Capture\nPaused\nTime: "), qPrintable(tip));

        tray->PauseResume->trigger();
        QVERIFY(waitForState(m, S::Recording));
        QCOMPARE(tray->Look(), TTrayIcon::TLook::Recording);

        const QString file = m->Session->CurrentFile();
        tray->RecordStop->trigger();
        QVERIFY(waitForState(m, S::Ready, 60000));
        QCOMPARE(tray->Look(), TTrayIcon::TLook::Ready);
        QCOMPARE(tray->RecordStop->text(), QString("Record"));
        QVERIFY(!tray->PauseResume->isEnabled());
        QCOMPARE(itemToolTip(service), QString("Kestrovane Video Capture\nReady"));
        QVERIFY(!file.isEmpty());
        QCOMPARE(LastRecordingFile, file);
        QVERIFY(QFileInfo(file).size() > 0);
        QVERIFY(QTest::qWaitFor([&] { return tray->TrimLast->isEnabled(); }, 20000));
    }

    void menuEntriesCallTheWindowsHandlers() {
        TfrmRururiVevaDedizir* m = F->main();
        TTrayIcon* tray = F->tray();
        QVERIFY(tray);

        tray->OpenFolder->trigger();
        QCOMPARE(F->opened, QList<QUrl>{QUrl::fromLocalFile(AppDataFolder)});

        tray->MarkArea->trigger();
        QVERIFY(MarkWindowShown);
        QVERIFY(MarkVideoWindow->isVisible());
        tray->MarkArea->trigger();
        QVERIFY(!MarkWindowShown);

        m->hide();
        tray->ShowWindow->trigger();
        QVERIFY(QTest::qWaitFor([&] { return m->isVisible(); }, 5000));
    }

    // A click on the icon, as the host passes it on (Activate), shows the hidden window.
    void activatingTheItemShowsTheWindow() {
        TfrmRururiVevaDedizir* m = F->main();
        const QString service = FService;
        QVERIFY(!service.isEmpty());
        m->hide();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kProbe);
        QDBusMessage activate = QDBusMessage::createMethodCall(
            service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
        activate << 10 << 10;
        QDBusPendingCall call = bus.asyncCall(activate, 10000);
        QVERIFY(QTest::qWaitFor([&] { return call.isFinished(); }, 15000));
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        QVERIFY(QTest::qWaitFor([&] { return m->isVisible(); }, 10000));
    }

    // Quit closes the window the way its Close does: the close query runs, the icon goes.
    void quitClosesTheWindowThroughItsCloseQuery() {
        TfrmRururiVevaDedizir* m = F->main();
        TTrayIcon* tray = F->tray();
        QVERIFY(tray);
        QStringList steps;
        m->OnCloseQueryStep = [&](const char* s) { steps << s; };
        tray->Quit->trigger();
        QVERIFY(!m->isVisible());
        QCOMPARE(steps.size(), 5);
        QVERIFY(!tray->Icon->isVisible());
        m->OnCloseQueryStep = nullptr;
    }
};

class NoTrayHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutAHostThereIsNoIconAndRecordingWorks() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        TTrayFixture f;
        QVERIFY(!f.tray());
        TfrmRururiVevaDedizir* m = f.main();
        m->ReadyRecordImageClick();
        QVERIFY(waitForState(m, S::Recording));
        QVERIFY(QTest::qWaitFor([&] { return m->TimeLabel->text().contains("Size:"); }, 20000));
        const QString file = m->Session->CurrentFile();
        m->ReadyRecordImageClick();
        QVERIFY(waitForState(m, S::Ready, 60000));
        QVERIFY(QFileInfo(file).size() > 0);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display; run under scripts/test-env");
        return kSkipReturnCode;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // --no-tray-host: the case of a desktop without a tray.
    bool noHost = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-tray-host") == 0)
            noHost = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(n, args.data());
    if (noHost) {
        NoTrayHostTest test;
        return QTest::qExec(&test, n, args.data());
    }
    TrayTest test;
    return QTest::qExec(&test, n, args.data());
}

#include "tray_test.moc"
