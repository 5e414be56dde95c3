/*
 * Checks the process-wide state object: its single instance, identity values, paths, colours and
 * nonce, and the user agent text with the access key built from them. Except for the race, which
 * runs in child processes, the tests share one Http_singleton, so what one changes is still there
 * for the next. They therefore put the external path, the standalone flag and the instance count
 * back, and draw a nonce before relying on one. The key is compared with the output of the
 * sha256sum tool.
 */
#include "app/Http_singleton.h"
#include "support/TestRegistry.h"

#include "BuildSecrets.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// The access key as the server recomputes it: sha256sum over the plain
// concatenation, computed by the command-line tool rather than our code.
QString sha256sum_of(const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {});
    // If the tool cannot be started, the empty result cannot equal a 64-digit hash, so the calling
    // test fails instead of passing unchecked.
    if (!p.waitForStarted(5000))
        return QString();
    p.write(input);
    // sha256sum reads until end of input. Without closing the channel it would print nothing, and
    // the wait below would run out.
    p.closeWriteChannel();
    p.waitForFinished(5000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Takes the value that follows a field's name, up to the next semicolon or closing bracket: from
// "(OS x; nonce ab12; ravevu_key ff)" the name nonce gives ab12. The name must come right after
// the opening bracket or "; ", so it is not found inside another field. A missing field gives an
// empty string, just like an empty one.
QString user_agent_field(const QString &ua, const QString &name)
{
    const QRegularExpression re(QStringLiteral("(?:\\(|; )%1 ([^;)]*)").arg(QRegularExpression::escape(name)));
    return re.match(ua).captured(1);
}

} // namespace

class TestStateObject : public QObject
{
    Q_OBJECT
private slots:
    // This process made its instance long ago: the first use is raced in
    // fresh processes, many times over.
    void one_instance_even_when_threads_race_for_the_first_use()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/app_state_race");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        for (int run = 0; run < 20; ++run) {
            QProcess race;
            race.start(program, {});
            // Threads that lock each other out during the first use show up here, as a wait that
            // fails after 10 seconds.
            QVERIFY(race.waitForFinished(10000));
            QCOMPARE(race.exitStatus(), QProcess::NormalExit);
            const QList<QByteArray> lines = race.readAllStandardOutput().split('\n');
            QCOMPARE(lines.size(), 9); // eight addresses and the final empty piece
            // The addresses are not compared here: the verdict is the helper's exit code, and its
            // output serves as the failure message.
            QVERIFY2(race.exitCode() == 0, lines.join(' ').constData());
        }
    }

    void fixed_identity_values()
    {
        Http_singleton *hs = Http_singleton::instance();
        // Some of these values are also parts of file paths: the start-up tests expect the log in
        // .DUZivera/kwlogfile.log and a packaged install's settings in DUZivera/DiViv.conf.
        // Changing one would leave users' existing files behind.
        QCOMPARE(hs->get_product_name(), QStringLiteral("OSTREL DEDIZA"));
        QCOMPARE(hs->get_version(), QStringLiteral("3.4.6_22DID"));
        QCOMPARE(hs->get_data_dir_name(), QStringLiteral("DUZivera"));
        QCOMPARE(hs->get_log_file_name(), QStringLiteral("kwlogfile.log"));
        QCOMPARE(hs->get_application_name(), QStringLiteral("DiViv"));
        QCOMPARE(hs->get_build_date(), QStringLiteral("20170207"));
        QVERIFY(!hs->is_dev_version());
        QVERIFY(hs->get_apps_url().startsWith(QLatin1String("https://")));
        QVERIFY(hs->get_apps_url().endsWith(QLatin1String("/kwapps/")));
        QVERIFY(hs->get_vpn_domain().isEmpty());
        hs->set_use_vpn_domain(true, true);
        QVERIFY(hs->get_vpn_domain().isEmpty());
        hs->set_use_vpn_domain(false, true);
        QVERIFY(!hs->get_use_vpn_domain());
    }

    void standalone_turns_false_only_when_set_false()
    {
        Http_singleton *hs = Http_singleton::instance();
        QVERIFY(hs->is_standalone());
        // The organisation name follows the standalone flag, "config" when it is set and
        // "DUZivera" when it is not, so switching the flag also switches the name.
        QCOMPARE(hs->get_organization_name(), QStringLiteral("config"));
        hs->set_standalone(true);
        QVERIFY(hs->is_standalone());
        hs->set_standalone(false);
        QVERIFY(!hs->is_standalone());
        QCOMPARE(hs->get_organization_name(), QStringLiteral("DUZivera"));
        hs->set_standalone(true);
        QVERIFY(hs->is_standalone());
    }

    void running_video_count_never_negative()
    {
        Http_singleton *hs = Http_singleton::instance();
        hs->set_instance_count(-1);
        QCOMPARE(hs->get_instance_count(), 0);
        hs->set_instance_count(3);
        QCOMPARE(hs->get_instance_count(), 3);
        hs->set_instance_count(0);
    }

    void external_path_is_joined_without_separator()
    {
        Http_singleton *hs = Http_singleton::instance();
        const QString saved = hs->get_external_path();
        hs->set_external_path(QStringLiteral("/opt/x/"));
        QCOMPARE(hs->get_config_file_path(), QStringLiteral("/opt/x/external/config.conf"));
        QCOMPARE(hs->get_icon_path(), QStringLiteral("/opt/x/external/icon.png"));
        // Without its final slash the directory name runs into "external", so whoever sets the
        // path must supply the slash. An empty path gives a path relative to the working
        // directory.
        hs->set_external_path(QStringLiteral("/opt/x"));
        QCOMPARE(hs->get_config_file_path(), QStringLiteral("/opt/xexternal/config.conf"));
        hs->set_external_path(QString());
        QCOMPARE(hs->get_config_file_path(), QStringLiteral("external/config.conf"));
        hs->set_external_path(saved);
    }

    void app_conf_colours_fall_back_per_key()
    {
        Http_singleton *hs = Http_singleton::instance();
        const QString saved = hs->get_external_path();
        QTemporaryDir dir;
        hs->set_external_path(dir.path() + QLatin1Char('/'));
        QCOMPARE(hs->get_background_color(), QStringLiteral("#555555"));
        QCOMPARE(hs->get_line_favorite_color(), QStringLiteral("#FFFFFF"));

        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("external")));
        QFile conf(dir.path() + QStringLiteral("/external/app.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("background=#102030\n");
        conf.close();
        // No reload is called between writing the file and this read, so the getter has to notice
        // a file that appeared after its first call. The key missing from the file keeps its
        // default on its own.
        QCOMPARE(hs->get_background_color(), QStringLiteral("#102030"));
        QCOMPARE(hs->get_line_favorite_color(), QStringLiteral("#FFFFFF"));
        hs->set_external_path(saved);
    }

    void nonce_is_lower_case_hex_of_the_asked_length()
    {
        Http_singleton *hs = Http_singleton::instance();
        hs->generate_nonce(10);
        const QString first = hs->get_nonce();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{10}$")).match(first).hasMatch(), qPrintable(first));
        hs->generate_nonce(10);
        QVERIFY(hs->get_nonce() != first); // 1 chance in 2^40 of a false failure
        // Zero and negative lengths clear the previous nonce rather than keep it; the key test
        // relies on this for its row without a nonce.
        hs->generate_nonce(0);
        QVERIFY(hs->get_nonce().isEmpty());
        hs->generate_nonce(-4);
        QVERIFY(hs->get_nonce().isEmpty());
    }

    void hash_sha256_is_lower_case_hex_of_utf8()
    {
        // The letter é is two bytes in UTF-8 but one in Latin-1, so hashing the wrong encoding
        // would give another digest.
        QCOMPARE(Http_singleton::hash_sha256(QStringLiteral("é")), sha256sum_of(QStringLiteral("é").toUtf8()));
        QCOMPARE(Http_singleton::hash_sha256(QString()).size(), 64);
    }
};

class TestUserAgent : public QObject
{
    Q_OBJECT
private slots:
    void text_has_the_fields_in_order()
    {
        Http_singleton *hs = Http_singleton::instance();
        hs->generate_nonce(10);
        const QString ua = hs->get_user_agent(QString(), false);
        const QString os = QStringLiteral("OS %1_%2_%3")
                               .arg(QSysInfo::productType(), QSysInfo::kernelVersion(),
                                    QSysInfo::currentCpuArchitecture());
        const QRegularExpression shape(
            QStringLiteral("^OSTREL-DEDIZA-3\\.4\\.6_22DID \\(%1; ravevu_time \\d{14}; nonce [0-9a-f]{10}; "
                           "ravevu_key [0-9a-f]{64}\\)$")
                .arg(QRegularExpression::escape(os)));
        QVERIFY2(shape.match(ua).hasMatch(), qPrintable(ua));
        QVERIFY(!ua.contains(QString::fromLatin1(BuildSecrets::userAgentSecret)));
    }

    // hashedValue is what the key must take in. The value counts only when the flag is on; with
    // the flag off, "vpn.example" must leave no trace in the hash.
    void key_is_recomputed_by_sha256sum_data()
    {
        QTest::addColumn<bool>("drawNonce");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("withValue");
        QTest::addColumn<QString>("hashedValue");
        QTest::newRow("no value") << true << "" << false << "";
        QTest::newRow("value but flag off") << true << "vpn.example" << false << "";
        QTest::newRow("flag on but empty value") << true << "" << true << "";
        QTest::newRow("vpn domain used") << true << "vpn.example" << true << "vpn.example";
        QTest::newRow("no nonce drawn") << false << "" << false << "";
    }

    void key_is_recomputed_by_sha256sum()
    {
        QFETCH(bool, drawNonce);
        QFETCH(QString, value);
        QFETCH(bool, withValue);
        QFETCH(QString, hashedValue);

        Http_singleton *hs = Http_singleton::instance();
        hs->generate_nonce(drawNonce ? 10 : 0);
        const QString text = hs->get_user_agent(value, withValue);
        QCOMPARE(user_agent_field(text, QStringLiteral("nonce")), hs->get_nonce());
        const QString time = user_agent_field(text, QStringLiteral("ravevu_time"));
        QCOMPARE(time.size(), 14);
        // The parts are joined without separators, so their order and exact spelling decide the
        // key. The product name is hyphenated here, unlike the one get_product_name returns.
        const QByteArray input = QByteArrayLiteral("OSTREL-DEDIZA") + time.toLatin1() + hs->get_nonce().toLatin1()
            + QByteArray(BuildSecrets::userAgentSecret) + hashedValue.toUtf8();
        QCOMPARE(user_agent_field(text, QStringLiteral("ravevu_key")), sha256sum_of(input));
        hs->generate_nonce(10);
    }

    void access_time_is_local_now()
    {
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        const QString ua = Http_singleton::instance()->get_user_agent(QString(), false);
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        const QString time = user_agent_field(ua, QStringLiteral("ravevu_time"));
        // Timestamps of fixed width, largest unit first, sort as text in the order of time, so
        // comparing the strings is enough.
        QVERIFY(time >= before && time <= after);
    }
};

OSTREL_TEST(TestStateObject)
OSTREL_TEST(TestUserAgent)
#include "tst_state.moc"
