/*
 * Two helpers that change the state of the whole process are checked: one captures log messages,
 * the other swaps the home directory and its environment for temporary ones. Both act when
 * constructed and undo it when destroyed. The tests therefore note the state before, work in an
 * inner scope and compare again after it.
 */
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

#include <thread>

using namespace ostrel::test;

class TestLogAndHomeHarness : public QObject
{
    Q_OBJECT
private slots:
    void program_log_is_captured_unquoted_from_any_thread()
    {
        // At level 0 the program's log is silent, so the lines captured below show that LogCapture
        // raised the level itself.
        QCOMPARE(Http_singleton::instance()->get_debug_level(), 0);
        {
            LogCapture logs;
            log("[ERROR] Harness :: run :: said \"hi\" to 127.0.0.1");
            std::thread worker([] { log(QStringLiteral("[INFO] Harness :: worker :: été")); });
            worker.join();
            QVERIFY(logs.waitFor("worker :: été", 2000));
            QVERIFY(logs.lines().contains("[ERROR] Harness :: run :: said \"hi\" to 127.0.0.1"));
            // The raw message keeps the quotes that surround the logged string, whereas lines()
            // gives the text as it was passed to log().
            QVERIFY(logs.rawMessages().first().startsWith('"'));
            QCOMPARE(logs.count("Harness ::"), 2);
            {
                LogCapture inner(true, false);
                qWarning("nested %d", 7);
                // The inner capture does not swallow the message: the outer one still has it after
                // the inner one is gone.
                QVERIFY(inner.contains("nested 7"));
            }
            QVERIFY(logs.contains("nested 7"));
            logs.clear();
            QVERIFY(!logs.contains("nested"));
            QVERIFY(!logs.waitFor("never said", 50));
        }
        // Back to the level it had: the program's log is silent again.
        QCOMPARE(Http_singleton::instance()->get_debug_level(), 0);
        // With false the level stays as it was, so log() writes nothing for this capture to see.
        LogCapture quiet(false);
        log("not written");
        QVERIFY(!quiet.contains("not written"));
    }

    void temporary_home_replaces_and_restores_the_environment()
    {
        const QString homeBefore = QDir::homePath();
        const QString cwdBefore = QDir::currentPath();
        const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
        // Kept apart from the value, because an unset variable and an empty one compare equal as
        // byte arrays.
        const bool configWasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        // Copied out of the scope, as the path is needed after home is gone to see that its
        // directory was removed.
        QString root;
        {
            TempHome home;
            QVERIFY(home.isValid());
            root = home.root();
            QCOMPARE(QDir::homePath(), home.home());
            // The current path comes back with symbolic links resolved, so the expected one is
            // made canonical before comparing.
            QCOMPARE(QDir::currentPath(), QFileInfo(home.workDir()).canonicalFilePath());
            QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), home.configHome());
            QVERIFY(home.external("a.xml").endsWith("/work/external/a.xml"));
            QVERIFY(QFileInfo(home.external()).isDir());
            QVERIFY(home.dataFolder().endsWith("/home/.DUZivera"));
            QVERIFY(QFileInfo(home.runtimeDir()).isDir());
        }
        QCOMPARE(QDir::homePath(), homeBefore);
        QCOMPARE(QDir::currentPath(), cwdBefore);
        QCOMPARE(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), configWasSet);
        QCOMPARE(qgetenv("XDG_CONFIG_HOME"), configBefore);
        QVERIFY(!QFileInfo::exists(root));
    }
};

OSTREL_TEST(TestLogAndHomeHarness)
#include "tst_log_and_home.moc"
