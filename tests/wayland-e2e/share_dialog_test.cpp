// The program on a Wayland desktop whose portal asks the user before it shares the screen
// (GNOME's share dialog, answered over AT-SPI by the answerer of scripts/test-env --gnome), driven
// with the desktop's pointer as a person would: the first Record shows the dialog and the program
// stays responsive while it is open; Share starts the recording; the second recording of the run
// and the first of the next run start with no dialog (the stored permission); Cancel leaves one
// line in the log, no file, and the program ready. The log says once that the desktop has no
// global shortcuts, and the desktop's notification service is told of each saved recording.
// Desktops that share without asking skip it.
#include "../wayland/WaylandTestSupport.h"
#include "TestMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

// Ends the test function when a helper it called failed.
#define KVC_RETURN_IF_FAILED()                                                                     \
    do {                                                                                           \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

namespace {

// Where the Record image (and, while recording, Stop) sits in the main window.
const QPoint kRecordImage(1 + 41, 158 + 20);

// The program run with HOME (and so its recordings folder) at home.
class Program {
public:
    explicit Program(const QString& home) : home_(home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        QDir().mkpath(home + "/Documents");
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~Program() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    // Starts it and waits for its main window; false when it did not appear.
    bool Start() {
        proc_.start(KVC_PROGRAM, {});
        if (!proc_.waitForStarted(kWaitMs))
            return false;
        if (!WaitForWindow(proc_.processId(), "Kestrovane Video Capture"))
            return false;
        QTest::qWait(1000); // a person looks before clicking; the window settles meanwhile
        const auto main = WaitForWindow(proc_.processId(), "Kestrovane Video Capture");
        if (!main)
            return false;
        main_ = main->rect;
        return true;
    }
    qint64 Pid() const { return proc_.processId(); }
    QPoint RecordImage() const { return main_.topLeft() + kRecordImage; }
    // The info box, which only shows the rectangle: a click there does nothing.
    QPoint InertSpot() const { return main_.topLeft() + QPoint(170, 45); }
    QProcess& Process() { return proc_; }

    // The texts of its windows over AT-SPI, joined by newlines; empty when it did not answer.
    // A few tries: the accessibility bus may not yet list a window that has just appeared.
    QString Texts() const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QProcess p;
            p.start(qEnvironmentVariable("KVC_TEST_WINDOWS"), {"--texts", QString::number(Pid())});
            if (!p.waitForFinished(kWaitMs) || p.exitCode() != 0)
                continue;
            QStringList out;
            for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).array())
                out << v.toObject().value("text").toString();
            if (!out.isEmpty())
                return out.join('\n');
            QTest::qWait(500);
        }
        return {};
    }

    QString Folder() const { return home_ + "/Documents/Kestrovane/VideoCapture"; }
    QStringList Recordings() const {
        return QDir(Folder()).entryList({"*.mp4"}, QDir::Files, QDir::Name);
    }
    QString Token() const {
        return QSettings(Folder() + "/Data/options.ini", QSettings::IniFormat)
            .value("ScreenShareToken")
            .toString();
    }

private:
    QString home_;
    QProcess proc_;
    QRect main_;
};

// Calls to the desktop's notification service, seen on the session bus.
class NotifyWatch {
public:
    NotifyWatch() {
        monitor_.start("dbus-monitor",
                       {"--session", "type='method_call',interface='org.freedesktop."
                                     "Notifications',member='Notify'"});
        monitor_.waitForStarted(kWaitMs);
        QTest::qWait(500); // until it listens
    }
    ~NotifyWatch() {
        monitor_.kill();
        monitor_.waitForFinished(2000);
    }
    // How many notifications were asked for so far.
    qsizetype Count() {
        seen_ += monitor_.readAllStandardOutput();
        return seen_.count("member=Notify");
    }

private:
    QProcess monitor_;
    QByteArray seen_;
};

} // namespace

class WaylandShareDialogTest : public QObject {
    Q_OBJECT
    VirtualPointerProcess FPointer;
    std::unique_ptr<NotifyWatch> FNotifications;

    void Click(QPoint p) { QVERIFY(FPointer.ClickAt(p)); }

    // Records about three seconds from a press on Record to one on Stop: a new file, finished
    // within a few seconds of Stop, that lasts about as long.
    void RecordAWhile(Program& program, const qsizetype filesBefore) {
        Click(program.RecordImage());
        QVERIFY2(
            QTest::qWaitFor([&] { return program.Recordings().size() > filesBefore; }, kWaitMs),
            "the recording did not start");
        QTest::qWait(3000);
        StopAndCheck(program);
    }

    // Stop: the file is finished (the desktop is told of it, which the program does once the
    // file is final) and lasts about as long as the recording.
    void StopAndCheck(Program& program) {
        const qsizetype notified = FNotifications->Count();
        Click(program.RecordImage());
        QVERIFY2(QTest::qWaitFor([&] { return FNotifications->Count() > notified; }, kWaitMs),
                 "Stop did not finish the file, or the desktop was not told of it");
        const QString path = program.Folder() + "/" + program.Recordings().constLast();
        const TMediaInfo media = ReadMedia(path.toStdString());
        QVERIFY2(media.ok, media.error.c_str());
        const double seconds = media.lastVideoEndS - media.firstVideoS;
        QVERIFY2(seconds > 2.0 && seconds < 15.0, qPrintable(QString("%1 s").arg(seconds)));
    }

    // Alt+F4 as a person closes a window; a click on the window first gives it the focus, which
    // the close key needs.
    void Close(Program& program) {
        Click(program.InertSpot());
        QCOMPARE(FPointer.Send("key alt+f4"), "ok");
        QVERIFY2(program.Process().waitForFinished(kWaitMs),
                 qPrintable(WhyNotEnded(program.Pid())));
        QCOMPARE(program.Process().exitCode(), 0);
    }

    static QString Home(const char* name) {
        return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/" + name;
    }

private Q_SLOTS:
    void initTestCase() {
        if (OnKde())
            QSKIP(kKdeCannot);
        if (!ShareDialog::Exists())
            QSKIP("this desktop's portal shares the screen without asking");
        QVERIFY(FPointer.Start(KVC_VPOINTER));
        FNotifications = std::make_unique<NotifyWatch>();
    }
    void cleanup() { QVERIFY(ShareDialog::Answer("share")); }

    void shareOnceThenTheStoredPermission() {
        const qsizetype dialogs = ShareDialog::Log().size();
        {
            Program program(Home("first"));
            QVERIFY2(program.Start(), "the main window did not appear");
            // The dialog stays open a while: the program waits for it and keeps answering.
            QVERIFY(ShareDialog::Answer("none"));
            Click(program.RecordImage());
            QVERIFY2(QTest::qWaitFor([&] { return ShareDialog::Log().size() > dialogs; }, kWaitMs),
                     qPrintable("no share dialog appeared; the program says: " + program.Texts()));
            QCOMPARE(ShareDialog::Log().mid(dialogs), QList<QByteArray>{"open"});
            QTest::qWait(2000);
            const QString waiting = program.Texts();
            QVERIFY2(waiting.contains("Waiting for the desktop to share the screen"),
                     qPrintable(waiting));
            QVERIFY(program.Recordings().isEmpty());
            QVERIFY(ShareDialog::Answer("share"));
            QVERIFY2(QTest::qWaitFor([&] { return !program.Recordings().isEmpty(); }, kWaitMs),
                     "Share did not start the recording");
            QCOMPARE(ShareDialog::Log().mid(dialogs), (QList<QByteArray>{"open", "share"}));
            // GNOME 43 has no global shortcuts: said once at the start.
            QCOMPARE(program.Texts().count("Global shortcuts are not available on this desktop"),
                     1);
            QTest::qWait(3000);
            StopAndCheck(program);
            KVC_RETURN_IF_FAILED();

            // The second recording of the run asks nothing.
            RecordAWhile(program, 1);
            KVC_RETURN_IF_FAILED();
            QCOMPARE(program.Recordings().size(), 2);
            QCOMPARE(ShareDialog::Log().size(), dialogs + 2);
            // ... and not again at each recording.
            QCOMPARE(program.Texts().count("Global shortcuts are not available on this desktop"),
                     1);
            Close(program);
            KVC_RETURN_IF_FAILED();
            QVERIFY(!program.Token().isEmpty());
        }
        {
            // The next run starts its first recording with the stored permission.
            Program program(Home("first"));
            QVERIFY2(program.Start(), "the main window did not appear");
            RecordAWhile(program, 2);
            KVC_RETURN_IF_FAILED();
            QCOMPARE(program.Recordings().size(), 3);
            QCOMPARE(ShareDialog::Log().size(), dialogs + 2);
            Close(program);
            KVC_RETURN_IF_FAILED();
        }
    }

    void cancelRecordsNothing() {
        const qsizetype dialogs = ShareDialog::Log().size();
        Program program(Home("cancel"));
        QVERIFY2(program.Start(), "the main window did not appear");
        QVERIFY(ShareDialog::Answer("cancel"));
        Click(program.RecordImage());
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return program.Texts().contains("Screen sharing was cancelled"); }, kWaitMs),
            "the log does not say that the sharing was cancelled");
        QCOMPARE(ShareDialog::Log().mid(dialogs), QList<QByteArray>{"cancel"});
        const QString texts = program.Texts();
        QCOMPARE(texts.count("***"), 1);
        QVERIFY(!texts.contains("Waiting for the desktop to share the screen"));
        QVERIFY(program.Recordings().isEmpty());
        // Ready: the next press asks again, and this time Share records.
        QVERIFY(ShareDialog::Answer("share"));
        RecordAWhile(program, 0);
        KVC_RETURN_IF_FAILED();
        QCOMPARE(ShareDialog::Log().mid(dialogs), (QList<QByteArray>{"cancel", "share"}));
        Close(program);
        KVC_RETURN_IF_FAILED();
    }
};

KVC_WAYLAND_TEST_MAIN(QCoreApplication, WaylandShareDialogTest)
#include "share_dialog_test.moc"
