#include "app/Http_singleton.h"
#include "app/Log.h"
#include "bridge/PageMessageLog.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/RunningProgram.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 kLimit = 15000000;
const char kBanner[] = "[INFO] Application :: START OSTREL DEDIZA 3.4.6_22DID";

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

void write_filler(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, 'x');
    qint64 left = size;
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, block.size());
        QCOMPARE(f.write(block.constData(), n), n);
        left -= n;
    }
}

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT
private slots:
    void log_is_silent_at_debug_level_0()
    {
        Http_singleton *hs = Http_singleton::instance();
        const int saved = hs->get_debug_level();
        hs->set_debug_level(0);
        int received = 0;
        static int *counter = nullptr;
        counter = &received;
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {
            ++*counter;
        });
        log("[INFO] Test :: silent");
        hs->set_debug_level(1);
        log("[INFO] Test :: heard");
        qInstallMessageHandler(previous);
        hs->set_debug_level(saved);
        QCOMPARE(received, 1);
    }

    void program_starts_logs_its_banner_and_keeps_running()
    {
        QTemporaryDir home;
        // A runtime folder others can read: Qt warns about it at start-up.
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                          | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                          | QFileDevice::ExeOther));

        RunningProgram program(home.path(), {QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()}});
        QVERIFY(program.process().waitForStarted(10000));
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                 qPrintable(program.logText()));
        QByteArray errors;
        QVERIFY2(ostrel::test::waitUntil(
                     [&] {
                         errors += program.process().readAllStandardError();
                         return errors.contains("{Warning} QStandardPaths: wrong permissions on runtime directory");
                     },
                     10000),
                 errors.right(2000).constData());

        const QStringList lines = program.logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression stamp(QStringLiteral("^\\[\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] "));
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        // The first line of the file is the banner; warnings never reach the file.
        QVERIFY2(lines.first().endsWith(QStringLiteral("] {Debug} ") + quoted(QString::fromLatin1(kBanner))),
                 qPrintable(lines.first()));
        QVERIFY(!program.logText().contains(QLatin1String("{Warning}")));
        QVERIFY(!program.logText().contains(QLatin1String("wrong permissions on runtime directory")));
        QVERIFY(program.logText().contains(quoted(QStringLiteral("[INFO] MAIN :: failed to start crashpad"))));
        QVERIFY(program.logText().contains(QStringLiteral("[INFO] MAIN :: renderer :: ")));
        QVERIFY(!program.logText().contains(QLatin1String("MAIN :: Quit")));
        QVERIFY(QDir(home.path() + QStringLiteral("/.DUZivera/crash_reports/metrics")).exists());

        // Still running: nothing ends it but its last window.
        QVERIFY(!program.process().waitForFinished(1000));
        QCOMPARE(program.process().state(), QProcess::Running);
    }

    void log_file_size_limit_data()
    {
        QTest::addColumn<qint64>("extraBytes");
        QTest::addColumn<QString>("firstLineAfter");
        // The count reaching exactly the limit after the banner keeps the
        // file; the next line passes it, empties the file and is lost, so the
        // file restarts with the third line.
        QTest::newRow("exactly the limit") << qint64(0) << "[INFO] Application :: product ";
        // One byte more: the banner itself empties the file.
        QTest::newRow("one byte over") << qint64(1) << "[INFO] Application :: INFORMATIONS";
    }

    void log_file_size_limit()
    {
        QFETCH(qint64, extraBytes);
        QFETCH(QString, firstLineAfter);
        QTemporaryDir home;
        const QString bannerLine = QStringLiteral("[16/12/2026 05:06:14.123] {Debug} ") + quoted(QString::fromLatin1(kBanner));
        const qint64 existing = kLimit - (bannerLine.toUtf8().size() + 1) + extraBytes;
        write_filler(home.path() + QStringLiteral("/.DUZivera/kwlogfile.log"), existing);

        RunningProgram program(home.path());
        QVERIFY(program.waitForLog(QStringLiteral("new window :: show maximized")));
        const QString text = program.logText();
        QVERIFY(!text.contains(QLatin1Char('x')) || !text.startsWith(QLatin1Char('x')));
        QVERIFY(QFileInfo(program.logPath()).size() < 100000);
        const QString first = text.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(first.contains(quoted(firstLineAfter).chopped(1)), qPrintable(first));
    }

    // A crash, then the next start: its first line empties the full log,
    // whose lines (those that explain the crash) are kept as the older
    // part, owner-only.
    void crash_lines_outlive_the_next_start()
    {
        QTemporaryDir home;
        const QString path = home.path() + QStringLiteral("/.DUZivera/kwlogfile.log");
        write_filler(path, kLimit - 100);
        {
            QFile log(path);
            QVERIFY(log.open(QIODevice::Append));
            log.write("[16/12/2026 05:06:14.123] {Debug} \"[ERROR] live :: decoder lost, last line before the crash\"\n");
        }
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        RunningProgram program(home.path());
        QVERIFY(program.waitForLog(QStringLiteral("new window :: show maximized")));
        QVERIFY(QFileInfo(program.logPath()).size() < 100000);
        const QString older = path + QStringLiteral(".1");
        QVERIFY(QFileInfo::exists(older));
        QCOMPARE(QFileInfo(older).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile kept(older);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.size() >= kLimit);
        QVERIFY(kept.readAll().contains("last line before the crash"));
    }

    // A link planted at the log's name: not written through, and the
    // program says once on standard error that it has no log file.
    void planted_link_at_the_log_is_said_once()
    {
        QTemporaryDir home;
        const QString target = home.path() + QStringLiteral("/notes.txt");
        {
            QFile notes(target);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("notes\n");
        }
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.DUZivera")));
        QVERIFY(QFile::link(target, home.path() + QStringLiteral("/.DUZivera/kwlogfile.log")));
        RunningProgram program(home.path());
        QByteArray errors;
        QVERIFY2(ostrel::test::waitUntil(
                     [&] {
                         errors += program.process().readAllStandardError();
                         return errors.contains("new window :: show maximized");
                     },
                     20000),
                 errors.right(2000).constData());
        QCOMPARE(errors.count("[WARN] Log :: no log file written :: "), 1);
        QFile notes(target);
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("notes\n"));
    }

    // The log's content kept as the older part whole or not at all: a disk
    // that fills up (a file size limit here) or a folder at the older name
    // leaves no part named as the older log; a link planted at either name
    // is never written through.
    void older_part_is_kept_whole_or_not_at_all_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("kept");
        QTest::newRow("kept") << "" << true;
        QTest::newRow("the disk fills up") << "full" << false;
        QTest::newRow("a folder at the older name") << "folder" << false;
        QTest::newRow("a link at the older name") << "link" << true;
        QTest::newRow("a link at the copy's name") << "part-link" << false;
    }
    void older_part_is_kept_whole_or_not_at_all()
    {
        QFETCH(QString, planted);
        QFETCH(bool, kept);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString source = home.path() + QStringLiteral("/kwlogfile.log");
        const QString older = source + QStringLiteral(".1");
        const QString elsewhere = home.path() + QStringLiteral("/notes.txt");
        write_filler(source, 3 * 1024 * 1024);
        const QByteArray previous("previous older part, whole\n");
        const QByteArray notes("notes\n");
        for (const auto &[path, text] : {std::pair{older, previous}, std::pair{elsewhere, notes}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), text.size());
        }
        if (planted == QLatin1String("folder")) {
            QVERIFY(QFile::remove(older));
            QVERIFY(QDir().mkpath(older));
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QFile::remove(older));
            QVERIFY(QFile::link(elsewhere, older));
        } else if (planted == QLatin1String("part-link")) {
            QVERIFY(QFile::link(elsewhere, older + QStringLiteral(".part")));
        }
        const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // A full disk: writes past 1 MiB fail (EFBIG, the signal ignored).
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (planted == QLatin1String("full")) {
            struct rlimit small = saved;
            small.rlim_cur = 1024 * 1024;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        int error = 0;
        const bool done = LogFile::keep_copy(fd, older, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousSignal);
        ::close(fd);

        QCOMPARE(done, kept);
        QCOMPARE(error == 0, kept);
        QVERIFY(!QFileInfo::exists(older + QStringLiteral(".part")) || planted == QLatin1String("part-link"));
        QFile notesFile(elsewhere);
        QVERIFY(notesFile.open(QIODevice::ReadOnly));
        QCOMPARE(notesFile.readAll(), notes);
        const QFileInfo olderInfo(older);
        if (kept) {
            QVERIFY(!olderInfo.isSymLink());
            QCOMPARE(olderInfo.size(), 3 * 1024 * 1024);
            QCOMPARE(olderInfo.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        } else if (planted == QLatin1String("folder")) {
            QVERIFY(olderInfo.isDir());
        } else {
            // The older part kept before stays as it was, never a cut copy.
            QFile olderFile(older);
            QVERIFY(olderFile.open(QIODevice::ReadOnly));
            QCOMPARE(olderFile.readAll(), previous);
        }
    }

    void big_old_log_is_emptied_by_the_first_line()
    {
        QTemporaryDir home;
        write_filler(home.path() + QStringLiteral("/.DUZivera/kwlogfile.log"), 20 * 1000 * 1000);
        RunningProgram program(home.path());
        QVERIFY(program.waitForLog(QStringLiteral("new window :: show maximized")));
        QVERIFY(QFileInfo(program.logPath()).size() < 100000);
        QVERIFY(program.logText().startsWith(QLatin1Char('[')));
    }

    // The real program on a page that floods sixty-four windows with 8 KB
    // messages a hundred times a second (each batch sent once the one
    // before was answered), its positions and an animation's log() lines
    // with them, then quits during it: the log grows by a bound the time
    // sets, its start-up lines stay, a failing snapshot during the flood is
    // logged at once, and the quit says what was left out.
    void a_page_flooding_sixty_four_windows_keeps_the_log_within_its_budget()
    {
        const QByteArray script = R"JS(
var kwusersession = JSON.stringify({sessionid: 'MUR', user_login: 'operateur'});
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.JsInterface, pad = 'x'.repeat(8000), tick = 0, waiting = false;
  bridge.signalmesg.connect(function (m) {
    if (m.mesg_type === 'available_browsers' && m.http_uri === 'batch') waiting = false;
  });
  bridge.log('[INFO] mur :: flood starts');
  var step = function () {
    if (!waiting) {
      var tiles = [];
      for (var w = 1; w <= 64; ++w) {
        bridge.mesg({mesg_type: 'video_control', control: tick % 2 ? 'play' : 'pause', video_id: w, pad: pad});
        tiles.push({id: w, left: (w % 8) * 100 + tick % 50, top: Math.floor(w / 8) * 60, width: 96, height: 56});
      }
      bridge.mesg({mesg_type: 'video_plugins_position', video_plugins: tiles, pad: pad});
      bridge.log('[INFO] animation step ' + tick + ' ' + pad.substring(0, 1000));
      if (tick === 200)
        bridge.mesg({mesg_type: 'video_overlay_snapshot', type: 'jpg', video_id: 4242});
      ++tick;
      waiting = true;
      bridge.mesg({mesg_type: 'get_browsers_list', http_uri: 'batch'});
    }
    setTimeout(step, 10);
  };
  step();
});
)JS";
        ostrel::test::TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/bin/kwservercheck.php", ostrel::test::HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php",
                  ostrel::test::HttpReply::html("<html><head><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>\n"
                                  + script + "</script></head><body></body></html>"));
        QTemporaryDir home;
        QElapsedTimer running;
        running.start();
        RunningProgram program(home.path(),
                               {QStringLiteral("--url=") + server.url(QStringLiteral("/index.php")).toString(),
                                QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
                                {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy")}});
        QVERIFY2(program.waitForLog(QStringLiteral("mur :: flood starts"), ostrel::test::scaled(60000)),
                 qPrintable(program.logText().right(3000)));
        const qint64 before = program.logText().section(QStringLiteral("mur :: flood starts"), 0, 0).toUtf8().size();
        QVERIFY2(program.waitForLog(QStringLiteral("snapshot :: plugin not found :: 4242"), ostrel::test::scaled(60000)),
                 qPrintable(program.logText().right(3000)));
        // Some more of it, then a quit in the middle.
        QTest::qWait(10000);
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY(program.process().waitForFinished(ostrel::test::scaled(30000)));
        const qint64 elapsed_ms = running.elapsed();
        const QString log = program.logText();
        const qint64 flood_bytes = log.toUtf8().size() - before;
        qInfo("%lld bytes of log in %lld ms", flood_bytes, elapsed_ms);

        // Within the page's budget for all the time the program ran, one
        // line cut at its size past it, and the count lines of its flows.
        const qint64 bound = PageMessageLog::kBudgetBurstBytes + PageMessageLog::kBudgetBytesPerSecond * elapsed_ms / 1000
            + 3 * PageMessageLog::kWholeCharsKept + 128 * 200;
        QVERIFY2(flood_bytes <= bound, qPrintable(QStringLiteral("%1 bytes, %2 at most").arg(flood_bytes).arg(bound)));
        QVERIFY2(log.section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("] {Debug} ") + quoted(QString::fromLatin1(kBanner))),
                 qPrintable(log.left(300)));
        QVERIFY(log.contains(QStringLiteral("new window :: show maximized")));
        // The snapshot's failure, a kind not seen before and an error, is
        // in the log in its place, not only counted.
        const qsizetype error_at = log.indexOf(QStringLiteral("[ERROR] JSInterface :: snapshot :: plugin not found :: 4242"));
        const qsizetype last_said = log.lastIndexOf(QStringLiteral("page log budget :: "));
        QVERIFY2(error_at > 0 && error_at < last_said, qPrintable(log.right(3000)));
        // The quit says what the budget kept out, by kind, as the page goes.
        static const QRegularExpression said(QStringLiteral("page log budget :: (\\d+) lines, (\\d+) bytes not written"));
        qint64 left_lines = 0;
        for (auto it = said.globalMatch(log); it.hasNext();)
            left_lines += it.next().captured(1).toLongLong();
        QVERIFY2(left_lines > 0, qPrintable(log.right(3000)));
        const QString last = log.mid(log.lastIndexOf(QStringLiteral("page log budget :: "))).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(last.contains(QStringLiteral("video_control : ")), qPrintable(last));
        QVERIFY2(last_said < log.indexOf(QStringLiteral("[INFO] MAIN :: Quit")), qPrintable(log.right(3000)));
    }
};

OSTREL_TEST(TestLogging)
#include "tst_logging.moc"
