// The portal session against a stand-in portal on the private session bus: what it asks the
// desktop for, how it keeps the permission token, and that every refusal or fault ends in one
// clear message instead of a recording.
#include "FakePortal.h"
#include "PortalScreenCast.h"

#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>
#include <optional>

namespace {

struct TOutcome {
    bool granted = false;
    QString why;
};

} // namespace

class PortalClientTest : public QObject {
    Q_OBJECT

    QString FStored;
    QStringList FSaved;
    std::unique_ptr<TFakePortal> FPortal;

    std::unique_ptr<TPortalScreenCast> client() {
        TPortalScreenCast::TTokenStore tokens;
        tokens.Load = [this] { return FStored; };
        tokens.Save = [this](const QString& t) {
            FStored = t;
            FSaved << t;
        };
        return std::make_unique<TPortalScreenCast>(std::move(tokens));
    }

    void startPortal() {
        FPortal = std::make_unique<TFakePortal>();
        QVERIFY2(FPortal->Registered(), "the fake portal could not take its bus name");
    }

    // Asks for access and waits for the answer (the bus is local, but the machine may be busy).
    static std::optional<TOutcome> ask(TPortalScreenCast& cast) {
        std::optional<TOutcome> outcome;
        const bool asked = cast.Request(
            [&] {
                outcome = TOutcome{true, {}};
            },
            [&](const std::string& why) {
                outcome = TOutcome{false, QString::fromStdString(why)};
            });
        if (!asked)
            return std::nullopt;
        // Neither answer comes from inside Request: the caller's state is set up first.
        if (outcome)
            return TOutcome{false, "answered from inside Request"};
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 30000))
            return TOutcome{false, "no answer within 30 s"};
        return outcome;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QFAIL("no private session bus: run under scripts/test-env");
    }
    void init() {
        FStored.clear();
        FSaved.clear();
    }
    void cleanup() { FPortal.reset(); }

    void missingPortalOrInterfaceIsNamed_data() {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QString>("named");
        QTest::newRow("no portal on the bus") << false << "org.freedesktop.portal.Desktop";
        QTest::newRow("no ScreenCast interface") << true << "org.freedesktop.portal.ScreenCast";
    }
    void missingPortalOrInterfaceIsNamed() {
        QFETCH(bool, portal);
        QFETCH(QString, named);
        if (portal) {
            startPortal();
            FPortal->Behaviour.screenCast = false;
        }
        auto cast = client();
        const auto outcome = ask(*cast);
        QVERIFY(outcome);
        QVERIFY(!outcome->granted);
        QVERIFY2(outcome->why.contains(named), qPrintable(outcome->why));
        QVERIFY(!cast->IsPending());
        QVERIFY(!cast->IsReady());
        QVERIFY(FSaved.isEmpty());
    }

    void refusalsEndTheRequest_data() {
        QTest::addColumn<uint>("create");
        QTest::addColumn<uint>("select");
        QTest::addColumn<uint>("start");
        QTest::addColumn<QString>("says");
        QTest::newRow("user cancels the share dialog") << 0u << 0u << 1u << "cancelled";
        QTest::newRow("session refused") << 2u << 0u << 0u << "CreateSession";
        QTest::newRow("monitor choice refused") << 0u << 2u << 0u << "SelectSources";
        QTest::newRow("start ends with an error") << 0u << 0u << 2u << "Start";
    }
    void refusalsEndTheRequest() {
        QFETCH(uint, create);
        QFETCH(uint, select);
        QFETCH(uint, start);
        QFETCH(QString, says);
        startPortal();
        FPortal->Behaviour.createResponse = create;
        FPortal->Behaviour.selectResponse = select;
        FPortal->Behaviour.startResponse = start;
        auto cast = client();
        const auto outcome = ask(*cast);
        QVERIFY(outcome);
        QVERIFY(!outcome->granted);
        QVERIFY2(outcome->why.contains(says), qPrintable(outcome->why));
        QVERIFY(!FPortal->Calls.contains("OpenPipeWireRemote"));
        QVERIFY(FSaved.isEmpty());
        // Nothing sticks: the next request asks the desktop again from the start.
        FPortal->Behaviour = {};
        FPortal->Behaviour.startResponse = 1;
        FPortal->Calls.clear();
        QVERIFY(ask(*cast));
        QCOMPARE(FPortal->Calls.count("CreateSession"), 1);
    }

    void asksForOneMonitorWithTheCursor_data() {
        QTest::addColumn<uint>("offered");
        QTest::addColumn<bool>("metadataWanted"); // the pointer's position is wanted
        QTest::addColumn<int>("asked");           // -1: no cursor_mode sent
        QTest::newRow("embedded offered") << 7u << false << 2;
        QTest::newRow("metadata but not embedded") << 5u << false << 4;
        QTest::newRow("hidden only") << 1u << false << 1;
        QTest::newRow("nothing offered") << 0u << false << -1;
        QTest::newRow("metadata wanted and offered") << 7u << true << 4;
        QTest::newRow("metadata wanted, only embedded offered") << 3u << true << 2;
    }
    void asksForOneMonitorWithTheCursor() {
        QFETCH(uint, offered);
        QFETCH(bool, metadataWanted);
        QFETCH(int, asked);
        startPortal();
        FPortal->Behaviour.cursorModes = offered;
        FPortal->Behaviour.startResponse = 1;
        auto cast = client();
        cast->PreferCursorMetadata = [metadataWanted] { return metadataWanted; };
        QVERIFY(ask(*cast));
        const QVariantMap& o = FPortal->SelectOptions;
        QCOMPARE(o.value("types").toUInt(), 1u);
        QCOMPARE(o.value("multiple").toBool(), false);
        QCOMPARE(o.value("persist_mode").toUInt(), 2u);
        if (asked < 0)
            QVERIFY(!o.contains("cursor_mode"));
        else
            QCOMPARE(o.value("cursor_mode").toUInt(), uint(asked));
        QCOMPARE(cast->CursorInPicture(), asked == 2);
    }

    void permissionTokenIsUsedOnceAndReplaced() {
        startPortal();
        FStored = "token-from-last-run";
        auto cast = client();
        const auto outcome = ask(*cast);
        QVERIFY(outcome);
        QCOMPARE(FPortal->SelectOptions.value("restore_token").toString(),
                 QString("token-from-last-run"));
        QCOMPARE(FSaved, QStringList{"token-after-start"});
        QVERIFY(FPortal->Calls.contains("OpenPipeWireRemote"));
        // The fake's remote speaks no PipeWire: the stream never shows a picture.
        QVERIFY(!outcome->granted);
        QVERIFY2(outcome->why.contains("screen"), qPrintable(outcome->why));
        QVERIFY(!cast->IsReady());
    }

    void olderPortalIsNotAskedToRemember() {
        startPortal();
        FPortal->Behaviour.version = 3;
        FPortal->Behaviour.startResponse = 1;
        FStored = "token-from-last-run";
        auto cast = client();
        QVERIFY(ask(*cast));
        QVERIFY(!FPortal->SelectOptions.contains("persist_mode"));
        QVERIFY(!FPortal->SelectOptions.contains("restore_token"));
    }

    void refusedTokenIsForgottenAndTheUserAskedAgain() {
        startPortal();
        FPortal->Behaviour.startResponseWithToken = 2;
        FPortal->Behaviour.startResponse = 1; // the user then cancels the dialog
        FStored = "stale-token";
        auto cast = client();
        const auto outcome = ask(*cast);
        QVERIFY(outcome);
        QCOMPARE(FPortal->Calls.count("CreateSession"), 2);
        QVERIFY(!FPortal->SelectOptions.contains("restore_token"));
        QCOMPARE(FSaved, QStringList{QString()});
        QVERIFY2(outcome->why.contains("cancelled"), qPrintable(outcome->why));
    }

    void openDialogNeverBlocksAndCanEndEitherWay_data() {
        QTest::addColumn<bool>("desktopCloses");
        QTest::newRow("user cancels later") << false;
        QTest::newRow("desktop ends the session") << true;
    }
    void openDialogNeverBlocksAndCanEndEitherWay() {
        QFETCH(bool, desktopCloses);
        startPortal();
        FPortal->Behaviour.answerStart = false;
        auto cast = client();
        std::optional<TOutcome> outcome;
        QVERIFY(cast->Request(
            [&] {
                outcome = TOutcome{true, {}};
            },
            [&](const std::string& why) {
                outcome = TOutcome{false, QString::fromStdString(why)};
            }));
        QVERIFY(QTest::qWaitFor([&] { return FPortal->Calls.contains("Start"); }, 30000));
        QVERIFY(cast->IsPending());
        // Asked again while the dialog is open: the same dialog answers both, first asked first.
        std::optional<TOutcome> joined;
        QVERIFY(cast->Request(
            [&] {
                joined = TOutcome{true, {}};
            },
            [&](const std::string& why) {
                QVERIFY(outcome.has_value());
                joined = TOutcome{false, QString::fromStdString(why)};
            }));
        QTest::qWait(200);
        QVERIFY(!outcome);
        QVERIFY(!joined);
        QCOMPARE(FPortal->Calls.count("CreateSession"), 1);
        QCOMPARE(FPortal->Calls.count("Start"), 1);
        if (desktopCloses)
            FPortal->CloseSession();
        else
            FPortal->AnswerStart(1);
        QVERIFY(QTest::qWaitFor([&] { return outcome && joined; }, 30000));
        QVERIFY(!outcome->granted);
        QVERIFY(!joined->granted);
        QCOMPARE(joined->why, outcome->why);
        QVERIFY(!cast->IsPending());
        QCOMPARE(FPortal->Calls.count("CreateSession"), 1);
    }
};

QTEST_GUILESS_MAIN(PortalClientTest)
#include "portal_client_test.moc"
