// The recording session on its own, without a window, display or sound server: the fake screen
// and wave-in sources feed the capture device. Its states and reports over a recording, a
// failure that ends a recording by itself, and the recovery of a recording that a killed process
// left fragmented.
#include "SessionFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Muxer.h"
#include "RecordingSession.h"
#include "TestMedia.h"

#ifndef KVC_CHILD_RECORDER
#error "KVC_CHILD_RECORDER must name the encoder tests' executable"
#endif

namespace {

using S = TRecordingSession::TState;

std::string boxes(const QString& path) {
    std::string s;
    for (const std::string& b : TopLevelBoxes(path.toStdString()))
        s += b + " ";
    return s;
}

// Everything a session said, in order.
struct TRecorder {
    std::vector<S> states;
    std::vector<TRecordingEnd> ends;
    int progress = 0;
    int libraryLines = 0;
    QStringList log, recovery, boxTexts;
    bool recoveryDone = false;
    explicit TRecorder(TRecordingSession& s) {
        QObject::connect(&s, &TRecordingSession::StateChanged,
                         [this](S st) { states.push_back(st); });
        QObject::connect(&s, &TRecordingSession::Ended,
                         [this](const TRecordingEnd& e) { ends.push_back(e); });
        QObject::connect(&s, &TRecordingSession::Progress,
                         [this](const TRecordingProgress&) { ++progress; });
        QObject::connect(&s, &TRecordingSession::LibraryLog,
                         [this](int32_t, int, const QString&) { ++libraryLines; });
        QObject::connect(&s, &TRecordingSession::LogLine, [this](const QString& l) { log << l; });
        QObject::connect(&s, &TRecordingSession::MessageBox,
                         [this](const QString& t, bool) { boxTexts << t; });
        QObject::connect(&s, &TRecordingSession::RecoveryLine,
                         [this](const QString& l) { recovery << l; });
        QObject::connect(&s, &TRecordingSession::RecoveryDone, [this] { recoveryDone = true; });
    }
};

TEST_F(SessionFixture, ARecordingGoesThroughItsStatesAndKeepsWhatWasGrabbedBeforeTheStop) {
    TRecordingSession session;
    TRecorder r(session);
    session.Start();
    ASSERT_EQ(session.State(), S::Recording) << r.log.join('\n').toStdString();
    const QString path = session.CurrentFile();
    EXPECT_EQ(path, LastRecordingFile);
    EXPECT_TRUE(path.startsWith(AppDataFolder));
    EXPECT_EQ(SavedRecordingsList.size(), 1);
    EXPECT_TRUE(r.log.contains("***Can do convert."));
    ASSERT_TRUE(pumpUntil([&] { return r.progress >= 2; }));

    session.Pause();
    EXPECT_EQ(session.State(), S::Paused);
    EXPECT_EQ(session.PauseFlag(), 1);
    session.Resume();
    EXPECT_EQ(session.State(), S::Recording);
    EXPECT_EQ(session.PauseFlag(), 0);
    ASSERT_TRUE(pumpUntil([&] { return FakeScreenGrabs() >= 30; }));

    const int grabbed = FakeScreenGrabs();
    session.Stop();
    EXPECT_EQ(session.State(), S::Finishing);
    EXPECT_TRUE(IsRecordingBeingFinished(path));
    // No new recording until the file is finished.
    session.Start();
    EXPECT_EQ(session.State(), S::Finishing);
    EXPECT_EQ(SavedRecordingsList.size(), 1);
    EXPECT_TRUE(r.log.last().contains("still being finished"));

    ASSERT_TRUE(pumpUntil([&] { return session.State() == S::Ready; }));
    EXPECT_EQ(r.states,
              (std::vector<S>{S::Recording, S::Paused, S::Recording, S::Finishing, S::Ready}));
    ASSERT_EQ(r.ends.size(), 2u);
    EXPECT_EQ(r.ends[0].TaskIndex, 0);
    EXPECT_FALSE(r.ends[0].Failed) << r.ends[0].Message.toStdString();
    EXPECT_EQ(r.ends[1].TaskIndex, -1);
    EXPECT_GT(r.libraryLines, 0);
    EXPECT_TRUE(r.boxTexts.isEmpty());
    EXPECT_FALSE(IsRecordingBeingFinished(path));
    EXPECT_TRUE(session.CurrentFile().isEmpty());
    EXPECT_EQ(boxes(path).find("moof"), std::string::npos) << boxes(path);

    // Every picture grabbed before the stop is in the file, but two: the first two grabs share
    // the first slot (one of them goes), and the last one counted may not have reached the
    // device's queue when the stop drains it.
    const TMediaInfo m = ReadMedia(path.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    std::printf("%d grabbed before the stop, %d frames in the file\n", grabbed, m.frames);
    EXPECT_GE(m.frames, grabbed - 2);
}

TEST_F(SessionFixture, ARecordingThatFailsEndsInReadyWithTheReason) {
    FakeScreenConfig().grabs_before_failure = 20;
    TRecordingSession session;
    TRecorder r(session);
    session.Start();
    ASSERT_EQ(session.State(), S::Recording) << r.log.join('\n').toStdString();
    const QString path = session.CurrentFile();
    ASSERT_TRUE(pumpUntil([&] { return session.State() == S::Ready; }));
    EXPECT_EQ(r.states, (std::vector<S>{S::Recording, S::Finishing, S::Ready}));
    ASSERT_EQ(r.ends.size(), 2u);
    EXPECT_TRUE(r.ends[0].Failed);
    EXPECT_FALSE(r.ends[0].Message.isEmpty());
    EXPECT_FALSE(IsRecordingBeingFinished(path));
    EXPECT_TRUE(ReadMedia(path.toStdString()).ok);
}

TEST(UnfinishedFragmentedMp4, ByItsTopLevelBoxes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto box = [](const char* type, quint32 size) {
        QByteArray b(static_cast<int>(size), '\0');
        b[0] = char(size >> 24);
        b[1] = char(size >> 16);
        b[2] = char(size >> 8);
        b[3] = char(size);
        b.replace(4, 4, type);
        return b;
    };
    struct TCase {
        const char* name;
        QByteArray bytes;
        bool unfinished;
    };
    const QByteArray head = box("ftyp", 24) + box("moov", 40);
    // A box with a 64-bit size that, added to its place, would lead back to the box before it.
    QByteArray back = box("free", 16);
    back[3] = 1;
    back.replace(8, 8, QByteArray(7, char(0xff)) + char(0xf0));
    const TCase cases[] = {
        {"fragments, no index at the end", head + box("moof", 16) + box("mdat", 32), true},
        {"a torn last fragment", head + box("moof", 16) + box("mdat", 32).left(20), true},
        {"fragments and their index", head + box("moof", 16) + box("mdat", 32) + box("mfra", 16),
         false},
        {"a plain file", head + box("mdat", 32), false},
        {"no fragment yet", head, false},
        {"a size that leads back", head + box("moof", 16) + back, true},
        {"not an MP4", QByteArray("hello, world, not boxes"), false},
    };
    for (const TCase& c : cases) {
        const QString path = dir.filePath(QString(c.name) + ".mp4");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        EXPECT_EQ(IsUnfinishedFragmentedMp4(path.toStdString()), c.unfinished) << c.name;
    }
    EXPECT_FALSE(IsUnfinishedFragmentedMp4(dir.filePath("missing.mp4").toStdString()));
}

// A recording process killed in the middle leaves a fragmented file of about 3 s.
QString killedRecording(const QString& path) {
    QProcess child;
    child.start(KVC_CHILD_RECORDER, {"--child-record", path});
    if (!child.waitForStarted(30000))
        return "did not start";
    QByteArray out;
    for (;;) {
        if (child.state() == QProcess::NotRunning)
            return "ended by itself: " + QString::fromUtf8(out);
        child.waitForReadyRead(1000);
        out += child.readAllStandardOutput();
        long long frames = 0, us = 0;
        bool enough = false;
        for (const QByteArray& line : out.split('\n'))
            enough |= std::sscanf(line.constData(), "PROGRESS %lld %lld", &frames, &us) == 2 &&
                      us >= 3000000;
        if (enough)
            break;
    }
    child.kill(); // SIGKILL: no trailer, no rewrite
    child.waitForFinished(30000);
    return {};
}

TEST_F(SessionFixture, StartUpFinishesARecordingThatAKilledProcessLeftFragmented) {
    QDir().mkpath(AppDataFolder);
    const QString named = AppDataFolder + "2026-01-02-03-04-05.mp4"; // named like a recording
    const QString listed = AppDataFolder + "renamed by hand.mp4";    // in the recordings list
    const QString other = AppDataFolder + "holiday.mp4";             // neither: not ours
    ASSERT_EQ(killedRecording(named), QString());
    for (const QString& copy : {listed, other})
        ASSERT_TRUE(QFile::copy(named, copy));
    for (const QString& f : {named, listed, other})
        ASSERT_TRUE(IsUnfinishedFragmentedMp4(f.toStdString())) << boxes(f);

    TRecordingSession session;
    TRecorder r(session);
    session.RecoverInterruptedRecordings(AppDataFolder, {listed});
    // Until the recovery has looked at them, the files are not to be opened; the fragmented
    // file stays where it is until its plain copy is complete.
    EXPECT_TRUE(IsRecordingBeingFinished(named));
    EXPECT_TRUE(IsRecordingBeingFinished(listed));
    EXPECT_FALSE(IsRecordingBeingFinished(other));
    EXPECT_TRUE(QFile::exists(named));
    ASSERT_TRUE(pumpUntil([&] { return r.recoveryDone; }));

    for (const QString& f : {named, listed}) {
        EXPECT_FALSE(IsRecordingBeingFinished(f));
        EXPECT_FALSE(IsUnfinishedFragmentedMp4(f.toStdString())) << boxes(f);
        EXPECT_EQ(boxes(f).find("moof"), std::string::npos) << boxes(f);
        const TMediaInfo m = ReadMedia(f.toStdString());
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_GT(m.frames, 15);
        EXPECT_GT(m.audioEndS, 1.0);
        EXPECT_TRUE(r.recovery.contains("Finished the interrupted recording " + f))
            << r.recovery.join('\n').toStdString();
    }
    EXPECT_TRUE(IsUnfinishedFragmentedMp4(other.toStdString())) << "not ours to touch";
    EXPECT_TRUE(QDir(AppDataFolder).entryList({"*.remux"}, QDir::Files | QDir::Hidden).isEmpty())
        << "no temporary file is left";
    // A second start finds nothing more to do.
    r.recovery.clear();
    r.recoveryDone = false;
    session.RecoverInterruptedRecordings(AppDataFolder, {listed});
    ASSERT_TRUE(pumpUntil([&] { return r.recoveryDone; }));
    EXPECT_TRUE(r.recovery.isEmpty());
}

} // namespace
