// The recordings dialog's rows with their size and length, the about box, and where the dialogs
// open.
#include "DialogsTestSupport.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeWidget>

class DialogsTest : public QObject, TDialogsFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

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
