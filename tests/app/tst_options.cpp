/*
 * Checks how command-line arguments are turned into options. Each data row gives an argument list,
 * the expected options as one string and the expected log lines; the test parses the arguments,
 * flattens the result with a helper and compares both. Since the options and the messages are
 * compared separately, a row fails on a wrong value as well as on a missing, extra or reordered
 * log line. A second test covers the version request, which the table leaves out.
 */
#include "app/CommandLineOptions.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace {

// One compact description of every outcome, so each row states all of it.
QString describe(const CommandLineOptions &o)
{
    // The order of the parts is fixed by the checks below, not by the arguments, so expected
    // strings must follow it: "--gpu-decode" before "--kiosk=u" still gives fullscreen, url,
    // kiosk, gpu.
    QStringList parts;
    auto opt = [](const auto &v) {
        if (!v)
            return QStringLiteral("-");
        // Text values are quoted so that an empty one still shows, as url="". Other values go
        // through int, which turns a bool into 0 or 1.
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QString>)
            return QLatin1Char('"') + *v + QLatin1Char('"');
        else
            return QString::number(int(*v));
    };
    if (o.fullscreen)
        parts << QStringLiteral("fullscreen");
    if (o.start_url)
        parts << QStringLiteral("url=") + opt(o.start_url);
    if (o.debug)
        parts << QStringLiteral("debug");
    if (o.remote_debug_port)
        parts << QStringLiteral("rdp=") + opt(o.remote_debug_port);
    if (o.streaming_port)
        parts << QStringLiteral("streaming=") + opt(o.streaming_port);
    if (o.kiosk)
        parts << QStringLiteral("kiosk");
    // Tests whether a value is present, not whether it is true: a decode setting turned off prints
    // gpu=0, while one never set prints nothing.
    if (o.gpu_decode)
        parts << QStringLiteral("gpu=") + opt(o.gpu_decode);
    if (o.cameras_limit)
        parts << QStringLiteral("cameras=") + opt(o.cameras_limit);
    // Here -1 means unset. One dimension differing from it prints both, so "--size=1280x" reads
    // size=1280x0, while "--size=1280" leaves both at -1 and prints nothing.
    if (o.kiosk_width != -1 || o.kiosk_height != -1)
        parts << QStringLiteral("size=%1x%2").arg(o.kiosk_width).arg(o.kiosk_height);
    if (o.user_path)
        parts << QStringLiteral("user_path=") + opt(o.user_path);
    if (o.external_path)
        parts << QStringLiteral("external=") + opt(o.external_path);
    if (o.disable_autoupdate)
        parts << QStringLiteral("noupdate");
    if (o.packet_type)
        parts << QStringLiteral("packet=") + opt(o.packet_type);
    if (o.not_standalone)
        parts << QStringLiteral("not_standalone");
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestCommandLineOptions : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the test of the same name without the _data suffix, then runs
    // that test once per row. Column names and types must match its QFETCH calls.
    void each_argument_takes_the_first_matching_option_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("logLines");

        const QString warnPort = QStringLiteral(
            "[WARN] Application :: parameters :: invalid --remote-debug-port value, remote debugging disabled");

        QTest::newRow("nothing") << QStringList{"/usr/bin/ostrel-dediza"} << "" << QStringList{};
        QTest::newRow("fullscreen") << QStringList{"--fullscreen"} << "fullscreen"
                                    << QStringList{"[INFO] Application :: parameters :: set fullscreen"};
        QTest::newRow("url") << QStringList{"--url=https://127.0.0.5:443/"} << "url=\"https://127.0.0.5:443/\""
                             << QStringList{"[INFO] Application :: parameters :: connect url :: https://127.0.0.5:443/"};
        // Without an equals sign the option still matches, and the whole argument becomes the url.
        QTest::newRow("url without =") << QStringList{"--url"} << "url=\"--url\""
                                       << QStringList{"[INFO] Application :: parameters :: connect url :: --url"};
        // The argument contains two option names but sets only the url, whose value is everything
        // after the equals sign; debug stays off.
        QTest::newRow("first match wins") << QStringList{"--url=x--debug"} << "url=\"x--debug\""
                                          << QStringList{"[INFO] Application :: parameters :: connect url :: x--debug"};
        // Names are found in the middle of an argument, even in the program's own path. Only
        // fullscreen adds a log line, as debug is set without one.
        QTest::newRow("found anywhere, own path too") << QStringList{"/opt/--fullscreen/bin", "a--debug"}
                                                      << "fullscreen debug"
                                                      << QStringList{"[INFO] Application :: parameters :: set fullscreen"};
        QTest::newRow("case sensitive") << QStringList{"--FULLSCREEN", "--Debug"} << "" << QStringList{};
        QTest::newRow("debug") << QStringList{"--debug"} << "debug" << QStringList{};
        // Ports 1 and 65535 are the accepted ends of the range; 0, 65536 and non-numeric text
        // leave the port unset and log the warning.
        QTest::newRow("port 1") << QStringList{"--remote-debug-port=1"} << "rdp=1"
                                << QStringList{"[INFO] Application :: parameters :: remote debugging enabled on 127.0.0.1:1"};
        QTest::newRow("port 65535") << QStringList{"--remote-debug-port=65535"} << "rdp=65535"
                                    << QStringList{"[INFO] Application :: parameters :: remote debugging enabled on 127.0.0.1:65535"};
        QTest::newRow("port 0") << QStringList{"--remote-debug-port=0"} << "" << QStringList{warnPort};
        QTest::newRow("port 65536") << QStringList{"--remote-debug-port=65536"} << "" << QStringList{warnPort};
        QTest::newRow("port abc") << QStringList{"--remote-debug-port=abc"} << "" << QStringList{warnPort};
        // A later invalid port clears the valid one before it, yet the message already recorded
        // for the first stays ahead of the warning.
        QTest::newRow("invalid port after a valid one")
            << QStringList{"--remote-debug-port=9339", "--remote-debug-port=abc"} << ""
            << QStringList{"[INFO] Application :: parameters :: remote debugging enabled on 127.0.0.1:9339", warnPort};
        // The streaming port is kept as text, hence the quotes in the expected string. An empty
        // value leaves it unset, unlike an empty kiosk value, which still sets an empty url.
        QTest::newRow("streaming port") << QStringList{"--streamingport=8081"} << "streaming=\"8081\"" << QStringList{};
        QTest::newRow("streaming port empty") << QStringList{"--streamingport="} << "" << QStringList{};
        QTest::newRow("kiosk") << QStringList{"--kiosk=https://127.0.0.5/"}
                               << "fullscreen url=\"https://127.0.0.5/\" kiosk gpu=0" << QStringList{};
        QTest::newRow("kiosk empty") << QStringList{"--kiosk="} << "fullscreen url=\"\" kiosk gpu=0" << QStringList{};
        // Kiosk mode also sets decoding to 0, so argument order decides: a later "--gpu-decode"
        // gives 1, an earlier one is overridden.
        QTest::newRow("gpu after kiosk") << QStringList{"--kiosk=u", "--gpu-decode"}
                                         << "fullscreen url=\"u\" kiosk gpu=1" << QStringList{};
        QTest::newRow("kiosk after gpu") << QStringList{"--gpu-decode", "--kiosk=u"}
                                         << "fullscreen url=\"u\" kiosk gpu=0" << QStringList{};
        // Camera limits are neither clamped nor rejected by sign or size; only text that is not a
        // number leaves the limit unset.
        QTest::newRow("cameras -3") << QStringList{"--cameras_limit=-3"} << "cameras=-3" << QStringList{};
        QTest::newRow("cameras unbounded") << QStringList{"--cameras_limit=400"} << "cameras=400" << QStringList{};
        QTest::newRow("cameras abc") << QStringList{"--cameras_limit=abc"} << "" << QStringList{};
        QTest::newRow("size") << QStringList{"--size=1280x720"} << "size=1280x720" << QStringList{};
        QTest::newRow("size 1280x") << QStringList{"--size=1280x"} << "size=1280x0" << QStringList{};
        QTest::newRow("size without x") << QStringList{"--size=1280"} << "" << QStringList{};
        QTest::newRow("user path") << QStringList{"--user_path=/srv/kiosk"} << "user_path=\"/srv/kiosk\"" << QStringList{};
        QTest::newRow("external path") << QStringList{"--external_path=/opt/x/"} << "external=\"/opt/x/\""
                                       << QStringList{};
        QTest::newRow("disable autoupdate") << QStringList{"--disable_autoupdate"} << "noupdate" << QStringList{};
        // The deb and x-rpm values clear standalone mode and log it; tar is stored but does
        // neither.
        QTest::newRow("packet deb") << QStringList{"--packet_type=deb"} << "packet=\"deb\" not_standalone"
                                    << QStringList{"[INFO] Application :: parameters :: set app standalone to FALSE"};
        QTest::newRow("packet rpm") << QStringList{"--packet_type=x-rpm"} << "packet=\"x-rpm\" not_standalone"
                                    << QStringList{"[INFO] Application :: parameters :: set app standalone to FALSE"};
        QTest::newRow("packet tar") << QStringList{"--packet_type=tar"} << "packet=\"tar\"" << QStringList{};
        // A repeated option keeps its last value, but each url is logged as it is met, so both
        // lines are expected in argument order.
        QTest::newRow("last one counts") << QStringList{"--url=a", "--url=b", "--cameras_limit=2", "--cameras_limit=7"}
                                         << "url=\"b\" cameras=7"
                                         << QStringList{"[INFO] Application :: parameters :: connect url :: a",
                                                        "[INFO] Application :: parameters :: connect url :: b"};
        QTest::newRow("unknown ignored") << QStringList{"--whatever", "-v2"} << "" << QStringList{};
    }

    void each_argument_takes_the_first_matching_option()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QFETCH(QStringList, logLines);

        const CommandLineOptions o = CommandLineOptions::parse(args, QStringLiteral("OSTREL DEDIZA 3.4.6_22DID"));
        QCOMPARE(describe(o), expected);
        QStringList lines;
        for (const auto &m : o.messages) {
            // No row passes "--version", so no message may be marked as version text.
            QVERIFY(!m.versionText);
            lines << m.text;
        }
        QCOMPARE(lines, logLines);
    }

    void version_is_reported_and_start_up_goes_on()
    {
        const CommandLineOptions o = CommandLineOptions::parse({QStringLiteral("--version"), QStringLiteral("--debug")},
                                                               QStringLiteral("OSTREL DEDIZA 3.4.6_22DID"));
        // Checked before front() is called, since that is undefined on an empty container; a
        // failing QCOMPARE returns from the test.
        QCOMPARE(int(o.messages.size()), 1);
        QVERIFY(o.messages.front().versionText);
        QCOMPARE(o.messages.front().text, QStringLiteral("OSTREL DEDIZA 3.4.6_22DID"));
        // Debug comes after "--version" in the list, so its being set shows that parsing did not
        // stop there.
        QVERIFY(o.debug);
    }
};

OSTREL_TEST(TestCommandLineOptions)
#include "tst_options.moc"
