/*
 * Starts the real program in throwaway home directories and judges it from the outside, through
 * its log, its standard error, the permissions of its files and whether a port answers. Whatever
 * settings, deployment or older files a test needs are written before it constructs
 * RunningProgram, because they are read during the start. The test then waits for the log line
 * that announces the window and searches the log for texts that must or must not be there. One
 * table of rows covers most options; the tests after it need an environment, file modes or a port
 * of their own.
 */
#include "app/Encrypt.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/RunningProgram.h"

#include <QDir>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The start-up sequence seen from outside: the real program, its arguments,
// its settings file, and what its log says once the first window is up.
class TestStartupProcess : public QObject
{
    Q_OBJECT
private slots:
    // Rows for the function of the same name without _data, which fetches the columns by name. The
    // texts in present and absent are plain, case-sensitive pieces looked for in the whole log, so
    // a row may give part of a line, and an absent piece is refused wherever it turns up.
    void start_up_follows_options_and_settings_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("renderSetting");
        QTest::addColumn<bool>("settingUnderExternalPath");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QByteArray>("deployment"); // plain kwconfiguration.bin content, enciphered by the test
        QTest::addColumn<bool>("loopbackStore");     // the store address points at a loopback TLS store

        // Each row passes this option or a --kiosk= one, except the row with the loopback store.
        // That keeps the table from depending on an outside update store.
        const QString noUpdate = QStringLiteral("--disable_autoupdate");
        QTest::newRow("software renderer set before the application exists")
            << QStringList{noUpdate} << "Software" << false
            << QStringList{"[INFO] MAIN :: renderer :: Software"} << QStringList{"Auto Update"} << QByteArray() << false;
        QTest::newRow("no setting without a display server paints in software")
            << QStringList{noUpdate} << "" << false << QStringList{"[INFO] MAIN :: renderer :: Software"}
            << QStringList{} << QByteArray() << false;
        QTest::newRow("opengl in any case")
            << QStringList{noUpdate} << "oPenGL" << false << QStringList{"[INFO] MAIN :: renderer :: OpenGL"}
            << QStringList{} << QByteArray() << false;
        QTest::newRow("settings file under --external_path=")
            << QStringList{noUpdate} << "Software" << true << QStringList{"[INFO] MAIN :: renderer :: Software"}
            << QStringList{} << QByteArray() << false;
        // The SSL message is matched only up to its prefix, so the reason that follows is not
        // pinned. Having "Auto Update" among the present texts also matters: it is what gives this
        // row the long wait for the failed check.
        QTest::newRow("update check runs unless disabled")
            << QStringList{} << "" << false
            << QStringList{"new window :: show maximized", "[WARN] Auto Update :: check failed :: Erreur SSL: ",
                           "[WARN] Auto Update :: failed to get update"}
            << QStringList{} << QByteArray() << true;
        QTest::newRow("kiosk never checks for updates")
            << QStringList{"--kiosk="} << "" << false
            << QStringList{"[INFO] Application :: new window :: kiosk mode",
                           "[INFO] Application :: new window :: show fullscreen"}
            << QStringList{"Auto Update", "check connect"} << QByteArray() << false;
        QTest::newRow("kiosk minimum size")
            << QStringList{"--kiosk=", "--size=1280x720"} << "" << false
            << QStringList{"[INFO] Application :: new window :: set minimum size 1280x720"} << QStringList{} << QByteArray() << false;
        // A size without its height is dropped as a whole: no minimum size is set, not even the
        // width of 1280, and the window still goes full screen.
        QTest::newRow("kiosk size without height")
            << QStringList{"--kiosk=", "--size=1280x"} << "" << false
            << QStringList{"[INFO] Application :: new window :: show fullscreen"} << QStringList{"set minimum size"} << QByteArray() << false;
        QTest::newRow("remote debugging on loopback with a warning")
            << QStringList{noUpdate, "--remote-debug-port=9339"} << "" << false
            << QStringList{"[INFO] MAIN :: remote debugging enabled on 127.0.0.1:9339", "[WARN] MAIN :: remote debugging"}
            << QStringList{} << QByteArray() << false;
        // 65536 is one above the highest TCP port, and cut to 16 bits it would become 0, so the
        // range must be checked before the value is narrowed.
        QTest::newRow("bad remote debugging port")
            << QStringList{noUpdate, "--remote-debug-port=65536"} << "" << false
            << QStringList{"[WARN] Application :: parameters :: invalid --remote-debug-port value, remote debugging disabled"}
            << QStringList{"remote debugging enabled"} << QByteArray() << false;
        QTest::newRow("version goes on")
            << QStringList{noUpdate, "--version"} << "" << false
            << QStringList{"{Debug} \"OSTREL DEDIZA 3.4.6_22DID\"", "new window :: show maximized"} << QStringList{} << QByteArray() << false;
        // Quotes and line feeds stay escaped inside the quoted text: one line per message.
        QTest::newRow("quote and line feed stay on one line")
            << QStringList{noUpdate, "--url=https://127.0.0.5/a\"b\nc"} << "" << false
            << QStringList{"{Debug} \"[INFO] Application :: parameters :: connect url :: https://127.0.0.5/a\\\"b\\nc\"\n"}
            << QStringList{} << QByteArray() << false;
        // The connection check logs scheme, host and port without path or query, and fills in 443
        // for an https address that names no port. The key is searched for in the whole log, so no
        // other line may leak it either.
        QTest::newRow("start url checked, its key never logged")
            << QStringList{noUpdate, "--url=https://127.0.0.5/importation?key=abc123"} << "" << false
            << QStringList{"[INFO] Application :: parameters :: connect url :: https://127.0.0.5/importation?key=***",
                           "[INFO] Application :: check connect :: url :: https://127.0.0.5:443"}
            << QStringList{"abc123"} << QByteArray() << false;
        // %79 is the letter y, so ke%79 names the same parameter as key. Masking that looked for
        // the literal text "key=" would let abc123 through. The name is still logged as it was
        // written; the value alone is replaced.
        QTest::newRow("start url key under a percent-encoded name never logged")
            << QStringList{noUpdate, "--url=https://127.0.0.5/importation?ke%79=abc123"} << "" << false
            << QStringList{"[INFO] Application :: parameters :: connect url :: https://127.0.0.5/importation?ke%79=***"}
            << QStringList{"abc123"} << QByteArray() << false;
        const QByteArray twoServers = R"({"kwserverlist":[{"name":"a","address":"127.0.0.5","port":"443"},)"
                                      R"({"name":"b","address":"127.0.0.6","port":"8443"}]})";
        QTest::newRow("deployment's first server replaces --url=")
            << QStringList{noUpdate, "--url=https://127.0.0.9/x"} << "" << false
            << QStringList{"[INFO] Application :: check connect :: url :: https://127.0.0.5:443"}
            << QStringList{"check connect :: url :: https://127.0.0.9", "check connect :: url :: https://127.0.0.6"}
            << twoServers << false;
        QTest::newRow("deployment's first server replaces --kiosk=")
            << QStringList{"--kiosk=https://127.0.0.9/x"} << "" << false
            << QStringList{"[INFO] Application :: check connect :: url :: https://127.0.0.5:443"}
            << QStringList{"check connect :: url :: https://127.0.0.9"} << twoServers << false;
        // An empty port makes the first entry unusable, and the address from --url= is then the
        // one checked. The second entry is complete, but the row still expects the option's
        // address: the program does not move on to the next server in the list.
        QTest::newRow("first server without a port keeps --url=")
            << QStringList{noUpdate, "--url=https://127.0.0.9/x"} << "" << false
            << QStringList{"[INFO] Application :: check connect :: url :: https://127.0.0.9:443"}
            << QStringList{"check connect :: url :: https://127.0.0.5"}
            << QByteArray(R"({"kwserverlist":[{"name":"a","address":"127.0.0.5","port":""},)"
                          R"({"name":"b","address":"127.0.0.6","port":"8443"}]})") << false;
    }

    void start_up_follows_options_and_settings()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, renderSetting);
        QFETCH(bool, settingUnderExternalPath);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QByteArray, deployment);
        QFETCH(bool, loopbackStore);

        QTemporaryDir home;
        QTemporaryDir elsewhere;
        // The trailing slash is needed because "external" is appended to base as it stands: /tmp/a
        // would otherwise give /tmp/aexternal. The same text is handed over as the
        // --external_path= value.
        const QString base = settingUnderExternalPath ? elsewhere.path() + QLatin1Char('/') : home.path() + QLatin1Char('/');
        if (settingUnderExternalPath)
            args << QStringLiteral("--external_path=") + base;
        if (!renderSetting.isEmpty()) {
            QDir().mkpath(base + QStringLiteral("external"));
            // QSettings writes its pending changes at the latest when it is destroyed. Ending its
            // life with this block puts the file on disk before the program starts; an object
            // still alive at the launch might not have saved anything yet.
            QSettings ini(base + QStringLiteral("external/config.conf"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("hardware_decode/hardware_decoder"), renderSetting);
        }

        // The program does not trust the test authority: it reaches the
        // loopback store, refuses its certificate and starts all the same.
        ostrel::test::TestHttpServer store;
        // The call to listen names no port, so the store's address is asked for only once it is
        // listening, and then stored as the update address.
        if (loopbackStore) {
            const auto &certificate = ostrel::test::TestCertificates::instance().server();
            QVERIFY(store.listen(QHostAddress::LocalHost, certificate.chainPath, certificate.keyPath));
            QDir().mkpath(base + QStringLiteral("external"));
            QSettings ini(base + QStringLiteral("external/config.conf"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("update/apps_url"), store.urlString(QStringLiteral("/kwapps/")));
        }

        // The deployment goes under the home directory even when the settings lie elsewhere. A
        // return value of 1 is taken as success; without this check a failed write would look like
        // a program that ignores its deployment.
        if (!deployment.isEmpty()) {
            QDir().mkpath(home.path() + QStringLiteral("/external"));
            QCOMPARE(Encrypt().encrypt_to_file(deployment, home.path() + QStringLiteral("/external/kwconfiguration.bin")), 1);
        }

        RunningProgram program(home.path(), args);
        // The text stops at "show", so it fits both "show maximized" and the kiosk's "show
        // fullscreen".
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show")), qPrintable(program.logText()));
        // Lines logged right after the window is shown.
        program.waitForLog(QStringLiteral("Auto Update :: failed"), present.join(' ').contains("Auto Update") ? 15000 : 300);
        // The result of the wait above is not checked. For rows without an update text it is
        // merely a pause of up to 300 ms for late lines; for the update row it lasts up to 15
        // seconds, and a line that never came fails in the loop below. Taking one copy makes both
        // loops judge the same text.
        const QString log = program.logText();
        for (const QString &line : present)
            QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral("\n---\n") + log));
        for (const QString &line : absent)
            QVERIFY2(!log.contains(line), qPrintable(line + QStringLiteral("\n---\n") + log));
        QCOMPARE(program.process().state(), QProcess::Running);
        // The client logs its refusal before the store's thread has read
        // the alert that ends the handshake on its side.
        if (loopbackStore)
            QVERIFY(ostrel::test::waitUntil([&] { return store.tlsHandshakeFailures() > 0; }, 10000));
        // Render attributes are only honoured before the application object exists.
        const QByteArray errors = program.process().readAllStandardError();
        // Qt reports an attribute set too late with a warning on standard error and carries on, so
        // this text is what gives a wrong order away.
        QVERIFY2(!errors.contains("must be set before QCoreApplication is created"), errors.constData());
    }

    // A deb or rpm install reads its render mode from the platform store,
    // before the application object exists, like every other setting.
    void packaged_install_reads_the_render_mode_from_the_platform_store()
    {
        QTemporaryDir home;
        const QString configHome = home.path() + QStringLiteral("/.config");
        {
            // On Unix, Qt keeps native settings in organisation/application.conf under
            // XDG_CONFIG_HOME, which is the path spelled out here. The enclosing braces destroy
            // both QSettings objects, and so save both files, before the launch. The files hold
            // opposite render modes, so the renderer line tells which one was read.
            QSettings native(configHome + QStringLiteral("/DUZivera/DiViv.conf"), QSettings::IniFormat);
            native.setValue(QStringLiteral("hardware_decode/hardware_decoder"), QStringLiteral("OpenGL"));
            QDir().mkpath(home.path() + QStringLiteral("/external"));
            QSettings portable(home.path() + QStringLiteral("/external/config.conf"), QSettings::IniFormat);
            portable.setValue(QStringLiteral("hardware_decode/hardware_decoder"), QStringLiteral("Software"));
        }
        RunningProgram program(home.path(), {QStringLiteral("--disable_autoupdate"), QStringLiteral("--packet_type=deb")},
                               {{QStringLiteral("XDG_CONFIG_HOME"), configHome}});
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show")), qPrintable(program.logText()));
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] MAIN :: renderer :: OpenGL")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[INFO] Application :: is standalone  0")), qPrintable(log));
    }

    // The store (favourites' enciphered passwords) and the log are the
    // user's own: created owner-only in a new profile, and files an earlier
    // version left readable by every local user tightened at start.
    void settings_and_log_files_are_the_users_only_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new profile") << false;
        QTest::newRow("files left 0644") << true;
    }
    void settings_and_log_files_are_the_users_only()
    {
        QFETCH(bool, existing);
        QTemporaryDir home;
        const QString store = home.path() + QStringLiteral("/external/config.conf");
        const QString logFile = home.path() + QStringLiteral("/.DUZivera/kwlogfile.log");
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther;
        if (existing) {
            QDir().mkpath(home.path() + QStringLiteral("/external"));
            QDir().mkpath(home.path() + QStringLiteral("/.DUZivera"));
            for (const QString &path : {store, logFile}) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(path == store ? "[General]\nlanguage=fr\n" : "[01/01/2026 10:00:00.000] {Debug} earlier\n");
                file.close();
                // The mode is set explicitly because that of a newly created file depends on the
                // umask, which could already have removed the read bits this row is about.
                QVERIFY(file.setPermissions(everyone));
            }
        }
        RunningProgram program(home.path());
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show")), qPrintable(program.logText()));
        const auto groupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                   | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        for (const QString &path : {store, logFile}) {
            // Existence is checked first, since a missing file reports no permission bits and
            // would pass the next check.
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QVERIFY2(!(QFile::permissions(path) & groupOrOthers), qPrintable(path));
        }
        // The line written beforehand must survive: tightening the permissions may not empty or
        // replace the log.
        if (existing)
            QVERIFY(program.logText().contains(QStringLiteral("earlier")));
    }

    // A later invalid value turns remote debugging off, as its warning says.
    void invalid_later_remote_debugging_port_leaves_no_endpoint()
    {
        QTemporaryDir home;
        const quint16 port = ostrel::test::TestHttpServer::unusedPort();
        // The option is given twice, valid first and invalid last. The last one decides even
        // though it is unusable, so there is no falling back to the earlier port.
        RunningProgram program(home.path(),
                               {QStringLiteral("--disable_autoupdate"),
                                QStringLiteral("--remote-debug-port=") + QString::number(port),
                                QStringLiteral("--remote-debug-port=abc")});
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show")), qPrintable(program.logText()));
        const QString log = program.logText();
        QVERIFY(log.contains(QStringLiteral("invalid --remote-debug-port value, remote debugging disabled")));
        QVERIFY2(!log.contains(QStringLiteral("[INFO] MAIN :: remote debugging enabled")), qPrintable(log));
        // The log only says what the program claims, so the port from the first option is tried as
        // well. A refused connection ends the wait at once; the 2 seconds are spent in full only
        // when nothing answers.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!probe.waitForConnected(2000));
    }
};

OSTREL_TEST(TestStartupProcess)
#include "tst_startup_process.moc"
