// Global shortcuts on a Wayland session against a stand-in portal on the private session bus: what
// the desktop is asked to bind, that its presses come out as the hotkey indexes, that the session
// is closed again, and that a desktop without shortcuts, or one that refuses them, costs one line
// in the log and nothing else.
#include "FakePortal.h"
#include "PortalShortcuts.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

class PortalShortcutsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakePortal> FPortal;

    void startPortal(bool globalShortcuts) {
        FPortal = std::make_unique<TFakePortal>();
        QVERIFY2(FPortal->Registered(), "the fake portal could not take its bus name");
        FPortal->Behaviour.globalShortcuts = globalShortcuts;
    }

    // Grabs the keys and waits until the desktop has answered BindShortcuts.
    static bool bindAndWait(TPortalShortcuts& shortcuts, const QStringList& keys,
                            const TFakePortal& portal) {
        shortcuts.Grab(keys);
        return QTest::qWaitFor(
            [&] { return portal.Calls.contains("BindShortcuts") && !shortcuts.Bound().isEmpty(); },
            30000);
    }

private Q_SLOTS:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QFAIL("no private session bus: run under scripts/test-env");
    }
    void cleanup() { FPortal.reset(); }

    void triggerInTheDesktopsSyntax_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("trigger"); // empty: not a key
        QTest::newRow("default record key") << "Ctrl+Alt+R"
                                            << "CTRL+ALT+r";
        QTest::newRow("default pause key") << "Ctrl+Alt+P"
                                           << "CTRL+ALT+p";
        QTest::newRow("lower-case letter and spaces") << " ctrl + alt + r "
                                                      << "CTRL+ALT+r";
        QTest::newRow("modifiers in any order") << "Alt+Shift+Ctrl+X"
                                                << "CTRL+ALT+SHIFT+x";
        QTest::newRow("digit") << "Ctrl+Alt+5"
                               << "CTRL+ALT+5";
        QTest::newRow("function key alone") << "F9"
                                            << "F9";
        QTest::newRow("function key with shift") << "Shift+F12"
                                                 << "SHIFT+F12";
        QTest::newRow("super") << "Super+Print"
                               << "LOGO+Print";
        QTest::newRow("meta is super") << "Meta+space"
                                       << "LOGO+space";
        QTest::newRow("no key after the modifiers") << "Ctrl+Alt+"
                                                    << "";
        QTest::newRow("two keys") << "Ctrl+R+P"
                                  << "";
        QTest::newRow("unknown key name") << "Ctrl+Alt+Nokey"
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void triggerInTheDesktopsSyntax() {
        QFETCH(QString, key);
        QFETCH(QString, trigger);
        QCOMPARE(TPortalShortcuts::PortalTrigger(key), trigger);
    }

    void asksForTheStoredKeys_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("triggers"); // empty entry: no preferred_trigger sent
        QTest::addColumn<int>("messages");
        QTest::newRow("both keys")
            << QStringList{"Ctrl+Alt+R", "Ctrl+Alt+P"} << QStringList{"record", "pause"}
            << QStringList{"CTRL+ALT+r", "CTRL+ALT+p"} << 0;
        QTest::newRow("with the replay's key")
            << QStringList{"Ctrl+Alt+R", "Ctrl+Alt+P", "Ctrl+Alt+S"}
            << QStringList{"record", "pause", "save-replay"}
            << QStringList{"CTRL+ALT+r", "CTRL+ALT+p", "CTRL+ALT+s"} << 0;
        QTest::newRow("pause turned off")
            << QStringList{"Super+F9", ""} << QStringList{"record"} << QStringList{"LOGO+F9"} << 0;
        QTest::newRow("a key that is not one is left to the desktop")
            << QStringList{"Ctrl+Alt+R", "Ctrl+Nokey"} << QStringList{"record", "pause"}
            << QStringList{"CTRL+ALT+r", ""} << 1;
    }
    void asksForTheStoredKeys() {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, triggers);
        QFETCH(int, messages);
        startPortal(true);
        TPortalShortcuts shortcuts;
        QSignalSpy log(&shortcuts, &TPortalShortcuts::Message);
        QVERIFY(bindAndWait(shortcuts, keys, *FPortal));
        QCOMPARE(FPortal->Calls, (QStringList{"Get", "CreateSession", "BindShortcuts"}));
        QCOMPARE(FPortal->BindSession, FPortal->ShortcutsSessionPath);
        QCOMPARE(shortcuts.SessionPath(), FPortal->ShortcutsSessionPath);
        const QMap<QString, QString> descriptions{{"record", "Start or stop recording"},
                                                  {"pause", "Pause or resume recording"},
                                                  {"save-replay", "Save the replay"}};
        QCOMPARE(FPortal->BoundShortcuts.size(), ids.size());
        for (int i = 0; i < ids.size(); ++i) {
            const TFakePortal::TShortcut& s = FPortal->BoundShortcuts[i];
            QCOMPARE(s.Id, ids[i]);
            QCOMPARE(s.Props.value("description").toString(), descriptions.value(ids[i]));
            QCOMPARE(s.Props.contains("preferred_trigger"), !triggers[i].isEmpty());
            QCOMPARE(s.Props.value("preferred_trigger").toString(), triggers[i]);
        }
        QCOMPARE(shortcuts.Bound(), ids);
        QCOMPARE(log.size(), messages);
        if (messages)
            QVERIFY2(log.first().first().toString().contains("Ctrl+Nokey"),
                     qPrintable(log.first().first().toString()));
    }

    void pressesBecomeIndexesAndTheSessionIsClosed() {
        startPortal(true);
        auto shortcuts = std::make_unique<TPortalShortcuts>();
        QSignalSpy activated(shortcuts.get(), &TPortalShortcuts::Activated);
        QVERIFY(bindAndWait(*shortcuts, {"Ctrl+Alt+R", "Ctrl+Alt+P"}, *FPortal));
        // Another session's press, and a shortcut this program never asked for, do nothing.
        FPortal->ActivateShortcut("record", FPortal->ShortcutsSessionPath + "x");
        FPortal->ActivateShortcut("screenshot");
        FPortal->ActivateShortcut("pause");
        FPortal->ActivateShortcut("record");
        // The signals come in the order sent: once the last is in, the others have been seen.
        QVERIFY(QTest::qWaitFor([&] { return activated.size() >= 2; }, 30000));
        QCOMPARE(activated.size(), 2);
        QCOMPARE(activated[0].first().toInt(), 1);
        QCOMPARE(activated[1].first().toInt(), 0);

        const QString session = shortcuts->SessionPath();
        shortcuts.reset();
        QVERIFY(QTest::qWaitFor([&] { return FPortal->ClosedSessions.contains(session); }, 30000));
    }

    void noShortcutsOrRefusedOnesCostOneLine_data() {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("interface");
        QTest::addColumn<uint>("create");
        QTest::addColumn<uint>("bind");
        QTest::addColumn<bool>("bindNothing");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QStringList>("calls");
        const QString missing = "Global shortcuts are not available on this desktop";
        const QStringList bound{"Get", "CreateSession", "BindShortcuts"};
        QTest::newRow("no portal on the bus")
            << false << false << 0u << 0u << false << missing << QStringList{};
        QTest::newRow("no GlobalShortcuts interface")
            << true << false << 0u << 0u << false << missing << QStringList{"Get"};
        QTest::newRow("session refused")
            << true << true << 2u << 0u << false << "refused global shortcuts (response 2)"
            << QStringList{"Get", "CreateSession"};
        QTest::newRow("user cancels the bind dialog")
            << true << true << 0u << 1u << false << "did not bind the global shortcuts (response 1)"
            << bound;
        QTest::newRow("bind ends with an error")
            << true << true << 0u << 2u << false << "did not bind the global shortcuts (response 2)"
            << bound;
        QTest::newRow("desktop binds nothing")
            << true << true << 0u << 0u << true << "bound no global shortcuts" << bound;
    }
    void noShortcutsOrRefusedOnesCostOneLine() {
        QFETCH(bool, portal);
        QFETCH(bool, interface);
        QFETCH(uint, create);
        QFETCH(uint, bind);
        QFETCH(bool, bindNothing);
        QFETCH(QString, says);
        QFETCH(QStringList, calls);
        if (portal) {
            startPortal(interface);
            FPortal->Behaviour.shortcutsCreateResponse = create;
            FPortal->Behaviour.bindResponse = bind;
            FPortal->Behaviour.bindNothing = bindNothing;
        }
        auto shortcuts = std::make_unique<TPortalShortcuts>();
        QSignalSpy log(shortcuts.get(), &TPortalShortcuts::Message);
        QSignalSpy activated(shortcuts.get(), &TPortalShortcuts::Activated);
        shortcuts->Grab({"Ctrl+Alt+R", "Ctrl+Alt+P"});
        QVERIFY(log.isEmpty()); // the outcome never comes from inside Grab
        QVERIFY(QTest::qWaitFor([&] { return !log.isEmpty(); }, 30000));
        QVERIFY2(log.first().first().toString().contains(says),
                 qPrintable(log.first().first().toString()));
        if (says == "Global shortcuts are not available on this desktop")
            QCOMPARE(log.first().first().toString(), says);
        // A press the desktop sends anyway, and a later Grab, change nothing.
        if (portal && !FPortal->ShortcutsSessionPath.isEmpty())
            FPortal->ActivateShortcut("record");
        shortcuts->Grab({"Ctrl+Alt+R", "Ctrl+Alt+P"});
        QTest::qWait(300);
        QCOMPARE(log.size(), 1);
        QCOMPARE(activated.size(), 0);
        QVERIFY(shortcuts->Bound().isEmpty());
        if (!portal)
            return;
        // Whatever the desktop opened is closed again; nothing else is asked.
        const QString opened = FPortal->ShortcutsSessionPath;
        shortcuts.reset();
        if (!opened.isEmpty())
            QVERIFY(
                QTest::qWaitFor([&] { return FPortal->ClosedSessions.contains(opened); }, 30000));
        QTest::qWait(100);
        FPortal->Calls.removeAll("Close");
        QCOMPARE(FPortal->Calls, calls);
    }
};

QTEST_GUILESS_MAIN(PortalShortcutsTest)
#include "portal_shortcuts_test.moc"
