/*
 * Checks the bandwidth analysis, from naming its log file to timing a real download, and the
 * parser that takes table cells out of HTML pages. In the analysis tests a start opens the log, a
 * URL is set, and a timer tick called by hand launches the transfer, whose end arrives as a
 * signal. The tests then read the log back with its line prefixes cut off and compare the entries.
 * A local server plays the remote side, so the URL has to be set before the tick and the signal
 * spy has to exist before it too. The parser tests need no server or file, but one parser object
 * keeps its cells from page to page.
 */
#include "app/AnalyseTools.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/HtmlParser.h"
#include "app/Http_singleton.h"
#include "app/TestBandwidth.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using ostrel::test::HttpReply;
using ostrel::test::TestHttpServer;

namespace {

// Cuts each line after the 12 characters of the marker, so "[date] { analyse } [INFO] x" becomes
// "[INFO] x" and can be compared without its changing time. A line without the marker stays whole.
// A file that cannot be opened gives an empty list, the same as an empty file.
QStringList entries_of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines) {
        const int at = line.indexOf(QLatin1String("{ analyse } "));
        line = at < 0 ? line : line.mid(at + 12);
    }
    return lines;
}

// Fills 262144 bytes with i * 31 cut to one byte: index 8 gives 248, index 9 gives 279, kept as
// 23. As 31 is odd, each run of 256 bytes holds all byte values, zero and line ends among them.
// The largest product, about 8.1 million, fits an int.
QByteArray test_file()
{
    QByteArray data(256 * 1024, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31);
    return data;
}

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void analysis_file_is_named_after_the_server_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<QString>("file");
        QTest::newRow("address") << "10.0.0.5" << false << "{data}/10005.log";
        QTest::newRow("host") << "srv.site.local" << false << "{data}/srvsitelocal.log";
        QTest::newRow("no way out") << "../../etc/x" << false << "{data}/etcx.log";
        QTest::newRow("kiosk user path") << "127.0.0.9" << true << "{user}/127009.log";
    }
    void analysis_file_is_named_after_the_server()
    {
        QFETCH(QString, name);
        QFETCH(bool, kiosk);
        QFETCH(QString, file);
        ostrel::test::TempHome home;
        Http_singleton *hs = Http_singleton::instance();
        // The singleton outlives this test, so its kiosk flag and user path are noted here and put
        // back at the end. Left changed, they would steer the log paths of later tests.
        const bool wasKiosk = hs->is_kiosk();
        const QString wasPath = hs->get_user_path();
        hs->set_kiosk(kiosk);
        hs->set_user_path(kiosk ? home.root() + "/user" : QString());
        QCOMPARE(AnalyseTools::analysis_file_path(name),
                 file.replace("{data}", home.dataFolder()).replace("{user}", home.root() + "/user"));
        hs->set_kiosk(wasKiosk);
        hs->set_user_path(wasPath);
    }

    // The speed comes in bytes per second and is cut to whole kilobytes: 2047 / 1024 gives 1, not
    // 2. Microseconds are padded to six decimals, so 7 becomes 0.000007. A zero or a negative
    // figure leaves its place blank while the units stay, which explains the double spaces in the
    // last row.
    void usage_entry_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("entry");
        QTest::newRow("figures") << qint64(262144) << qint64(1050000) << qint64(2047)
                                 << "[INFO] Bandwidth Usage [ DATA 262144 bytes / TIME 1.050000 sec / SPEED 1 kbyte/sec. ]";
        QTest::newRow("short") << qint64(10) << qint64(7) << qint64(1024 * 900)
                               << "[INFO] Bandwidth Usage [ DATA 10 bytes / TIME 0.000007 sec / SPEED 900 kbyte/sec. ]";
        QTest::newRow("missing values") << qint64(0) << qint64(-1) << qint64(0)
                                        << "[INFO] Bandwidth Usage [ DATA  bytes / TIME  sec / SPEED  kbyte/sec. ]";
    }
    void usage_entry()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, micros);
        QFETCH(qint64, speed);
        QFETCH(QString, entry);
        QCOMPARE(TestBandwidth::usage_entry(bytes, micros, speed), entry);
    }

    void start_and_stop_entries()
    {
        ostrel::test::TempHome home;
        // Made on the heap because deleting it is what ends the analysis: the stop entry must be
        // in the file by the time it is read below.
        auto *tools = new AnalyseTools;
        const QString path = tools->start("127.0.0.1");
        QCOMPARE(tools->get_log_file_path(), path);
        tools->set_bandwidth_url("https://127.0.0.1:8443");
        delete tools;
        const QStringList entries = entries_of(path);
        // The start entry, a block of system facts between two INFORMATIONS lines, the URL and the
        // stop make ten. Facts that depend on the machine are compared by their label alone.
        QCOMPARE(entries.size(), 10);
        QCOMPARE(entries.at(0), QStringLiteral("[INFO] Analyse tools :: START "));
        QCOMPARE(entries.at(1), QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
        QVERIFY(entries.at(2).startsWith("[INFO] Analyse tools :: product        "));
        QVERIFY(entries.at(5).startsWith("[INFO] Analyse tools :: kernel version "));
        QCOMPARE(entries.at(7), QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
        QCOMPARE(entries.at(8), QStringLiteral("[INFO] Analyse tools :: BANDWITH TEST ON URL https://127.0.0.1:8443"));
        QCOMPARE(entries.at(9), QStringLiteral("[INFO] Analyse tools :: stop"));
        // Read without the helper, which would cut off the time stamp being checked here.
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(QRegularExpression(R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}\] \{ analyse \} )").match(raw.readLine()).hasMatch());
    }

    // The log file belongs to a start, not to the object: making and deleting one without starting
    // leaves the data folder empty.
    void never_started_writes_nothing()
    {
        ostrel::test::TempHome home;
        delete new AnalyseTools;
        QVERIFY(QDir(home.dataFolder()).entryList(QDir::Files).isEmpty());
    }

    void file_past_the_bound_is_emptied()
    {
        ostrel::test::TempHome home;
        AnalyseTools tools;
        const QString path = tools.start("big");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Ten bytes remain below the bound, fewer than the 14 characters of the entry written
        // next, even before its prefix. Size 0 afterwards shows that the entry which meets the
        // bound is not kept either.
        QVERIFY(f.resize(AnalyseTools::kMaxFileBytes - 10));
        f.close();
        tools.write_line("one more entry");
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void unwritable_file_is_logged_and_the_analysis_goes_on()
    {
        ostrel::test::TempHome home;
        AnalyseTools tools;
        // The path is asked for before the start so that the folder can take its place. A folder
        // cannot be opened for writing even by root, whereas a mere lack of permission would not
        // stop root.
        const QString path = AnalyseTools::analysis_file_path("blocked");
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        ostrel::test::LogCapture logged;
        tools.start("blocked");
        QVERIFY(logged.contains("[WARN] Analyse tools :: failed to create output file :: " + path));
    }

    void measurement_agrees_with_curl_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        // Recording servers carry certificates of the built-in authority.
        QTest::newRow("https, built-in authority") << true;
    }
    void measurement_agrees_with_curl()
    {
        QFETCH(bool, https);
        ostrel::test::TempHome home;
        auto &certificates = ostrel::test::TestCertificates::instance();
        // The recording server's certificate is signed by a test authority, which must stand in
        // for the built-in one or the https row would fail its handshake. The guard restores the
        // real one even when a check below returns early.
        BuiltinCertificateAuthority::replace({certificates.ca().certificate});
        const auto restore = qScopeGuard([] { BuiltinCertificateAuthority::restore(); });
        TestHttpServer server;
        QVERIFY(https ? server.listenTls(certificates.server().chainPath, certificates.server().keyPath) : server.listen());
        server.on("GET", "/lib/256k.bytes", HttpReply::ok(test_file(), "application/octet-stream"));

        AnalyseTools tools;
        const QString path = tools.start("127.0.0.1");
        tools.set_bandwidth_url(server.baseUrl().toString());
        // Created before the first tick, so that the signal cannot be missed however quickly the
        // download ends.
        QSignalSpy finished(tools.bandwidth_test(), &TestBandwidth::test_finished);
        tools.bandwidth_timer_finished();
        tools.bandwidth_timer_finished(); // a tick during a measurement starts nothing
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().toBool(), true);
        // Leaves time for a second measurement to show itself, had the second tick started one.
        // The signal and request counts below must both still be 1.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(server.requests().size(), 1);

        const QStringList usage = entries_of(path).filter("Bandwidth Usage");
        QCOMPARE(usage.size(), 1);
        // The groups hold the bytes, the whole seconds, exactly six digits of microseconds and the
        // speed. The anchors refuse an entry with blank figures or trailing text.
        const QRegularExpression form(R"(^\[INFO\] Bandwidth Usage \[ DATA (\d+) bytes / TIME (\d+)\.(\d{6}) sec / SPEED (\d+) kbyte/sec\. \]$)");
        const QRegularExpressionMatch m = form.match(usage.first());
        QVERIFY2(m.hasMatch(), qPrintable(usage.first()));

        QProcess curl;
        // Fetches the same file from the same server with an independent client, whose own byte
        // count must equal the one in the log. It is given the test authority, which it would not
        // know otherwise.
        curl.start("curl", {"-s", "--cacert", certificates.ca().certPath, "-o", "/dev/null", "-w", "%{size_download}",
                            server.urlString("/lib/256k.bytes")});
        QVERIFY(curl.waitForFinished(15000));
        QCOMPARE(m.captured(1), QString::fromLatin1(curl.readAllStandardOutput()).trimmed());
        QCOMPARE(m.captured(1).toLongLong(), qint64(256 * 1024));
        // Speed is the data over the time, in whole kilobytes per second.
        const double seconds = m.captured(2).toDouble() + m.captured(3).toDouble() / 1e6;
        // For example 0.5 seconds gives 262144 / 0.5 / 1024 = 512 kbyte/sec, with 26.6 allowed
        // either way. The extra 1 covers the speed being cut to a whole number, which weighs most
        // on slow transfers.
        const double expected = 262144.0 / seconds / 1024.0;
        QVERIFY2(qAbs(m.captured(4).toDouble() - expected) <= expected * 0.05 + 1, qPrintable(usage.first()));
    }

    void failed_transfer_writes_no_entry()
    {
        ostrel::test::TempHome home;
        TestHttpServer server;
        // Listening first yields a real address and port; closing then makes the connection fail
        // without any made-up URL.
        QVERIFY(server.listen());
        const QString base = server.baseUrl().toString();
        server.close(); // nothing listens there any more

        AnalyseTools tools;
        const QString path = tools.start("127.0.0.1");
        tools.set_bandwidth_url(base);
        QSignalSpy finished(tools.bandwidth_test(), &TestBandwidth::test_finished);
        tools.bandwidth_timer_finished();
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(entries_of(path).filter("Bandwidth Usage").isEmpty());
        // A failure must also clear the busy state, since a tick during a measurement starts
        // nothing and later ones would be ignored.
        QVERIFY(!tools.bandwidth_test()->is_busy());
    }

    void stopping_during_a_stalled_transfer_returns_promptly()
    {
        ostrel::test::TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/lib/256k.bytes", HttpReply::stalled());
        auto *tools = new AnalyseTools;
        tools->start("127.0.0.1");
        tools->set_bandwidth_url(server.baseUrl().toString());
        tools->bandwidth_timer_finished();
        // The request has to reach the server before the deletion, otherwise the test would stop
        // an idle object instead of one waiting for a reply that does not come.
        QVERIFY(server.waitForRequests(1, 5000));
        QElapsedTimer timer;
        timer.start();
        delete tools;
        // The deletion may not wait for the transfer to end by itself. Four seconds is the outer
        // limit for a slow machine, not the usual time.
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(50); // the worker's queued report finds no owner
    }

    // Without a URL a tick has nothing to fetch and must leave the test idle, not busy with an
    // empty address.
    void no_url_no_measurement()
    {
        AnalyseTools tools;
        tools.bandwidth_timer_finished();
        QVERIFY(!tools.bandwidth_test()->is_busy());
    }
};

class TestHtmlParser : public QObject
{
    Q_OBJECT
private slots:
    // Cells come out as one flat list, row after row, with their text alone: a link gives its
    // words and an empty cell keeps its place as an empty string, so that columns can still be
    // counted.
    void cells_in_document_order_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("two rows") << "<html><body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table></body></html>"
                                  << QStringList{"a", "b", "c", "d"};
        QTest::newRow("link and empty cell") << "<table><TR><TD><a href='x.kwvideo'>x.kwvideo</a></TD><td></td><td>1,2 Mo</td></tr></table>"
                                             << QStringList{"x.kwvideo", "", "1,2 Mo"};
        // The text of a cell includes that of the cells inside it, so the outer one reads "outin"
        // and the inner one follows as "in".
        QTest::newRow("nested cell twice") << "<table><tr><td>out<table><tr><td>in</td></tr></table></td></tr></table>"
                                           << QStringList{"outin", "in"};
        // A new cell closes the one before it, as HTML has it, and the unfinished closing tag at
        // the end adds no text.
        QTest::newRow("malformed") << "<table><tr><td>one<td>two</table" << QStringList{"one", "two"};
        QTest::newRow("accents") << "<meta charset='utf-8'><table><tr><td>entrée</td></tr></table>" << QStringList{"entrée"};
        QTest::newRow("no cells") << "<p>nothing</p>" << QStringList{};
    }
    void cells_in_document_order()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, cells);
        HtmlParser parser;
        QCOMPARE(parser.get_table_cells(page), cells);
    }

    // The result is the parser's whole list so far, not the cells of the last page. Reading a page
    // on its own takes a new parser.
    void later_pages_append()
    {
        HtmlParser parser;
        parser.get_table_cells("<table><tr><td>1</td></tr></table>");
        QCOMPARE(parser.get_table_cells("<table><tr><td>2</td></tr></table>"), (QStringList{"1", "2"}));
    }

    void empty_or_binary_pages_give_no_cells()
    {
        HtmlParser parser;
        QCOMPARE(parser.get_table_cells(QString()), QStringList());
        // An unfinished cell tag counts as one empty cell. It stays in the parser, which is why
        // the next expected list begins with an empty string. That next page is given with its
        // length, 10 + 1 + 10 = 21, because otherwise the text would stop at the zero byte before
        // the parser saw it.
        QCOMPARE(parser.get_table_cells(QString::fromLatin1("\x01\x02\xff<td")), QStringList{""});
        // The page ends at its first zero byte.
        QCOMPARE(parser.get_table_cells(QString::fromUtf8("<td>a</td>\0<td>b</td>", 21)), (QStringList{"", "a"}));
    }
};

// Both classes declare Q_OBJECT in a source file, so the moc output has to be included below them.
OSTREL_TEST(TestDiagnostics)
OSTREL_TEST(TestHtmlParser)
#include "tst_diagnostics.moc"
