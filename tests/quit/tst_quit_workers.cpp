#include "../downloads/PlaybackStream.h"
#include "app/Digest.h"
#include "app/Main.h"
#include "app/ThreadRelease.h"
#include "downloads/DownloadFileEntry.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
#include "export/RawExport.h"
#include "recordings/KWFile.h"
#include "app/Http_singleton.h"
#include "settings/Settings.h"
#include "settings/StoreOnDisk.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingDay.h"
#include "support/RunningProgram.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

using namespace ostrel::test;

namespace {

constexpr int kRuns = 20;
constexpr int kCameras = 1200;

// A day whose camera list must be read from thousands of camera files: in
// the day folder (what a player's fill reads) and in an hour folder (what
// the index rebuild reads).
QString make_day(const QString &base)
{
    const QString day = base + QStringLiteral("/ostrel_0a1b-2c3d-4e5f-6a7b/2024-05-01");
    QDir().mkpath(day + QStringLiteral("/090000"));
    for (int id = 1; id <= kCameras; ++id) {
        const KWFile::CameraTable one{{id, QStringLiteral("Caméra %1").arg(id)}};
        KWFile::create_kwnfo_index_file(QFileInfo(day + QStringLiteral("/%1_camera.kwnfo").arg(id)), one);
        KWFile::create_kwnfo_index_file(QFileInfo(day + QStringLiteral("/090000/%1_camera.kwnfo").arg(id)), one);
    }
    return day;
}

// The cameras the day's list names; -1 when it does not exist.
int listed_cameras(const QString &day)
{
    const QFileInfo index(day + QStringLiteral("/index.kwnfo"));
    if (!index.exists())
        return -1;
    return int(KWFile::check_and_parse_nfo_file(index, {}).size());
}

struct HelperRun
{
    bool ended = false;
    int code = -1;
    qint64 ms = 0;
    QString out;
    QString err;
};

HelperRun run_helper(const QString &mode, const QString &day, int delay_ms)
{
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quit_worker_helper"));
    if (!QFileInfo::exists(helper.program()))
        helper.setProgram(qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/bin/quit_worker_helper"));
    helper.setArguments({mode, day, QString::number(delay_ms)});
    HelperRun run;
    QElapsedTimer clock;
    clock.start();
    helper.start();
    run.ended = helper.waitForFinished(Startup::kQuitBoundMs + 10000);
    run.ms = clock.elapsed();
    if (!run.ended) {
        helper.kill();
        helper.waitForFinished(5000);
    }
    run.code = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    run.out = QString::fromUtf8(helper.readAllStandardOutput());
    run.err = QString::fromUtf8(helper.readAllStandardError());
    return run;
}

// The helper running one export until the program's own quit signal: started
// with the arguments, SIGTERM once it said "STARTED" and `delay_ms` passed.
// `signal` false: the helper quits by itself once started.
QByteArray read_whole(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

HelperRun run_helper_until_signal(const QStringList &arguments, int delay_ms,
                                  const std::function<void()> &meanwhile = {},
                                  const QString &program = QStringLiteral("quit_worker_helper"), bool signal = true,
                                  const QList<QPair<QString, QString>> &environment = {})
{
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program);
    if (!QFileInfo::exists(helper.program()))
        helper.setProgram(qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/bin/") + program);
    helper.setArguments(arguments);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto &variable : environment)
        variables.insert(variable.first, variable.second);
    helper.setProcessEnvironment(variables);
    HelperRun run;
    helper.start();
    QByteArray out;
    const bool started = waitUntil(
        [&] {
            if (meanwhile)
                meanwhile();
            out += helper.readAllStandardOutput();
            return out.contains("STARTED") || helper.state() == QProcess::NotRunning;
        },
        120000);
    QElapsedTimer clock;
    clock.start();
    if (started && helper.state() != QProcess::NotRunning && signal) {
        QTest::qWait(delay_ms);
        ::kill(pid_t(helper.processId()), SIGTERM);
        clock.restart();
    }
    // The peer goes on feeding it meanwhile.
    run.ended = waitUntil(
        [&] {
            if (meanwhile)
                meanwhile();
            return helper.state() == QProcess::NotRunning;
        },
        Startup::kQuitBoundMs + 10000);
    run.ms = clock.elapsed();
    if (!run.ended) {
        helper.kill();
        helper.waitForFinished(5000);
    }
    run.code = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    run.out = QString::fromUtf8(out + helper.readAllStandardOutput());
    run.err = QString::fromUtf8(helper.readAllStandardError());
    return run;
}

// A slow server's large file for a row of the downloads panel: fed while
// the helper reads it, so nothing piles up for nobody.
struct PanelDownloadPeer
{
    TestHttpServer server;
    std::shared_ptr<TestHttpStream> stream = std::make_shared<TestHttpStream>();
    QTemporaryDir out;
    const QByteArray piece = QByteArray(64 * 1024, 'v');

    bool start()
    {
        if (!server.listen())
            return false;
        HttpReply reply = HttpReply::streamed(stream, "application/octet-stream");
        reply.setHeader("Content-Length", QByteArray::number(qint64(512) * 1024 * 1024));
        server.on("GET", QStringLiteral("/kwdata/jour.kwvideo"), reply);
        return true;
    }
    QString target() const { return out.filePath(QStringLiteral("jour.kwvideo")); }
    // The helper's arguments for `mode`.
    QStringList arguments(const QString &mode) const
    {
        return {mode, server.baseUrl().toString(), QStringLiteral("/kwdata/jour.kwvideo?key=s3ss"), target()};
    }
    void feed()
    {
        if (stream->attachedCount() > 0)
            stream->push(piece);
    }
};

// What a helper's quit must show: status 0 within the bound, every worker
// ended by the quit's stop (not after it) and none alive at `main`'s return.
void check_clean_quit(const HelperRun &run, const char *what)
{
    qInfo("%s: quit in %lld ms after the signal", what, static_cast<long long>(run.ms));
    const QString seen = QString::fromLatin1(what) + QLatin1Char(' ') + run.out + run.err.right(3000);
    QVERIFY2(run.ended && run.code == 0, qPrintable(seen + QString::number(run.code)));
    QVERIFY2(run.out.contains(QStringLiteral("STARTED")), qPrintable(seen));
    QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(QString::number(run.ms) + QLatin1Char(' ') + seen));
    QVERIFY2(run.out.contains(QStringLiteral("UNFINISHED:\n")), qPrintable(seen));
    QVERIFY2(run.out.contains(QStringLiteral("ALIVE:\n")), qPrintable(seen));
    QVERIFY2(!run.err.contains(QStringLiteral("AddressSanitizer")) && !run.err.contains(QStringLiteral("runtime error")),
             qPrintable(seen));
}

// Files under `folder` (hidden ones too), by path relative to it.
QStringList files_under(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// The real program's start in `home` (the next start): what it said of the
// exports the previous run cut short, once its window showed.
QString next_start_says(const QString &home)
{
    RunningProgram program(home);
    const QString logPath = home + QStringLiteral("/.DUZivera/kwlogfile.log");
    const auto said = [&] {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    waitUntil([&] { return said().contains(QStringLiteral("Interrupted Work ::")); }, 60000);
    // Whatever else it does at start is not this test's.
    QTest::qWait(500);
    ::kill(pid_t(program.process().processId()), SIGTERM);
    program.process().waitForFinished(Startup::kQuitBoundMs + 2000);
    return said();
}

// A helper's environment on a disk whose syncs of files under `root` each
// take `ms` longer (an SD card, a disk busy with recordings).
QList<QPair<QString, QString>> slow_disk(const QString &root, int ms)
{
    return {{QStringLiteral("LD_PRELOAD"), binaryPath(QStringLiteral("bin/libslow_sync_preload.so"))},
            {QStringLiteral("OSTREL_SLOW_SYNC_MATCH"), root + QLatin1Char('/')},
            // A negative `ms`: syncs that never return (a disk that dropped).
            {QStringLiteral("OSTREL_SLOW_SYNC_MS"), ms < 0 ? QStringLiteral("never") : QString::number(ms)},
            // A sanitized program takes the preloaded library before its runtime.
            {QStringLiteral("ASAN_OPTIONS"),
             qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0")}};
}

QString tail(const HelperRun &run)
{
    return QStringLiteral("code %1 after %2 ms\n%3\n%4").arg(run.code).arg(run.ms).arg(run.out, run.err.right(2000));
}

// Eight recordings of 64 MiB that compress to almost nothing: seconds to
// unpack, an instant to fetch. Their names in *names, the archive in *body.
bool make_day_archive(const QString &root, QStringList *names, QByteArray *body)
{
    const QString source = root + QStringLiteral("/source");
    if (!QDir().mkpath(source))
        return false;
    names->clear();
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("1_20240105_1432%1.kwvideo").arg(i, 2, 10, QLatin1Char('0'));
        QFile file(source + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024))
            return false;
        names->append(name);
    }
    const QString packed_path = root + QStringLiteral("/day.kwtar");
    if (!MediaFixtures::run(QStringLiteral("tar"),
                            QStringList{QStringLiteral("czf"), packed_path, QStringLiteral("-C"), source} + *names))
        return false;
    QFile packed(packed_path);
    if (!packed.open(QIODevice::ReadOnly))
        return false;
    *body = packed.readAll();
    return !body->isEmpty();
}

DownloadFileEntry archive_entry(const QString &folder, const QString &job, const QString &url, const QByteArray &body)
{
    DownloadFileEntry entry;
    entry.set_file_name(QStringLiteral("cam1_20240105_143200_ab12.kwtar"));
    entry.set_file_size(QString::number(body.size() / 1024 + 1));
    entry.set_file_url(url);
    entry.set_absolute_path(folder + QLatin1Char('/') + entry.file_name());
    entry.set_archive_path(job);
    entry.set_date(QStringLiteral("2024-01-05"));
    entry.set_time(QStringLiteral("143200"));
    entry.set_sha256(Digest::hexHash(body));
    return entry;
}

// A day archive served at /dl/day with its digest, and the download entry
// that fetches it and unpacks it into <root>/job/2024-01-05/143200.
struct ServedDayArchive
{
    QString job;
    QString folder;
    QStringList names;
    QByteArray body;
    DownloadFileEntry entry;

    bool serve(const QString &root, TestHttpServer &server)
    {
        job = root + QStringLiteral("/job");
        folder = job + QStringLiteral("/2024-01-05/143200");
        if (!QDir().mkpath(folder) || !make_day_archive(root, &names, &body))
            return false;
        HttpReply reply = HttpReply::ok(body, "application/octet-stream");
        reply.setHeader("Content-Digest", "sha-256=" + Digest::hexHash(body).toLatin1());
        server.on("GET", QStringLiteral("/dl/day"), reply);
        entry = archive_entry(folder, job, server.urlString(QStringLiteral("/dl/day?x=1")), body);
        return true;
    }
};

// The day both player exports are cut short in: sixteen minutes of camera 1
// "Quai" from 09:00, without an index.
bool build_sixteen_minutes(RecordingDay &day)
{
    RecordingDaySpec plan;
    DayCamera camera{1, QStringLiteral("Quai"), {}};
    for (int m = 0; m < 16; ++m)
        camera.minutes.append(QTime(9, m));
    plan.cameras = {camera};
    plan.buildIndex = false;
    return day.build(plan);
}

} // namespace

// A quit while a worker the players let go still reads a day: the worker is
// stopped between cameras or files and waited for, `main` returns with no
// worker thread left and the process ends with 0, every time; the work left
// is done at the next start.
class TestQuitWorkers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_day = make_day(m_tmp.path());
    }

    void a_quit_while_workers_read_a_day_ends_with_none_left_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("stale day rebuilt") << "index";
        QTest::newRow("day's cameras read") << "cameras";
    }
    void a_quit_while_workers_read_a_day_ends_with_none_left()
    {
        QFETCH(QString, mode);
        const QString day = m_day;
        QFile::remove(day + QStringLiteral("/index.kwnfo"));
        for (int i = 0; i < kRuns; ++i) {
            // Spread over the whole read, from its first steps on.
            const HelperRun run = run_helper(mode, day, i * 7);
            QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
            QVERIFY2(run.out.contains(QStringLiteral("ALIVE:\n")), qPrintable(tail(run)));
            // Ended by the quit's stop itself, not some time after it.
            QVERIFY2(run.out.contains(QStringLiteral("UNFINISHED:\n")), qPrintable(tail(run)));
            QVERIFY2(!run.err.contains(QStringLiteral("still running at the quit's bound")), qPrintable(tail(run)));
            QVERIFY2(!run.err.contains(QStringLiteral("AddressSanitizer")) && !run.err.contains(QStringLiteral("runtime error")),
                     qPrintable(tail(run)));
            // A stopped read never leaves half a camera list.
            const int listed = listed_cameras(day);
            QVERIFY2(listed == -1 || listed == kCameras, qPrintable(QString::number(listed)));
        }
        // The next start does the whole work.
        QFile::remove(day + QStringLiteral("/index.kwnfo"));
        const HelperRun last = run_helper(mode, day, -1);
        QVERIFY2(last.ended && last.code == 0 && last.out.contains(QStringLiteral("DONE")), qPrintable(tail(last)));
        QCOMPARE(listed_cameras(day), kCameras);
    }

    // A worker whose owner goes only after the quit (a bandwidth test on a
    // server that never answers) is asked to stop and waited for: none is
    // left when `main` returns.
    void a_quit_stops_a_worker_its_owner_still_holds()
    {
        QTcpServer silent; // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        for (int i = 0; i < 3; ++i) {
            const HelperRun run = run_helper(QStringLiteral("bandwidth"), url, 300);
            QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
            QVERIFY2(run.out.contains(QStringLiteral("ALIVE:\n")), qPrintable(tail(run)));
            QVERIFY2(run.out.contains(QStringLiteral("UNFINISHED:\n")), qPrintable(tail(run)));
            QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(tail(run)));
        }
    }

    // A service manager's SIGTERM while a day archive unpacks: nothing is
    // asked, the extraction stops between blocks leaving no part of an
    // entry, the program ends with 0 within the quit's bound, and the next
    // start fetches and unpacks the archive again.
    void a_quit_signal_during_an_extraction_ends_cleanly_and_the_job_resumes()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        ServedDayArchive day;
        QVERIFY(day.serve(home.root(), server));
        const QString &folder = day.folder;
        const QStringList &names = day.names;
        const DownloadFileEntry &entry = day.entry;
        KWDownload_log::register_files({entry});

        const QString logPath = home.home() + QStringLiteral("/.DUZivera/kwlogfile.log");
        const auto log_since = [&](qint64 from) {
            QFile f(logPath);
            if (!f.open(QIODevice::ReadOnly) || !f.seek(qMin(from, f.size())))
                return QString();
            return QString::fromUtf8(f.readAll());
        };
        const int runs = kRuns / 2; // the real program: a second or two each
        for (int i = 0; i < runs; ++i) {
            const qint64 from = QFileInfo(logPath).size();
            RunningProgram program(home.home());
            QVERIFY2(waitUntil([&] { return log_since(from).contains(QStringLiteral("archive sha & server sha match. Extract")); },
                               60000),
                     qPrintable(log_since(from).right(3000)));
            // Into the unpacking, at a different point each run.
            QTest::qWait(10 * i);
            QElapsedTimer quitting;
            quitting.start();
            QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
            QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs + 2000), qPrintable(log_since(from).right(3000)));
            const QByteArray errors = program.process().readAllStandardError();
            QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
            QVERIFY2(program.process().exitCode() == 0, qPrintable(log_since(from).right(3000)));
            QVERIFY2(quitting.elapsed() < Startup::kQuitBoundMs, qPrintable(QString::number(quitting.elapsed())));
            QVERIFY2(!errors.contains("AddressSanitizer") && !errors.contains("runtime error"), errors.right(2000).constData());
            const QString said = log_since(from);
            QVERIFY2(!said.contains(QStringLiteral("still running at the quit's bound")), qPrintable(said.right(3000)));
            // Stopped, not finished: the job waits for the next start.
            if (said.contains(QStringLiteral("extraction interrompue"))) {
                // Ended by the quit's stop, not after `main` returned.
                QVERIFY2(said.indexOf(QStringLiteral("extraction interrompue")) < said.indexOf(QStringLiteral("MAIN :: Quit")),
                         qPrintable(said.right(3000)));
                QVERIFY(KWDownload_log::downloading_keys().contains(entry.absolute_path()));
                QVERIFY(QFile::exists(entry.absolute_path()));
            }
            // No part of an entry left behind.
            QDirIterator it(folder, QDir::Files | QDir::Hidden);
            while (it.hasNext()) {
                const QString name = it.next();
                QVERIFY2(!name.contains(QStringLiteral(".part-")), qPrintable(name));
            }
            if (KWDownload_log::downloading_keys().isEmpty())
                KWDownload_log::register_files({entry}); // finished before the signal: again
        }

        // The next start takes the job up and unpacks the whole day.
        const qint64 from = QFileInfo(logPath).size();
        RunningProgram last(home.home());
        QVERIFY2(waitUntil([&] { return KWDownload_log::downloading_keys().isEmpty(); }, 60000),
                 qPrintable(log_since(from).right(3000)));
        for (const QString &name : std::as_const(names))
            QCOMPARE(QFileInfo(folder + QLatin1Char('/') + name).size(), qint64(64 * 1024 * 1024));
        QVERIFY(!QFile::exists(entry.absolute_path()));
        QCOMPARE(::kill(pid_t(last.process().processId()), SIGTERM), 0);
        QVERIFY(last.process().waitForFinished(Startup::kQuitBoundMs + 2000));
        QCOMPARE(last.process().exitCode(), 0);
    }

    // A download row closed while its archive unpacks stops the extraction
    // as a quit does, without waiting for it: the entry under way leaves
    // nothing, the archive and its journal record stay for the next start.
    void closing_a_row_stops_its_extraction()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        ServedDayArchive day;
        QVERIFY(day.serve(home.root(), server));
        const QString &job = day.job;
        const QString &folder = day.folder;
        const QStringList &names = day.names;
        const DownloadFileEntry &entry = day.entry;

        auto *row = new DownloadMultiItems_Presentation(QList<DownloadFileEntry>{entry}, job);
        row->setType(QStringLiteral("multi"));
        row->start_downloading_item();
        QVERIFY(waitUntil([&] { return row->running_extractions() > 0; }, 30000));
        QVERIFY(ReleasedThreads::running().contains(QStringLiteral("ArchiveExtractor")));
        QElapsedTimer closing;
        closing.start();
        delete row;
        QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
        QVERIFY(releasedThreadsEnded(5000));

        QVERIFY(QFile::exists(entry.absolute_path()));
        QVERIFY(KWDownload_log::downloading_keys().contains(entry.absolute_path()));
        int whole = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString name = it.next();
            QVERIFY2(!name.contains(QStringLiteral(".part-")), qPrintable(name));
            whole += name.endsWith(QLatin1String(".kwvideo")) ? 1 : 0;
        }
        QVERIFY2(whole < names.size(), "the extraction ran to its end");
    }

    // A SIGTERM while a server export (30 s asked, with its descriptor and
    // archive) is under way: the program ends with 0 within the bound, the
    // cut export is neither named, described nor packed, and the job stays
    // in the download journal; the next start says it and forgets it.
    void a_quit_signal_during_a_server_export_packs_nothing_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("encoded") << "h264";
        QTest::newRow("remuxed") << "H264RAW";
    }
    void a_quit_signal_during_a_server_export_packs_nothing()
    {
        QFETCH(QString, format);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray part = playback::kwdata_stream(100); // 4 s of the 30 asked
        for (int i = 0; i < 3; ++i) {
            auto stream = std::make_shared<TestHttpStream>();
            server.onPrefix("GET", QStringLiteral("/cgi-bin/playback"), HttpReply::streamed(stream, playback::multipart_type()));
            QTemporaryDir out;
            bool pushed = false;
            const HelperRun run = run_helper_until_signal(
                {QStringLiteral("server_export"), QString::number(server.port()), QStringLiteral("-1"), out.path(), format},
                50 * i, [&] {
                    if (!pushed && stream->clientCount() > 0) {
                        stream->push(part);
                        pushed = true;
                    }
                });
            stream->close();
            check_clean_quit(run, "server export");
            if (QTest::currentTestFailed())
                return;
            // Nothing under the user's names, nothing half-written beside them.
            QVERIFY2(files_under(out.path()).isEmpty(), qPrintable(files_under(out.path()).join(QLatin1Char(','))));
            // No work file of the remux road left either.
            const QStringList work = QDir(KWDownload_log::folder_path()).entryList({QStringLiteral("export-*")}, QDir::Files);
            QVERIFY2(work.isEmpty(), qPrintable(work.join(QLatin1Char(','))));
            // The job is still in the journal (and not as a download to fetch).
            QFile journal(KWDownload_log::file_path());
            QVERIFY(journal.open(QIODevice::ReadOnly));
            const QByteArray kept = journal.readAll();
            QVERIFY2(kept.contains("server_export") && kept.contains("Portail.mp4"), kept.constData());
            QVERIFY(!kept.contains("s3ss")); // never the session
            QVERIFY(KWDownload_log::pending_files().isEmpty());
        }
        // The next start says what was not exported, once.
        const QString said = next_start_says(home.home());
        QVERIFY2(said.contains(QStringLiteral("server export cut short by the previous close")) && said.contains(QStringLiteral("Portail.mp4")),
                 qPrintable(said.right(3000)));
        QVERIFY(KWDownload_log::take_work(KWDownload_encode_data::kJournalKind).isEmpty());
    }

    // A quit while a row of the downloads panel writes a large file from a
    // slow server: the program ends with 0 within the bound, and the row's
    // working file is gone; the user's older file under that name stays as
    // it was. However the quit comes: the program's quit signal (the row
    // resumes from the journal at the next start), Escape on the address
    // page or the last window closed, the running downloads cancelled.
    void a_quit_midway_through_a_panel_download_leaves_no_working_file_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("quit signal") << "signal";
        QTest::newRow("Escape, downloads cancelled") << "escape";
        QTest::newRow("last window closed, downloads cancelled") << "close";
    }
    void a_quit_midway_through_a_panel_download_leaves_no_working_file()
    {
        QFETCH(QString, mode);
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const QString target = peer.target();
        {
            QFile older(target);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("copie précédente");
        }
        const HelperRun run = run_helper_until_signal(peer.arguments(mode), 50, [&] { peer.feed(); },
                                                      QStringLiteral("quit_download_helper"),
                                                      mode == QLatin1String("signal"));
        peer.stream->close();
        qInfo("%s: quit in %lld ms", qPrintable(mode), static_cast<long long>(run.ms));
        QVERIFY2(run.out.contains(QStringLiteral("STARTED")), qPrintable(tail(run)));
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(tail(run)));
        QCOMPARE(files_under(peer.out.path()), QStringList{QStringLiteral("jour.kwvideo")});
        QFile older(target);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(older.readAll()), QStringLiteral("copie précédente"));
    }

    // Escape presses handled in one turn of the loop (a held key, a busy
    // GUI thread: three, then two) while a download runs: one quit, one
    // question each time. "Non" keeps the window, its download (still
    // written, still in the journal) and the program; the next Escapes
    // answered "Oui" end it with 0, the window's place saved as it closed
    // and no working file left.
    void escapes_in_one_turn_ask_once_and_non_keeps_the_download()
    {
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const HelperRun run = run_helper_until_signal(peer.arguments(QStringLiteral("escape_twice")), 0,
                                                      [&] { peer.feed(); }, QStringLiteral("quit_download_helper"),
                                                      false);
        peer.stream->close();
        QVERIFY2(run.out.contains(QStringLiteral("KEPT shown=1 growing=1 journal=1 quit=0")), qPrintable(tail(run)));
        QVERIFY2(run.out.contains(QStringLiteral("ASKED 2")), qPrintable(tail(run)));
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        QVERIFY2(run.err.contains(QStringLiteral("MAIN :: quit :: already asked, its answer awaited")),
                 qPrintable(tail(run)));
        const QStringList place =
            run.out.section(QStringLiteral("PLACE "), 1).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
        QCOMPARE(place.size(), 4);
        const QRect saved = Settings(QString{}).get_window_geometry();
        QCOMPARE(saved, QRect(place[0].toInt(), place[1].toInt(), place[2].toInt(), place[3].toInt()));
        QVERIFY(files_under(peer.out.path()).isEmpty());
    }

    // Two main windows quit by the program's own quit signal on a disk whose
    // syncs take 700 ms (an SD card, a disk busy with recordings): the store
    // holds one place, the last closed window's, written once (two syncs, in
    // the quit's share for the disk); a write per window, one after the
    // other, would not fit that share, and which place stayed would be
    // whichever came last. Status 0 within the bound.
    void two_windows_quit_on_a_slow_disk_write_the_place_once()
    {
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const QList<QPair<QString, QString>> slow = slow_disk(home.root(), 700);
        const HelperRun run = run_helper_until_signal(peer.arguments(QStringLiteral("two_windows")), 0, {},
                                                      QStringLiteral("quit_download_helper"), false, slow);
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(QString::number(run.ms) + QLatin1Char(' ') + tail(run)));
        const QStringList last =
            run.out.section(QStringLiteral("LAST "), 1).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
        QCOMPARE(last.size(), 4);
        const QStringList writes = run.err.split(QLatin1Char('\n')).filter(QStringLiteral("Main Window :: place write :: "));
        QStringList started;
        for (const QString &line : writes)
            if (line.section(QStringLiteral("place write :: "), 1).front().isDigit())
                started << line;
        QVERIFY2(started.size() == 1, qPrintable(writes.join(QLatin1Char('\n')) + tail(run)));
        const QRect saved = Settings(QString{}).get_window_geometry();
        QCOMPARE(saved, QRect(last[0].toInt(), last[1].toInt(), last[2].toInt(), last[3].toInt()));
    }

    // A window dragged on a disk whose syncs take 2.5 s (an SD card, a disk
    // busy with recordings), and 1.3 s later, while its place is written
    // (two syncs), a second window opened and the render mode chosen: the
    // GUI thread reads the store from memory and hands its writes to the
    // store's writer, and never waits for that write (it froze 3.7 s).
    void a_second_window_after_a_drag_on_a_slow_disk_does_not_wait_for_the_place_write_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("syncMs");
        QTest::newRow("on its own page") << QStringLiteral("drag_window") << 2500;
        // The window Ctrl+N opens: its address page reads the favourites.
        QTest::newRow("on the address page") << QStringLiteral("drag_window_address") << 2500;
        QTest::newRow("on the address page, syncs that never return") << QStringLiteral("drag_window_address") << -1;
    }
    void a_second_window_after_a_drag_on_a_slow_disk_does_not_wait_for_the_place_write()
    {
        QFETCH(QString, mode);
        QFETCH(int, syncMs);
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const QList<QPair<QString, QString>> slow = slow_disk(home.root(), syncMs);
        const HelperRun run = run_helper_until_signal(peer.arguments(mode), 0, {},
                                                      QStringLiteral("quit_download_helper"), false, slow);
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        const QString said = run.out.section(QStringLiteral("HOLD "), 1).section(QLatin1Char('\n'), 0, 0);
        qInfo("%s", qPrintable(said));
        // The scene the row is about: the place write ran under it.
        QVERIFY2(said.endsWith(QStringLiteral("WRITING 1")), qPrintable(tail(run)));
        const double hold = said.section(QLatin1Char(' '), 0, 0).toDouble();
        QVERIFY2(hold > 0 && hold < scaled(100), qPrintable(said + QLatin1Char('\n') + tail(run)));
        // Its quit, from the signal, within the quit's bound.
        QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(tail(run)));
    }

    // A worker that writes its record in the downloads journal as its
    // window goes, just before the quit, on a disk whose syncs never
    // return: its wait for the record is part of the quit's one share for
    // the disk. The quit's stop ends it within that share (it waited its
    // own 10 s and was left running), and the program ends with 0 within
    // the bound.
    void a_journal_write_by_a_worker_just_before_the_quit_ends_within_the_disk_share()
    {
        TempHome home;
        const HelperRun run = run_helper_until_signal({QStringLiteral("journal_worker"), QStringLiteral("-"),
                                                       QStringLiteral("100")},
                                                      0, {}, QStringLiteral("quit_worker_helper"), false,
                                                      slow_disk(home.root(), -1));
        const QString seen = run.out + run.err.right(3000);
        QVERIFY2(run.ended && run.code == 0, qPrintable(seen));
        QVERIFY2(run.out.contains(QStringLiteral("STARTED")), qPrintable(seen));
        QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(QString::number(run.ms) + QLatin1Char(' ') + seen));
        // The journal's writer itself stays in a sync that never returns,
        // given up at the share's end; the worker does not.
        const QString unfinished = run.out.section(QStringLiteral("UNFINISHED:"), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!unfinished.contains(QStringLiteral("JournalWorker")), qPrintable(seen));
        const qint64 stopped =
            run.out.section(QStringLiteral("STOPPED "), 1).section(QLatin1Char('\n'), 0, 0).toLongLong();
        qInfo("quit's stop: %lld ms", static_cast<long long>(stopped));
        // The quit's share for the disk is 2 s.
        QVERIFY2(stopped > 0 && stopped < 2000 + scaled(500), qPrintable(run.out));
    }

    // A favourite added and read back as the address page does while a
    // dragged window's place is written on a disk whose syncs take 2.5 s,
    // or never return: the favourites are read from the store held in memory and
    // their write handed to the store's one writer, so the GUI thread never
    // waits for the place write. Once the writer is done the favourite is
    // on disk, whole when the next start reads it; on syncs that never
    // return the quit ends all the same, the file as it was.
    void a_favourite_added_during_a_place_write_on_a_slow_disk_does_not_wait_data()
    {
        QTest::addColumn<int>("syncMs");
        QTest::newRow("2.5 s syncs") << 2500;
        QTest::newRow("syncs that never return") << -1;
    }
    void a_favourite_added_during_a_place_write_on_a_slow_disk_does_not_wait()
    {
        QFETCH(int, syncMs);
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const QString store = Http_singleton::instance()->get_config_file_path();
        const QByteArray before = read_whole(store);
        const QList<QPair<QString, QString>> slow = slow_disk(home.root(), syncMs);
        const HelperRun run = run_helper_until_signal(peer.arguments(QStringLiteral("drag_window_favourite")), 0, {},
                                                      QStringLiteral("quit_download_helper"), false, slow);
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(QString::number(run.ms) + QLatin1Char(' ') + tail(run)));
        const QString said = run.out.section(QStringLiteral("HOLD "), 1).section(QLatin1Char('\n'), 0, 0);
        qInfo("%s", qPrintable(said));
        QVERIFY2(said.endsWith(QStringLiteral("WRITING 1")), qPrintable(tail(run)));
        const double hold = said.section(QLatin1Char(' '), 0, 0).toDouble();
        QVERIFY2(hold > 0 && hold < scaled(100), qPrintable(said + QLatin1Char('\n') + tail(run)));
        const QStringList favourite =
            run.out.section(QStringLiteral("FAVOURITE "), 1).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
        QCOMPARE(favourite.size(), 2);
        const QString key = favourite.at(0);
        // Read back at once by the GUI thread, whole.
        QCOMPARE(favourite.at(1), QStringLiteral("1"));
        const bool written = run.out.contains(QStringLiteral("WRITTEN 1"));
        QCOMPARE(written, syncMs > 0);
        // The next start's reading of the file.
        const StoreOnDisk disk(store);
        QVERIFY(disk.is_readable());
        const FavorisInfo info = Settings(QString{}).get_favoris(key);
        if (written) {
            QCOMPARE(info.url, QStringLiteral("https://127.0.0.41/"));
            QCOMPARE(info.login, QStringLiteral("ops"));
            QCOMPARE(info.ip, QStringLiteral("127.0.0.41"));
            QCOMPARE(info.hostname, QStringLiteral("Quai nord"));
            QCOMPARE(info.password, QStringLiteral("mdp"));
        } else {
            // Given up at the quit: the file before the writes, whole.
            QCOMPARE(read_whole(store), before);
            QCOMPARE(info.url, QString());
        }
    }

    // Escape held 2 s on the address page while a download runs (its
    // repeats going where the focus is, the question once it is open): one
    // question, over the window of the key, still open for the user to read
    // when the key is let go; its "Oui" then ends the program with 0. With
    // "Non" clicked while the key is still held, the repeats that reach the
    // page again ask nothing: the next question is the next press's.
    void a_held_escape_asks_once_and_the_question_stays_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("held");
        QTest::newRow("held") << QStringLiteral("escape_held") << QStringLiteral("HELD asked=1 open=1 over=1");
        QTest::newRow("\"Non\" while held")
            << QStringLiteral("escape_held_no") << QStringLiteral("HELD asked=1 open=0 over=0");
    }
    void a_held_escape_asks_once_and_the_question_stays()
    {
        QFETCH(QString, mode);
        QFETCH(QString, held);
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const HelperRun run = run_helper_until_signal(peer.arguments(mode), 0, [&] { peer.feed(); },
                                                      QStringLiteral("quit_download_helper"), false);
        peer.stream->close();
        QVERIFY2(run.out.contains(held), qPrintable(tail(run)));
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        QVERIFY(files_under(peer.out.path()).isEmpty());
    }

    // The quit signal comes while Escape's downloads question waits for its
    // answer: no loop of the question's holds the quit, the program ends
    // with 0 within the bound, and the running download stays in the
    // journal, to resume at the next start.
    void a_quit_signal_under_the_downloads_question_ends_cleanly()
    {
        TempHome home;
        PanelDownloadPeer peer;
        QVERIFY(peer.start());
        const HelperRun run = run_helper_until_signal(peer.arguments(QStringLiteral("escape_signal")), 100,
                                                      [&] { peer.feed(); }, QStringLiteral("quit_download_helper"));
        peer.stream->close();
        QVERIFY2(run.out.contains(QStringLiteral("STARTED")), qPrintable(tail(run)));
        QVERIFY2(run.ended && run.code == 0, qPrintable(tail(run)));
        QVERIFY2(run.ms < Startup::kQuitBoundMs, qPrintable(tail(run)));
        // Seen, never answered.
        QVERIFY2(run.out.contains(QStringLiteral("ASKED 1")), qPrintable(tail(run)));
        QCOMPARE(KWDownload_log::pending_files().size(), 1);
        QVERIFY(files_under(peer.out.path()).isEmpty());
    }

    // A SIGTERM while the player's raw export copies several large files:
    // status 0 within the bound, the copy stopped inside a file or between
    // two, no part of a file under a recording's name, and the next start
    // names the files not exported.
    void a_quit_signal_during_a_raw_export_leaves_no_partial_file()
    {
        TempHome home;
        QTemporaryDir base;
        RecordingDay day(base.path());
        QVERIFY2(build_sixteen_minutes(day), qPrintable(day.error()));
        // Large recordings: 64 MiB each, their frames at the start.
        QHash<QString, qint64> sizes;
        for (const QString &video : day.videoFiles(1)) {
            QFile file(video);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(64 * 1024 * 1024));
            sizes.insert(QFileInfo(video).fileName(), file.size());
        }
        for (int i = 0; i < 3; ++i) {
            QTemporaryDir out;
            const HelperRun run = run_helper_until_signal({QStringLiteral("raw_export"), day.dayFolder(),
                                                           QStringLiteral("-1"), out.path()},
                                                          30 * i);
            check_clean_quit(run, "raw export");
            if (QTest::currentTestFailed())
                return;
            int whole = 0;
            for (const QString &name : files_under(out.path())) {
                QVERIFY2(!QFileInfo(name).fileName().startsWith(QLatin1Char('.')), qPrintable(name));
                const QString file = QFileInfo(name).fileName();
                if (sizes.contains(file)) {
                    QCOMPARE(QFileInfo(out.filePath(name)).size(), sizes.value(file));
                    ++whole;
                }
            }
            QVERIFY2(whole < 16, "the copy ran to its end");
            // Kept for the next start: what is not there.
            const QList<QJsonObject> left = KWDownload_log::take_work(RawExport::kJournalKind);
            QCOMPARE(left.size(), 1);
            const QJsonArray missing = left.first().value(QStringLiteral("not_exported")).toArray();
            QVERIFY(missing.size() >= 2 * (16 - whole) - 1);
            for (const QJsonValue &name : missing)
                QVERIFY2(!QFileInfo::exists(name.toString()), qPrintable(name.toString()));
            if (i == 2) {
                // Put back: the next start is the real program's.
                KWDownload_log::register_work(left.first().value(QStringLiteral("key")).toString(),
                                              RawExport::kJournalKind, left.first());
                const QString said = next_start_says(home.home());
                QVERIFY2(said.contains(QStringLiteral("raw export cut short by the previous close")),
                         qPrintable(said.right(3000)));
                QVERIFY2(said.contains(QStringLiteral("not exported :: ") + missing.first().toString()),
                         qPrintable(said.right(3000)));
                QVERIFY(KWDownload_log::take_work(RawExport::kJournalKind).isEmpty());
            }
        }
    }

    // A SIGTERM while the player's re-encoding export runs: nothing is left
    // under the chosen name, nor under its working name.
    void a_quit_signal_during_a_player_export_leaves_nothing_under_its_name()
    {
        TempHome home;
        QTemporaryDir base;
        RecordingDay day(base.path());
        QVERIFY2(build_sixteen_minutes(day), qPrintable(day.error()));
        for (int i = 0; i < 3; ++i) {
            QTemporaryDir out;
            const HelperRun run = run_helper_until_signal({QStringLiteral("player_export"), day.dayFolder(),
                                                           QStringLiteral("-1"), out.path()},
                                                          100 * i);
            check_clean_quit(run, "player export");
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(files_under(out.path()).isEmpty(), qPrintable(files_under(out.path()).join(QLatin1Char(','))));
        }
    }

    // "No stop" is a decision one can read: every thread let go says, as it
    // becomes known, how the quit will stop it; an empty stop is an error.
    void a_thread_let_go_says_how_the_quit_stops_it_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("a stop") << 0 << "[INFO] Released Threads :: let go :: Told :: asked to stop at the quit, waited for at the quit";
        QTest::newRow("already told") << 1 << "[INFO] Released Threads :: let go :: Told :: no stop: already told to stop, waited for at the quit";
        QTest::newRow("runs to its end") << 2 << "[INFO] Released Threads :: let go :: Told :: no stop: runs to its end, never waited for at the quit";
        QTest::newRow("an empty stop") << 3 << "[ERROR] Released Threads :: let go with an empty stop :: Told";
        QTest::newRow("a file named on a disk") << 4 << "[INFO] Released Threads :: let go :: Told :: no stop: runs to its end, waited for a while at the quit";
    }
    void a_thread_let_go_says_how_the_quit_stops_it()
    {
        QFETCH(int, how);
        QFETCH(QString, said);
        std::atomic<bool> done{false};
        QThread *thread = QThread::create([&] {
            while (!done.load())
                QThread::msleep(1);
        });
        thread->setObjectName(QStringLiteral("Told"));
        thread->start();
        LogCapture logs;
        switch (how) {
        case 0:
            release_thread(thread, [&] { done = true; });
            break;
        case 1:
            release_thread(thread, ReleasedThreads::NoStop::AlreadyToldToStop);
            break;
        case 2:
            release_thread(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::LeaveToPeer);
            break;
        case 4:
            release_thread(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound);
            break;
        default:
            release_thread(thread, std::function<void()>{});
            break;
        }
        QVERIFY2(logs.contains(said), qPrintable(logs.lines().join(QLatin1Char('\n'))));
        QVERIFY(ReleasedThreads::running().contains(QStringLiteral("Told")));
        done = true;
        // Deleted once ended, as a thread let go is.
        QPointer<QThread> gone(thread);
        QVERIFY(waitUntil([&] { return gone.isNull(); }, 5000));
    }

    // Last: the quit it runs stays begun for this process. A worker let go
    // while the quit runs (an owner going as another stops, a worker letting
    // one go as it ends) is asked to stop and waited for all the same; one
    // let go after it is asked at once.
    void a_worker_let_go_while_the_quit_runs_is_stopped_and_waited_for()
    {
        std::atomic<bool> stop_first{false}, stop_owned{false}, stop_handed{false}, stop_late{false};
        // Each runs until asked, or 20 s.
        const auto until_asked = [](std::atomic<bool> *asked) {
            return QThread::create([asked] {
                const QDeadlineTimer bound(20000);
                while (!asked->load() && !bound.hasExpired())
                    QThread::msleep(1);
            });
        };
        QThread *owned = until_asked(&stop_owned);
        QThread *handed = until_asked(&stop_handed);
        QThread *late = until_asked(&stop_late);
        // A file named on a slow disk: no stop, it ends by itself a moment
        // after the quit began, and the quit waits for it.
        std::atomic<bool> quit_began{false};
        QThread *naming = QThread::create([&] {
            const QDeadlineTimer bound(20000);
            while (!quit_began.load() && !bound.hasExpired())
                QThread::msleep(1);
            QThread::msleep(200);
        });
        QThread *first = QThread::create([&] {
            while (!stop_first.load())
                QThread::msleep(1);
            // Its end lets another worker go, from its own thread.
            ReleasedThreads::add(handed, [&] { stop_handed = true; });
        });
        const auto cleanup = qScopeGuard([&] {
            stop_first = stop_owned = stop_handed = stop_late = quit_began = true;
            for (QThread *t : {first, owned, handed, late, naming}) {
                t->wait(25000);
                delete t;
            }
        });
        for (QThread *t : {first, owned, handed, late, naming})
            t->start();
        ReleasedThreads::add(naming, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound);
        ReleasedThreads::add(first, [&] {
            stop_first = true;
            quit_began = true;
            // The owner of a second worker goes as the first stops.
            ReleasedThreads::add(owned, [&] { stop_owned = true; });
        });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(ReleasedThreads::stop_all(QDeadlineTimer(10000)));
        QVERIFY(first->isFinished());
        QVERIFY2(owned->isFinished() && handed->isFinished(), "a worker let go during the quit was left running");
        QVERIFY2(naming->isFinished(), "the quit did not wait for a file being named");
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        ReleasedThreads::add(late, [&] { stop_late = true; });
        QVERIFY(stop_late.load());
    }

private:
    QTemporaryDir m_tmp;
    QString m_day;
};

OSTREL_TEST(TestQuitWorkers)

// Escape held 2 s by the X server's own keyboard (xdotool), the peer fed
// meanwhile; true once the key was let go.
bool hold_escape_two_seconds(PanelDownloadPeer &peer)
{
    QProcess keys;
    keys.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("xdotool keydown Escape && sleep 2 && xdotool keyup Escape")});
    const bool done = waitUntil(
        [&] {
            peer.feed();
            return keys.state() == QProcess::NotRunning;
        },
        scaled(20000));
    return done && keys.exitStatus() == QProcess::NormalExit && keys.exitCode() == 0;
}

// Escape held on a real X server (a private Xvfb, the key held by xdotool
// as a keyboard holds it: the window system's own repeats, some of them
// unflagged the moment the question takes the focus), while a download
// runs: one question, still open for the user to read once the key is let
// go, five times in a row; its "Oui" then ends the program with 0. Off such
// a server the class skips.
class TestQuitHeldKey : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("DISPLAY").isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a private X server (run_on_private_display.sh)");
    }

    void escape_held_on_the_address_page_asks_once_and_the_question_stays()
    {
        for (int run = 1; run <= 5; ++run) {
            TempHome home;
            PanelDownloadPeer peer;
            QVERIFY(peer.start());
            QProcess helper;
            helper.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quit_download_helper"));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            helper.setProcessEnvironment(environment);
            helper.setArguments(peer.arguments(QStringLiteral("escape_x")));
            helper.start();
            QByteArray out;
            QVERIFY2(waitUntil(
                         [&] {
                             peer.feed();
                             out += helper.readAllStandardOutput();
                             return out.contains("STARTED ") || helper.state() == QProcess::NotRunning;
                         },
                         scaled(60000)),
                     out.constData());
            const QString window = QString::fromLatin1(out.mid(out.indexOf("STARTED ") + 8).split('\n').first());
            // Under a window manager as a desktop raises a window; without
            // one, the X server's focus set on it; the key once the window
            // has it.
            const QString focus = qEnvironmentVariable("OSTREL_TEST_WINDOW_MANAGER").isEmpty()
                ? QStringLiteral("windowfocus")
                : QStringLiteral("windowactivate");
            QVERIFY2(waitUntil(
                         [&] {
                             peer.feed();
                             QProcess::execute(QStringLiteral("xdotool"), {focus, window});
                             out += helper.readAllStandardOutput();
                             return out.contains("FOCUSED") || helper.state() == QProcess::NotRunning;
                         },
                         scaled(20000)),
                     out.constData());
            QVERIFY(hold_escape_two_seconds(peer));
            // What the key's release might still bring.
            QTest::qWait(300);
            helper.write("report\n");
            const bool ended = waitUntil(
                [&] {
                    peer.feed();
                    return helper.state() == QProcess::NotRunning;
                },
                Startup::kQuitBoundMs + 10000);
            peer.stream->close();
            out += helper.readAllStandardOutput();
            const QString err = QString::fromUtf8(helper.readAllStandardError());
            const QString seen = QStringLiteral("run %1\n").arg(run) + QString::fromUtf8(out) + err.right(3000);
            QVERIFY2(out.contains("HELD asked=1 open=1 over=1"), qPrintable(seen));
            QVERIFY2(!err.contains(QStringLiteral("NO to CANCEL DOWNLOAD")), qPrintable(seen));
            QCOMPARE(err.count(QStringLiteral("Escape :: quit")), 1);
            QVERIFY2(ended && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, qPrintable(seen));
            QVERIFY(files_under(peer.out.path()).isEmpty());
        }
    }

    // The real program on a real X server: a download the previous run
    // left in the journal resumes at the start (its box told and closed),
    // then Escape held 2 s on the address page by the window system itself:
    // one question, still open once the key is let go; the quit signal then
    // ends the program with 0. Five holds, each in a program of its own.
    void escape_held_on_the_real_programs_address_page_asks_once()
    {
        const auto xdotool = [](const QStringList &arguments) {
            QProcess tool;
            tool.start(QStringLiteral("xdotool"), arguments);
            tool.waitForFinished(scaled(5000));
            return QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        for (int run = 1; run <= 5; ++run) {
            TempHome home;
            PanelDownloadPeer peer;
            QVERIFY(peer.start());
            DownloadFileEntry left;
            left.set_file_name(QStringLiteral("jour.kwvideo"));
            left.set_file_size(QString::number(qint64(512) * 1024 * 1024));
            left.set_file_url(peer.server.baseUrl().toString() + QStringLiteral("/kwdata/jour.kwvideo?key=s3ss"));
            left.set_absolute_path(peer.target());
            KWDownload_log::register_files({left});
            QVERIFY(KWDownload_log::wait_written(QDeadlineTimer(scaled(10000))));
            RunningProgram program(home.home(), {QStringLiteral("--disable_autoupdate"), QStringLiteral("--debug")},
                                   {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}});
            const QString pid = QString::number(program.process().processId());
            const auto windows = [&] {
                return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
            };
            const auto seen = [&] { return QStringLiteral("run %1\n").arg(run) + program.logText().right(4000); };
            // Resumed: its working file grows, the box that tells it is up.
            QVERIFY2(waitUntil(
                         [&] {
                             peer.feed();
                             return (!files_under(peer.out.path()).isEmpty() && windows().size() >= 2)
                                    || program.process().state() == QProcess::NotRunning;
                         },
                         scaled(60000)),
                     qPrintable(seen()));
            if (program.process().state() != QProcess::Running)
                qInfo("exit %d status %d: %s", program.process().exitCode(), int(program.process().exitStatus()),
                      program.process().readAllStandardError().right(1500).constData());
            QVERIFY2(program.process().state() == QProcess::Running, qPrintable(seen()));
            // The box is the smaller window: its "Ok", by the keyboard.
            QStringList shown = windows();
            QString main;
            QString box;
            qint64 largest = -1;
            for (const QString &id : std::as_const(shown)) {
                const QStringList geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
                qint64 width = 0;
                qint64 height = 0;
                for (const QString &line : geometry) {
                    if (line.startsWith(QStringLiteral("WIDTH=")))
                        width = line.mid(6).toLongLong();
                    if (line.startsWith(QStringLiteral("HEIGHT=")))
                        height = line.mid(7).toLongLong();
                }
                if (width * height > largest) {
                    if (!main.isEmpty())
                        box = main;
                    largest = width * height;
                    main = id;
                } else {
                    box = id;
                }
            }
            QVERIFY2(shown.size() == 2 && !box.isEmpty(), qPrintable(shown.join(' ') + seen()));
            QVERIFY2(waitUntil(
                         [&] {
                             peer.feed();
                             xdotool({QStringLiteral("windowfocus"), box});
                             xdotool({QStringLiteral("key"), QStringLiteral("Return")});
                             QTest::qWait(100);
                             return windows().size() == 1;
                         },
                         scaled(20000)),
                     qPrintable(seen()));
            // The keyboard on the main window, where the address field has it.
            QVERIFY2(waitUntil(
                         [&] {
                             peer.feed();
                             xdotool({QStringLiteral("windowfocus"), main});
                             return xdotool({QStringLiteral("getwindowfocus")}).value(0) == main;
                         },
                         scaled(20000)),
                     qPrintable(seen()));
            // The resumed download's tab is in front: as a user does, back to
            // the address page by its tab, then a click into the address field.
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("20"),
                     QStringLiteral("17"), QStringLiteral("click"), QStringLiteral("1")});
            QTest::qWait(500);
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("255"),
                     QStringLiteral("80"), QStringLiteral("click"), QStringLiteral("1")});
            QTest::qWait(300);
            const int before = program.logText().count(QStringLiteral("Escape :: quit"));
            QVERIFY(hold_escape_two_seconds(peer));
            // What the key's release might still bring.
            for (int i = 0; i < 6; ++i) {
                peer.feed();
                QTest::qWait(50);
            }
            const QString log = program.logText();
            QVERIFY2(log.count(QStringLiteral("Escape :: quit")) - before == 1, qPrintable(seen()));
            QVERIFY2(!log.contains(QStringLiteral("NO to CANCEL DOWNLOAD")), qPrintable(seen()));
            // The question, over the window, still open.
            QVERIFY2(windows().size() == 2, qPrintable(windows().join(' ') + seen()));
            // Answered by the keyboard ("Oui", its default): the downloads
            // cancelled, the program ends by itself.
            QStringList open = windows();
            open.removeAll(main);
            QVERIFY2(open.size() == 1, qPrintable(open.join(' ') + seen()));
            const QString question = open.first();
            const bool ended = waitUntil(
                [&] {
                    peer.feed();
                    if (program.process().state() == QProcess::NotRunning)
                        return true;
                    xdotool({QStringLiteral("windowfocus"), question});
                    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
                    QTest::qWait(100);
                    return program.process().state() == QProcess::NotRunning;
                },
                Startup::kQuitBoundMs + 10000);
            peer.stream->close();
            QVERIFY2(ended && program.process().exitStatus() == QProcess::NormalExit
                         && program.process().exitCode() == 0,
                     qPrintable(seen()));
            QVERIFY2(program.logText().count(QStringLiteral("YES to CANCEL DOWNLOAD")) == 1, qPrintable(seen()));
        }
    }
};

OSTREL_TEST(TestQuitHeldKey)
#include "tst_quit_workers.moc"
