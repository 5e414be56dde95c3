/*
 * Checks the small helpers shared across the program against an independent reference where there
 * is one: command line digest tools, the C library's clock, Qt's own parser, a live TLS server.
 * Table slots named with a _data ending fill rows, and the slot of the same name runs once per row
 * with QFETCH. Several tests change state of the whole process, namely the TZ variable and the
 * built-in certificate authority, and a failed QCOMPARE returns at once. Such state therefore has
 * to be put back before the first comparison that could fail, or by an object whose destructor
 * does it.
 */
#include "app/BuiltinCertificateAuthority.h"
#include "app/CurlTrust.h"
#include "app/Digest.h"
#include "app/OwnerOnlyFile.h"
#include "app/ServerOrigin.h"
#include "app/SystemZone.h"
#include "app/TimeText.h"
#include "support/HelperProgram.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <curl/curl.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Runs the tool on one file and keeps the first space-separated field of its output, since these
// tools print the digest, then the file name. A tool that is missing or takes over 30 seconds
// gives an empty string, which then fails the comparison with a real digest.
QString tool_digest(const QString &tool, const QString &path)
{
    QProcess p;
    p.start(tool, {path});
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).trimmed();
}

// Owns one curl handle for a scope, so the handle is also released when a failing QCOMPARE leaves
// the test early. Copying it would clean up the same handle twice.
struct CurlEasy
{
    CURL *h = curl_easy_init();
    ~CurlEasy() { curl_easy_cleanup(h); }
};

// Discards the body of a reply. It must return the full byte count, because curl takes any smaller
// number as a write error and aborts the transfer, which would hide the result code under test.
size_t swallow(char *, size_t size, size_t count, void *) { return size * count; }

} // namespace

class TestSharedHelpers : public QObject
{
    Q_OBJECT
private slots:
    // A file of this user's only: made so, tightened, or refused (a link, a
    // file of another user), never reported made when it is not.
    void owner_only_file_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("made");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("left readable by all") << "0644" << true;
        QTest::newRow("a link to another file") << "link" << false;
        QTest::newRow("another user's file") << "other user" << false;
    }
    // Builds the file in the state the row names, calls make_private once, then inspects what is
    // on disk instead of relying on the returned value alone.
    void owner_only_file()
    {
        QFETCH(QString, form);
        QFETCH(bool, made);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.conf"));
        const QString target = dir.filePath(QStringLiteral("target"));
        // The POSIX calls below take bytes in the file system's encoding, not a QString.
        const QByteArray native = QFile::encodeName(path);
        if (form == QLatin1String("0644") || form == QLatin1String("other user")) {
            // The mode given to open is cut down by the umask: with a umask of 077 the file would
            // start as 0600 and there would be nothing to tighten. The fchmod afterwards sets 0644
            // whatever the umask is.
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::fchmod(fd, 0644);
            ::close(fd);
        }
        if (form == QLatin1String("other user")) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            // Running as root, this process could still change the mode of a file it no longer
            // owns, so the refusal expected here has to come from looking at the owner, not from a
            // failing chmod.
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        if (form == QLatin1String("link")) {
            // The target starts readable by all so that a mode change made through the link would
            // show in the last check.
            const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::fchmod(fd, 0644);
            ::close(fd);
            QVERIFY(QFile::link(target, path));
        }
        const int result = OwnerOnlyFile::make_private(path);
        // Zero is the one value that means success. Any other value counts as a refusal, whatever
        // the reason.
        QCOMPARE(result == 0, made);
        // lstat describes the path itself, where stat would follow a link and report the target.
        // For the missing row its success also shows that the file was created.
        struct stat st {};
        QCOMPARE(::lstat(native.constData(), &st), 0);
        if (made)
            QCOMPARE(int(st.st_mode & 0777), 0600);
        // A refusal must leave things as they were: the link is still a link, not replaced by a
        // plain file, and its target keeps 0644. The same st is filled again, this time through
        // stat, for the target.
        if (form == QLatin1String("link")) {
            QVERIFY(S_ISLNK(st.st_mode));
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0644);
        }
    }

    // Named once, the machine's zone gives the very times the C library and
    // Qt gave with TZ unset; a zone the user gave is kept.
    void the_system_zone_is_named_once_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("after");
        // Null: the name Qt gives the machine's zone with TZ unset. A name, not
        // the file's path, which the web pages' clock takes for an unknown zone.
        QTest::newRow("none given") << QByteArray() << QByteArray();
        QTest::newRow("a zone given") << QByteArrayLiteral("Europe/Paris") << QByteArrayLiteral("Europe/Paris");
    }

    // Takes the local texts and the zone's name before and after pin_system_zone and requires them
    // to be equal. The expected texts come from the machine itself, so the test holds in whatever
    // zone it runs.
    void the_system_zone_is_named_once()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, after);
        // exists follows the link, so a dangling /etc/localtime skips the test as well as a plain
        // file or none.
        if (!QFileInfo(QStringLiteral("/etc/localtime")).isSymLink() || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
            QSKIP("no /etc/localtime linked to a zone on this machine");
        const QByteArray kept = qgetenv("TZ");
        // Kept apart from the value so that a TZ which was unset is unset again at the end, not
        // set to an empty text, which means something else to the C library.
        const bool had = qEnvironmentVariableIsSet("TZ");
        // A null zone unsets TZ, any other sets it. localtime_r need not read TZ again by itself,
        // so tzset has to follow each change.
        auto set_zone = [](const QByteArray &zone) {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
            tzset();
        };
        // Winter and summer instants, and both sides of a change.
        const QList<qint64> instants{1704067200, 1719792000, 1711846800, 1711850400, 1729990800, 1729994400};
        // Gives one line per instant, the C library's text and Qt's joined by a bar, under
        // whatever TZ holds at the time of the call. The offset and the abbreviation are included,
        // so a zone with the same hour but another name would be noticed.
        auto local_texts = [&] {
            QStringList out;
            for (qint64 t : instants) {
                const time_t c = time_t(t);
                tm parts{};
                localtime_r(&c, &parts);
                char text[64];
                strftime(text, sizeof text, "%F %T %z %Z", &parts);
                const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
                out << QString::fromLatin1(text) + QLatin1Char('|') + local.toString(Qt::ISODate);
            }
            return out;
        };
        // From here to the restoring call the order matters: the reference has to be read before
        // the zone is pinned, and nothing in between may return early.
        set_zone(given);
        const QStringList before = local_texts();
        const QByteArray zone_before = QTimeZone::systemTimeZoneId();
        pin_system_zone();
        const QByteArray pinned = qgetenv("TZ");
        const QStringList now = local_texts();
        const QByteArray zone_now = QTimeZone::systemTimeZoneId();
        // Restored before any comparison, since a failure below returns at once and would leave
        // the wrong TZ to the tests that follow.
        set_zone(had ? kept : QByteArray());
        // A null expectation stands for the name Qt gave before pinning, which is known only at
        // run time.
        QCOMPARE(pinned, after.isNull() ? zone_before : after);
        QVERIFY2(QTimeZone(pinned).isValid(), pinned.constData());
        QCOMPARE(now, before);
        QCOMPARE(zone_now, zone_before);
    }

    // Each text is a way of making the file, a colon, then the path it is made from. An empty name
    // is expected when the path leads to no zone that can be named.
    void a_zone_is_named_from_its_link_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("link into the zone tree") << QStringLiteral("link:/usr/share/zoneinfo/Europe/Paris") << QByteArrayLiteral("Europe/Paris");
        QTest::newRow("link to a link") << QStringLiteral("chain:/usr/share/zoneinfo/America/Sao_Paulo") << QByteArrayLiteral("America/Sao_Paulo");
        // The bytes are those of a real zone, but a copy holds no path to take a name from.
        QTest::newRow("copied zone file") << QStringLiteral("copy:/usr/share/zoneinfo/Europe/Paris") << QByteArray();
        QTest::newRow("dangling link") << QStringLiteral("link:/usr/share/zoneinfo/Nowhere/Gone") << QByteArray();
        QTest::newRow("link outside a zone tree") << QStringLiteral("link:/etc/hostname") << QByteArray();
        QTest::newRow("no file") << QStringLiteral("none:") << QByteArray();
    }

    void a_zone_is_named_from_its_link()
    {
        QFETCH(QString, made);
        QFETCH(QByteArray, name);
        // The copy row needs this file to read from, and the rows that expect a name need a zone
        // tree in this place.
        if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Paris")))
            QSKIP("no zone database on this machine");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString how = made.section(QLatin1Char(':'), 0, 0);
        // Takes everything after the first colon, so a path with a colon of its own would stay
        // whole.
        const QString to = made.section(QLatin1Char(':'), 1);
        const QString path = dir.filePath(QStringLiteral("localtime"));
        // A symbolic link can be made to a target that does not exist, so the dangling row passes
        // this step. The none row matches no branch and leaves the path absent.
        if (how == QLatin1String("link"))
            QVERIFY(QFile::link(to, path));
        else if (how == QLatin1String("chain")) {
            // Two hops: localtime points to step, and step to the zone file. Reading only the
            // first link would give a path in the temporary directory, with no zone in it.
            QVERIFY(QFile::link(to, dir.filePath(QStringLiteral("step"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("step")), path));
        } else if (how == QLatin1String("copy"))
            QVERIFY(QFile::copy(to, path));
        QCOMPARE(zone_name_of_link(path), name);
    }

    void digests_equal_the_command_line_tools()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("blob.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The 17 bytes over 3 MiB leave the last block of each digest partly filled, so the
        // padding of an uneven end is covered too.
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        // Without the shifted term the bytes would repeat every 256, and a block read twice or out
        // of order could go unnoticed. With it, positions 128 and 384 differ: the product ends in
        // 128 for both, then 128^1 gives 129 and 128^3 gives 131.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 131) ^ (i >> 7));
        f.write(data);
        // Closed first so that buffered bytes are on disk when the tools, which are other
        // processes, read the file.
        f.close();

        QCOMPARE(Digest::hexFile(path), tool_digest(QStringLiteral("sha256sum"), path));
        QCOMPARE(Digest::hexFile(path, Digest::Md5), tool_digest(QStringLiteral("md5sum"), path));
        // Hashes the bytes in memory while the tool reads the file, so this also ties the two
        // sources together.
        QCOMPARE(Digest::hexHash(data, Digest::Sha1), tool_digest(QStringLiteral("sha1sum"), path));
        qint64 size = 0;
        Digest::hexFile(path, Digest::Sha256, &size);
        // The size reported is the count of bytes in the file, here 3145745.
        QCOMPARE(size, qint64(data.size()));

        // Fed in pieces, as a transfer writes.
        Digest streaming;
        // 4093 is no multiple of the 64-byte block, so pieces end inside blocks and the helper
        // must carry the rest over. The data makes 768 full pieces and a last one of 2321 bytes,
        // which mid cuts short by itself.
        for (int at = 0; at < data.size(); at += 4093)
            streaming.add(data.mid(at, 4093));
        QCOMPARE(streaming.hexResult(), tool_digest(QStringLiteral("sha256sum"), path));
        // A used helper starts again.
        streaming.add(QByteArray());
        // Equal to the digest of no bytes, so nothing of the data above is left after hexResult.
        QCOMPARE(streaming.hexResult(), Digest::hexHash(QByteArray()));

        // A file that cannot be read gives an empty text, distinct from the digest of an empty
        // file. A directory counts as unreadable.
        QVERIFY(Digest::hexFile(dir.filePath(QStringLiteral("absent"))).isEmpty());
        QVERIFY(Digest::hexFile(dir.path()).isEmpty());
        QVERIFY(Digest::sameHex(QStringLiteral("ABCdef"), QStringLiteral("abcDEF")));
        // Two empty texts do not match. Otherwise two failed reads, each giving an empty digest,
        // would pass for equal files.
        QVERIFY(!Digest::sameHex(QString(), QString()));
    }

    void origins_compare_canonically_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("default port written") << "https://127.0.0.5/index.php" << "https://127.0.0.5:443/x" << true;
        QTest::newRow("case of scheme and host") << "HTTPS://LocalHost:8443" << "https://localhost:8443/" << true;
        QTest::newRow("trailing dot") << "http://127.0.0.5./a" << "http://127.0.0.5:80" << true;
        QTest::newRow("other port") << "https://127.0.0.5" << "https://127.0.0.5:8443" << false;
        QTest::newRow("other scheme") << "http://127.0.0.5" << "https://127.0.0.5" << false;
        QTest::newRow("other host") << "https://127.0.0.5" << "https://127.0.0.6" << false;
        QTest::newRow("ipv6") << "https://[::1]:443/" << "https://[::1]/" << true;
        // A text with no scheme is read as https, and the part before the colon as the host, not
        // as a scheme.
        QTest::newRow("bare host:port text") << "127.0.0.5:8443" << "https://127.0.0.5:8443" << true;
    }

    void origins_compare_canonically()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        const ServerOrigin oa = ServerOrigin::fromText(a);
        const ServerOrigin ob = ServerOrigin::fromText(b);
        // Checked first so that a row expecting a difference cannot pass merely because the first
        // text was not understood.
        QVERIFY(oa.isValid());
        QCOMPARE(oa == ob, same);
        // The written form must agree with the operator, so that comparing texts gives the same
        // answer as comparing origins.
        QCOMPARE(oa.toString() == ob.toString(), same);
    }

    void origin_texts_and_resolved_paths()
    {
        // The scheme may carry its separator, and a port of -1 means the scheme's own, so 443 is
        // what the texts below show.
        const ServerOrigin origin(QStringLiteral("https://"), QStringLiteral("127.0.0.5"), -1);
        QCOMPARE(origin.toString(), QStringLiteral("https://127.0.0.5:443"));
        QCOMPARE(origin.hostAndPort(), QStringLiteral("127.0.0.5:443"));
        // An IPv6 host keeps its brackets, without which its colons would run into the port.
        QCOMPARE(ServerOrigin(QUrl(QStringLiteral("https://[::1]:8443/"))).hostAndPort(), QStringLiteral("[::1]:8443"));
        QVERIFY(!ServerOrigin(QUrl(QStringLiteral("file:///etc/passwd"))).isValid());
        QVERIFY(!ServerOrigin().isValid());

        // The default port is left out of the URL although toString writes it, and %20 stays as
        // given, neither decoded nor encoded a second time.
        QCOMPARE(origin.resolved(QStringLiteral("/cgi-bin/up?a=1&b=%20")).toEncoded(),
                 QByteArray("https://127.0.0.5/cgi-bin/up?a=1&b=%20"));
        QCOMPARE(ServerOrigin::fromText(QStringLiteral("127.0.0.5:8443")).resolved(QStringLiteral("/x")).toEncoded(),
                 QByteArray("https://127.0.0.5:8443/x"));
        // Only a path with a single leading slash is resolved. Two slashes would name another
        // host, and some URL readers take a backslash for a slash. A full URL is refused even when
        // it names this very origin.
        for (const char *bad : {"cgi-bin/up", "//127.0.0.9/x", "http://127.0.0.9/x", "", "/\\evil", "https://127.0.0.5/x"})
            QVERIFY2(!origin.resolved(QString::fromLatin1(bad)).isValid(), bad);
        QVERIFY(origin.contains(QUrl(QStringLiteral("https://127.0.0.5:443/x"))));
        QVERIFY(!origin.contains(QUrl(QStringLiteral("https://127.0.0.5:444/x"))));
    }

    // The same request is made twice against a local TLS server, and only the trusted authority
    // changes between them. The refusal must come first, as it shows that the later success is due
    // to the replaced authority.
    void curl_trusts_the_builtin_authority_and_speaks_only_web_protocols()
    {
        auto &certs = ostrel::test::TestCertificates::instance();
        const ostrel::test::TestCert &cert = certs.server();
        QVERIFY(!cert.isNull());
        ostrel::test::TestHttpServer server;
        QVERIFY(server.listenTls(cert.chainPath, cert.keyPath));
        server.setDefaultReply(ostrel::test::HttpReply::ok("trusted"));
        const QByteArray url = server.url(QStringLiteral("/x")).toString().toUtf8();

        // Without the test authority the peer is refused...
        {
            CurlEasy easy;
            CurlTrust::apply(easy.h);
            curl_easy_setopt(easy.h, CURLOPT_URL, url.constData());
            curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, swallow);
            QCOMPARE(curl_easy_perform(easy.h), CURLE_PEER_FAILED_VERIFICATION);
        }
        // ...with it in place of the built-in one, it is trusted.
        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        // Asked for while the test authority is in place. The path is used again further down to
        // check the file's permissions.
        const QString path = CurlTrust::bundle_path();
        {
            CurlEasy easy;
            CurlTrust::apply(easy.h);
            curl_easy_setopt(easy.h, CURLOPT_URL, url.constData());
            curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, swallow);
            const CURLcode code = curl_easy_perform(easy.h);
            // Put back before the comparison, which returns on failure and would leave the test
            // authority trusted for the tests that follow.
            BuiltinCertificateAuthority::restore();
            QCOMPARE(code, CURLE_OK);
        }
        QFileInfo bundle(path);
        QVERIFY(bundle.isFile());
        // Neither the group nor others may read the bundle file.
        QCOMPARE(int(bundle.permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
        // The real built-in authority is back in the bundle once restored.
        QVERIFY(!CurlTrust::bundle().contains(certs.ca().pem().trimmed()));

        {
            // Only the protocol limit is applied to this handle. The expected code is the one for
            // a refused protocol, so a file that is merely missing would not satisfy it.
            CurlEasy easy;
            CurlTrust::restrict_to_web(easy.h);
            curl_easy_setopt(easy.h, CURLOPT_URL, "file:///etc/hostname");
            curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, swallow);
            QCOMPARE(curl_easy_perform(easy.h), CURLE_UNSUPPORTED_PROTOCOL);
        }
    }

    // A quit while a thread waits in the trust bundle's write (a stalled
    // disk): the process ends with that thread still under way, and nothing
    // it holds is destroyed under it.
    void a_process_ending_while_the_trust_is_written_destroys_nothing_held()
    {
        // Declared before the helper so that it is destroyed after it: the directory is still
        // there for as long as the helper process may use it.
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("HOME"), temp.path());
        QProcess helper;
        QVERIFY(ostrel::test::startHelper(helper, QStringLiteral("app_trust_at_exit"), env));
        // Also stops waiting when the helper dies, so a crash at start fails at the next line
        // instead of using up the five seconds.
        QVERIFY(ostrel::test::waitUntil([&] { return helper.canReadLine() || helper.state() != QProcess::Running; }, 5000));
        QCOMPARE(helper.readLine(), QByteArray("writing\n"));
        // The thread reaches the pipe and waits there, holding the bundle's lock.
        QTest::qWait(200);
        // An empty text means the helper ended without a fault. Otherwise the text says what went
        // wrong and becomes the failure message.
        const QString fault = ostrel::test::quitCleanly(helper);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Had the write finished, the process would have ended with no thread under way and the
        // test would have shown nothing.
        QVERIFY(!helper.readAllStandardOutput().contains("written"));
    }

    // The server's texts name one moment each, even in the hours a Paris clock
    // change skips (spring) or repeats (autumn).
    void server_time_texts_are_read_and_written_as_utc_data()
    {
        // An epoch of -1 marks a text that must be refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("epoch_ms");
        // Paris clocks go from 02:00 to 03:00 that night, so 02:30 does not exist there, but as
        // UTC it is a plain moment. It lies 1800 seconds after the 02:00 of the compact row:
        // 1774749600 + 1800 = 1774751400, then the 123 milliseconds.
        QTest::newRow("skipped hour") << "2026-03-29 02:30:00.123" << "yyyy-MM-dd HH:mm:ss.zzz" << qint64(1774751400123);
        QTest::newRow("repeated hour") << "2026-10-25 02:30:00.000" << "yyyy-MM-dd HH:mm:ss.zzz" << qint64(1792895400000);
        QTest::newRow("compact") << "20260329020000" << "yyyyMMddHHmmss" << qint64(1774749600000);
        QTest::newRow("summer") << "2026-07-01 12:00:00.000" << "yyyy-MM-dd HH:mm:ss.zzz" << qint64(1782907200000);
        QTest::newRow("not a time") << "2026-13-01 12:00:00.000" << "yyyy-MM-dd HH:mm:ss.zzz" << qint64(-1);
        QTest::newRow("wrong form") << "2026-07-01" << "yyyy-MM-dd HH:mm:ss.zzz" << qint64(-1);
        // The stream's own form, read with every picture.
        QTest::newRow("stream, skipped hour") << "20260329023000123" << "yyyyMMddHHmmsszzz" << qint64(1774751400123);
        QTest::newRow("stream, repeated hour") << "20261025023000999" << "yyyyMMddHHmmsszzz" << qint64(1792895400999);
        QTest::newRow("stream, leap day") << "20280229235959999" << "yyyyMMddHHmmsszzz" << qint64(1835481599999);
        QTest::newRow("stream, no such day") << "20270229120000000" << "yyyyMMddHHmmsszzz" << qint64(-1);
        QTest::newRow("stream, hour 24") << "20260701240000000" << "yyyyMMddHHmmsszzz" << qint64(-1);
        // A letter O stands where a zero belongs. The text still has 17 characters, as has the one
        // with a sign below, so a check of the length alone would let both through.
        QTest::newRow("stream, a letter") << "2026070112000O000" << "yyyyMMddHHmmsszzz" << qint64(-1);
        QTest::newRow("stream, a sign") << "2026070112000-100" << "yyyyMMddHHmmsszzz" << qint64(-1);
        QTest::newRow("stream, one digit more") << "202607011200000000" << "yyyyMMddHHmmsszzz" << qint64(-1);
        QTest::newRow("stream, one digit less") << "2026070112000000" << "yyyyMMddHHmmsszzz" << qint64(-1);
        QTest::newRow("wrong separator") << "2026-07-01 12:00:00,000" << "yyyy-MM-dd HH:mm:ss.zzz" << qint64(-1);
    }
    void server_time_texts_are_read_and_written_as_utc()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(qint64, epoch_ms);
        // Under Paris time a text wrongly read as local would be one or two hours off, or fall
        // into a skipped hour. On a machine set to UTC such a mistake would not show.
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        const QDateTime time = TimeText::read_utc(text, format);
        if (epoch_ms < 0) {
            QVERIFY(!time.isValid());
            // Writing an invalid time gives an empty text, not a made-up date.
            QVERIFY(TimeText::write_utc(time, format).isEmpty());
            return;
        }
        QVERIFY(time.isValid());
        QCOMPARE(time.toMSecsSinceEpoch(), epoch_ms);
        // Reading and writing with one format must give back the same characters, milliseconds
        // included.
        QCOMPARE(TimeText::write_utc(time, format), text);
        // A local time of the same moment is written as UTC too.
        QCOMPARE(TimeText::write_utc(time.toLocalTime(), format), text);
    }

    // Server times in fixed-width digits are read without Qt's text parser:
    // whatever the text, the time (or its absence) is the one the parser
    // reads, for each form the client reads (stream headers, recordings,
    // exports, downloads) and for the forms the quick reader leaves to it.
    void server_time_texts_read_as_qt_reads_them_data()
    {
        // No expected value is listed: the test asks Qt for it. A row can therefore be added for
        // any odd text without first working out how Qt treats it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        const QString stream = QStringLiteral("yyyyMMddHHmmsszzz");
        const QString compact = QStringLiteral("yyyyMMddHHmmss");
        const QString shown = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
        QTest::newRow("stream") << "20260329023000123" << stream;
        QTest::newRow("stream, first moment") << "00010101000000000" << stream;
        QTest::newRow("stream, last moment") << "99991231235959999" << stream;
        QTest::newRow("stream, year 0") << "00000101000000000" << stream;
        QTest::newRow("stream, month 0") << "20260001120000000" << stream;
        QTest::newRow("stream, day 0") << "20260700120000000" << stream;
        QTest::newRow("stream, day 32") << "20260732120000000" << stream;
        QTest::newRow("stream, Feb 29 of 2027") << "20270229120000000" << stream;
        // 2100 is no leap year, being divisible by 100 but not by 400, while 2000 in the next row
        // is one.
        QTest::newRow("stream, Feb 29 of 2100") << "21000229120000000" << stream;
        QTest::newRow("stream, Feb 29 of 2000") << "20000229120000000" << stream;
        QTest::newRow("stream, 24:00:00") << "20260701240000000" << stream;
        QTest::newRow("stream, 60 minutes") << "20260701126000000" << stream;
        QTest::newRow("stream, 60 seconds") << "20260701235960000" << stream;
        QTest::newRow("stream, trailing garbage") << "20260701120000000x" << stream;
        QTest::newRow("stream, trailing space") << "20260701120000000 " << stream;
        QTest::newRow("stream, leading space") << " 20260701120000000" << stream;
        QTest::newRow("stream, short") << "2026070112" << stream;
        QTest::newRow("stream, empty") << "" << stream;
        QTest::newRow("stream, a sign") << "+2026070112000000" << stream;
        // These characters are digits to Unicode but not ASCII, so code that subtracts '0' or
        // relies on QChar::isDigit could part ways with the parser here.
        QTest::newRow("stream, Arabic-Indic digits") << QString::fromUtf8("٢٠٢٦٠٧٠١١٢٠٠٠٠٠٠٠") << stream;
        QTest::newRow("stream, full-width digits") << QString::fromUtf8("２０２６０７０１１２００００００００") << stream;
        QTest::newRow("compact") << "20260329020000" << compact;
        QTest::newRow("compact, 60 seconds") << "20260329020060" << compact;
        QTest::newRow("compact, with milliseconds") << "20260329020000123" << compact;
        QTest::newRow("shown") << "2026-10-25 02:30:00.000" << shown;
        QTest::newRow("shown, 24:00:00") << "2026-07-01 24:00:00.000" << shown;
        QTest::newRow("shown, 60 seconds") << "2026-06-30 23:59:60.000" << shown;
        QTest::newRow("shown, Feb 29 of 2027") << "2027-02-29 12:00:00.000" << shown;
        QTest::newRow("shown, one-digit month") << "2026-7-01 12:00:00.000" << shown;
        QTest::newRow("shown, 'T' between") << "2026-07-01T12:00:00.000" << shown;
        QTest::newRow("shown, two spaces") << "2026-07-01  12:00:00.000" << shown;
        QTest::newRow("shown, trailing garbage") << "2026-07-01 12:00:00.000Z" << shown;
        QTest::newRow("shown, no milliseconds") << "2026-07-01 12:00:00" << shown;
        QTest::newRow("shown, Arabic-Indic digits")
            << QString::fromUtf8("٢٠٢٦-٠٧-٠١ ١٢:٠٠:٠٠.٠٠٠") << shown;
        // From here on the formats have quoted text, other field widths or missing parts, where
        // matching fixed positions would easily differ from Qt.
        QTest::newRow("'T' in the form") << "2026-07-01T12:00:00" << "yyyy-MM-ddTHH:mm:ss";
        QTest::newRow("quoted 'T'") << "2026-07-01T12:00:00" << "yyyy-MM-dd'T'HH:mm:ss";
        QTest::newRow("quoted letters") << "2026-07-01 12h00" << "yyyy-MM-dd HH'h'mm";
        QTest::newRow("one z") << "2026-07-01 12:00:00.5" << "yyyy-MM-dd HH:mm:ss.z";
        QTest::newRow("two z") << "2026-07-01 12:00:00.50" << "yyyy-MM-dd HH:mm:ss.zz";
        QTest::newRow("four z") << "2026-07-01 12:00:00.5000" << "yyyy-MM-dd HH:mm:ss.zzzz";
        QTest::newRow("two-digit year") << "26-07-01 12:00:00" << "yy-MM-dd HH:mm:ss";
        QTest::newRow("one-digit fields") << "2026-7-1 9:5:3" << "yyyy-M-d H:m:s";
        QTest::newRow("12-hour clock") << "2026-07-01 12:00:00" << "yyyy-MM-dd hh:mm:ss";
        QTest::newRow("date only") << "2026-07-01" << "yyyy-MM-dd";
        QTest::newRow("time only") << "12:00:00" << "HH:mm:ss";
    }
    void server_time_texts_read_as_qt_reads_them()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        // Qt's own reading: the zone written in, so no local time is made.
        const QDateTime parsed = QDateTime::fromString(text + QStringLiteral(" Z"), format + QStringLiteral(" t"));
        const QDateTime read = TimeText::read_utc(text, format);
        // Validity is compared first, because the fields of two invalid times say nothing. When
        // both are invalid the row is done.
        QCOMPARE(read.isValid(), parsed.isValid());
        if (!parsed.isValid())
            return;
        QCOMPARE(read.toMSecsSinceEpoch(), parsed.toMSecsSinceEpoch());
        // Equal milliseconds would also hold for a local time of the same moment. The offset, and
        // the date and time fields after it, show that the result itself is in UTC.
        QCOMPARE(read.offsetFromUtc(), 0);
        QCOMPARE(read.date(), parsed.toUTC().date());
        QCOMPARE(read.time(), parsed.toUTC().time());
    }

    // The counterpart for local texts: here the Paris clock does count. The skipped 02:30 must
    // come back invalid, not moved to a neighbouring hour, and 14:00 in July is 12:00 UTC because
    // summer time is two hours ahead.
    void local_texts_skip_what_the_clock_skips()
    {
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        QVERIFY(!TimeText::read_local(u"2026-03-29 02:30:00", u"yyyy-MM-dd HH:mm:ss").isValid());
        const QDateTime summer = TimeText::read_local(u"2026-07-01 14:00:00", u"yyyy-MM-dd HH:mm:ss");
        QCOMPARE(summer.toUTC(), QDateTime(QDate(2026, 7, 1), QTime(12, 0), QTimeZone::utc()));
    }
};

// The class is declared in a source file, so the moc output included after this line supplies its
// meta-object, through which Qt finds the slots to run.
OSTREL_TEST(TestSharedHelpers)
#include "tst_shared_helpers.moc"
