#include "BuildSecrets.h"
#include "FileSizeLimit.h"
#include "app/BrowserApplication.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/Digest.h"
#include "app/HashJournalLock.h"
#include "browser/MainWindow.h"
#include "downloads/ArchiveContext.h"
#include "export/IntegrityCheck.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"
#include "downloads/SqueezeLabel.h"
#include "app/Encrypt.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/KWDownload_log.h"
#include "DownloadTestFiles.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/SilentPeer.h"
#include "support/SmallDisk.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QLabel>
#include <QtTest>

#include <atomic>
#include <functional>

#include <fcntl.h>

using namespace ostrel::test;
using namespace ostrel::test::downloads;


// Archive and raw-video jobs end to end: the listing, the layout by day and
// time, every file checked while written, archives extracted, and the day's
// hash.json holding exactly the accepted files with their true digests.
class TestArchiveJobs : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;
    QSslConfiguration m_platformTls;
    // Every job row made, to wait for the ones a failed check left running.
    QList<QPointer<DownloadMultiItems_Presentation>> m_jobs;
    // A question nobody scripted (the error box of a listing that a failed
    // check left in flight, say) is rejected, never waited on forever.
    std::unique_ptr<DialogAnswerer> m_unscripted;

    // What a job's row showed when it ended (the panel replaces the row then).
    struct Ended
    {
        bool ended = false;
        QList<DownloadFileEntry> downloaded;
        QList<DownloadFileEntry> failed;
        QString info;
        QString info_tip;
    };

    // Runs a job through the manager until its row ended with every
    // extraction done.
    Ended run_job(const QString &server, const QString &listing, const QString &folder)
    {
        auto ended = std::make_shared<Ended>();
        DownloadManager *manager = BrowserApplication::downloadManager();
        auto connection = connect(manager, &DownloadManager::job_created, this, [ended](DownloadMultiItems_Presentation *row) {
            connect(row, &Presentation_Interface::statusChanged, row, [row, ended] {
                if (!row->isFinished() || row->running_extractions() > 0 || ended->ended)
                    return;
                ended->ended = true;
                ended->downloaded = row->downloaded_files();
                ended->failed = row->failed_files();
                ended->info = row->info_label()->text();
                ended->info_tip = row->info_label()->toolTip();
            });
        });
        manager->download_archive(server, listing, folder, false, QString(), false);
        waitUntil([&] { return ended->ended; }, 90000);
        disconnect(connection);
        return *ended;
    }

    // The panel's row of a job's failed files (it replaces the job's row
    // once ended), found by the text the job's row showed; none after 10 s.
    Presentation_Interface *failed_row_showing(const QString &info)
    {
        auto *host = BrowserApplication::instance()->mainWindow()->findChild<Centralwidget_kwdownload *>();
        if (!host || !host->panel())
            return nullptr;
        Presentation_Interface *failed = nullptr;
        waitUntil(
            [&] {
                for (Presentation_Interface *candidate : host->panel()->failed_rows())
                    if (candidate->downloadInfoLabel->text() == info)
                        failed = candidate;
                return failed != nullptr;
            },
            10000);
        return failed;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        m_platformTls = QSslConfiguration::defaultConfiguration();
        m_unscripted = std::make_unique<DialogAnswerer>(5000);
        connect(BrowserApplication::downloadManager(), &DownloadManager::job_created, this,
                [this](DownloadMultiItems_Presentation *row) { m_jobs.append(row); });
        // The window the jobs go to, there before any job is in the journal.
        QVERIFY(BrowserApplication::instance()->mainWindow());
        DownloadMultiItems_Presentation::set_retry_delay([](int retry) { return 20 * (1 << retry); });
    }
    // After each test, passed or failed: the trust put back, and the jobs of
    // a test that failed half-way (their server gone, so they end soon)
    // waited for, bounded, before the next test.
    void cleanup()
    {
        BuiltinCertificateAuthority::restore();
        QSslConfiguration::setDefaultConfiguration(m_platformTls);
        const bool settled = waitUntil(
            [this] {
                for (const QPointer<DownloadMultiItems_Presentation> &row : std::as_const(m_jobs))
                    if (row && (!row->isFinished() || row->running_extractions() > 0))
                        return false;
                return true;
            },
            30000);
        if (!settled)
            qWarning("a download job still runs after its test");
        m_jobs.removeAll(nullptr);
    }
    void cleanupTestCase()
    {
        m_unscripted.reset();
        DownloadMultiItems_Presentation::set_retry_delay({});
        for (MainWindow *window : BrowserApplication::instance()->mainWindows())
            window->deleteLater();
        QCoreApplication::processEvents();
        m_home.reset();
    }

    void layout_of_the_listed_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        QTest::newRow("four parts") << "2_1_20240105_143215.kwvideo" << true << "2024-01-05" << "143200";
        QTest::newRow("preview") << "20240105_143215_1_preview.jpg" << true << "2024-01-05" << "143200";
        QTest::newRow("two parts") << "cam_20240105.kwtag" << true << "2024-01-05" << "";
        QTest::newRow("five parts") << "a_b_c_d_e.jpg" << true << "" << "";
        QTest::newRow("no underscore") << "index.kwnfo" << false << "" << "";
        QTest::newRow("underscore only in a suffix") << "cam_preview.jpg" << true << "" << "";
        QTest::newRow("archive") << "1_cam_20231231_235959.kwtar" << true << "2023-12-31" << "235900";
    }
    void layout_of_the_listed_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, fetched);
        QFETCH(QString, day);
        QFETCH(QString, time);
        QString d, t;
        QCOMPARE(ArchiveLayout::day_and_time(name, &d, &t), fetched);
        QCOMPARE(d, day);
        QCOMPARE(t, time);
    }

    void dvd_sizes_and_register_names()
    {
        QCOMPARE(ArchiveContext::dvd_capacity("DVD-5 (4.7 Go)"), 4928307);
        QCOMPARE(ArchiveContext::dvd_capacity("DVD-9"), 8912896);
        QCOMPARE(ArchiveContext::dvd_capacity("DVD-18"), 17825792);
        QCOMPARE(ArchiveContext::dvd_capacity("dvd-5"), -1);
        const QString path = ArchiveLayout::register_path("/f/x.y.kwtar");
        QVERIFY2(QRegularExpression("^/f/x\\.y_[0-9a-f]{4}\\.kwtar$").match(path).hasMatch(), qPrintable(path));
    }

    void a_raw_video_job_lands_by_day_and_time_checked_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void a_raw_video_job_lands_by_day_and_time_checked()
    {
        QFETCH(bool, tls);
        TestHttpServer server;
        QVERIFY(listen(server, tls));
        const QByteArray video = content("frame-", 700000);
        const QByteArray jpeg = content("\xff\xd8jpeg", 9000);
        const QByteArray tag = content("tag", 300);
        const QByteArray wrong = content("wrong", 5000);
        const QList<ServedFile> files = {
            {"2_1_20240105_143215.kwvideo", video, Digest::hexHash(video), QString()},
            // The listing's digest in capitals: compared without case.
            {"20240105_143215_1_preview.jpg", jpeg, QString(), Digest::hexHash(jpeg).toUpper()},
            {"cam_20240105.kwtag", tag, QString(), QString()},
            // Announced with another file's digest: refused, never recorded.
            {"2_1_20240105_150000.kwvideo", wrong, Digest::hexHash(video), QString()},
            {"index.kwnfo", "never", QString(), QString()},
        };
        QJsonArray list;
        for (int i = 0; i < files.size(); ++i) {
            const QString path = QStringLiteral("/cgi-bin/kwdownload?file=%1").arg(i);
            list.append(listing_entry(files.at(i), path));
        }
        // One route per file: the query tells them apart.
        server.onHandler("GET", "/cgi-bin/kwdownload", [files](const HttpRequest &request) {
            const ServedFile &file = files.at(request.queryValue("file").toInt());
            HttpReply reply = HttpReply::ok(file.body, "application/force-download");
            if (!file.header_digest.isEmpty())
                reply.setHeader("Content-Digest", "sha-256=" + file.header_digest.toLatin1());
            return reply;
        });
        const QByteArray listing = QJsonDocument(QJsonObject{{"kwdownload_nbfiles", "5"},
                                                             {"kwdownload_datasize", "720"},
                                                             {"kwdownload_files", list}})
                                       .toJson();
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(listing));

        const QString job = m_home->root() + (tls ? "/raw-tls" : "/raw");
        QVERIFY(QDir().mkpath(job));
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        const Ended row =
            run_job(base, base + "/cgi-bin/kwapictrl?key=S355&kwctrl=kwdownload&data_type=kwrawvideo", job);
        QVERIFY(row.ended);
        QCOMPARE(row.downloaded.size(), 3);
        QCOMPARE(row.failed.size(), 1);
        QCOMPARE(row.failed.first().file_name(), QString("2_1_20240105_150000.kwvideo"));
        QCOMPARE(row.info, QString("3 / 4 fichier(s) - %1 ko").arg((700000 + 9000 + 300 + 5000) / 1024));
        // The refused file is gone from disk; the skipped one was never asked for.
        QCOMPARE(files_below(job), QStringList({"2024-01-05/143200/20240105_143215_1_preview.jpg",
                                                "2024-01-05/143200/2_1_20240105_143215.kwvideo",
                                                "2024-01-05/cam_20240105.kwtag", "2024-01-05/hash.json"}));
        QCOMPARE(server.requests("/cgi-bin/kwdownload").size(), 4);
        // Each file was asked with its digest; the session never reached the log.
        for (const HttpRequest &request : server.requests("/cgi-bin/kwdownload"))
            QCOMPARE(request.queryValue("file_hash"), QString("1"));
        QVERIFY(!logs.contains("S355"));

        const QJsonArray records = hash_journal(job + "/2024-01-05/hash.json");
        QCOMPARE(records.size(), 3);
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            const QString path = record.value("absolutepath").toString();
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QCOMPARE(record.value("sha256").toString(), sha256sum(path));
            QCOMPARE(record.value("date").toString(), QString("2024-01-05"));
            QVERIFY(!path.contains("150000"));
        }
        // Nothing of the job is left to resume.
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    void an_archive_job_is_extracted_and_recorded_file_by_file_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void an_archive_job_is_extracted_and_recorded_file_by_file()
    {
        QFETCH(bool, tls);
        TestHttpServer server;
        QVERIFY(listen(server, tls));
        const QString staging = m_home->root() + (tls ? "/staging-tls" : "/staging");
        QVERIFY(QDir().mkpath(staging + "/ostrel_ab-12/2024-01-05/150000"));
        QFile a(staging + "/ostrel_ab-12/2024-01-05/150000/1_20240105_150000.kwvideo");
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write(content("minute", 400000));
        a.close();
        QFile b(staging + "/ostrel_ab-12/2024-01-05/150000/1_20240105_150000.kwseek");
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("20240105150000000:video1:frame/h264:1920x1080:1:4000\n");
        b.close();
        const QString tar = staging + "/archive.kwtar";
        QVERIFY(MediaFixtures::run("tar", {"-C", staging, "-czf", tar, "ostrel_ab-12"}));
        QFile tar_file(tar);
        QVERIFY(tar_file.open(QIODevice::ReadOnly));
        const QByteArray archive = tar_file.readAll();
        const ServedFile file{"1_cam_20240105_150000.kwtar", archive, Digest::hexHash(archive), QString()};
        serve(server, file, "/cgi-bin/kwdownload");
        const QJsonObject listing{{"kwdownload_nbfiles", "1"},
                                  {"kwdownload_datasize", QString::number(archive.size() / 1024)},
                                  {"kwdownload_tar_files", QJsonArray{listing_entry(file, "/cgi-bin/kwdownload?id=7")}}};
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(QJsonDocument(listing).toJson()));

        const QString job = m_home->root() + (tls ? "/archive-tls" : "/archive");
        QVERIFY(QDir().mkpath(job));
        const QString base = server.baseUrl().toString();
        const Ended row =
            run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive&archive_id=7", job);
        QVERIFY(row.ended);
        QCOMPARE(row.downloaded.size(), 1);
        QVERIFY(row.failed.isEmpty());
        // Unpacked next to itself, the archive gone, each file recorded in its own day.
        const QString tree = job + "/2024-01-05/150000/ostrel_ab-12";
        QCOMPARE(files_below(job), QStringList({"2024-01-05/150000/ostrel_ab-12/2024-01-05/150000/1_20240105_150000.kwseek",
                                                "2024-01-05/150000/ostrel_ab-12/2024-01-05/150000/1_20240105_150000.kwvideo",
                                                "2024-01-05/150000/ostrel_ab-12/2024-01-05/hash.json"}));
        const QJsonArray records = hash_journal(tree + "/2024-01-05/hash.json");
        QCOMPARE(records.size(), 2);
        for (const QJsonValue &value : records) {
            const QString path = value.toObject().value("absolutepath").toString();
            QCOMPARE(value.toObject().value("sha256").toString(), sha256sum(path));
            QCOMPARE(value.toObject().value("time").toString(), QString("150000"));
        }
    }

    // Two different archives of one job holding the same names unpack into
    // one folder at the same time, one front to back and the other back to
    // front, so that each renames some files over the other's: whichever
    // file ends under a name, the day's journal records that file's digest.
    // In the first round the test holds the day's journal until both
    // archives are unpacked: the first extraction, done, waits to record
    // while the second renames its files over the first's; the test checks
    // that they did overlap so.
    void two_archives_of_the_same_names_leave_a_journal_of_the_disk()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const int count = 200;
        const int rounds = 3;
        const QString staging = m_home->root() + "/staging-same-names";
        QVERIFY(QDir().mkpath(staging));
        QJsonArray entries;
        for (int n = 0; n < 2; ++n) {
            const QString tar = staging + QStringLiteral("/archive%1.kwtar").arg(n);
            QByteArray out;
            // Front to back in the first, back to front in the second.
            QVERIFY(MediaFixtures::run("python3",
                                       {"-c",
                                        "import sys, tarfile, io\n"
                                        "path, count, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                                        "t = tarfile.open(path, 'w')\n"
                                        "order = range(count) if n == 0 else reversed(range(count))\n"
                                        "for i in order:\n"
                                        "    data = ('archive%d file%d ' % (n, i)).encode() * 300\n"
                                        "    e = tarfile.TarInfo('ostrel_ab-12/2024-01-05/150000/%d_20240105_150000.kwvideo' % (i + 1))\n"
                                        "    e.size = len(data)\n"
                                        "    t.addfile(e, io.BytesIO(data))\n"
                                        "t.close()\n",
                                        tar, QString::number(count), QString::number(n)},
                                       &out));
            QFile tar_file(tar);
            QVERIFY(tar_file.open(QIODevice::ReadOnly));
            const QByteArray archive = tar_file.readAll();
            const ServedFile file{QStringLiteral("%1_cam_20240105_150000.kwtar").arg(n + 1), archive,
                                  Digest::hexHash(archive), QString()};
            const QString path = QStringLiteral("/cgi-bin/kwdownload%1").arg(n);
            serve(server, file, path);
            entries.append(listing_entry(file, path + "?id=7"));
        }
        const QJsonObject listing{{"kwdownload_nbfiles", "2"}, {"kwdownload_tar_files", entries}};
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(QJsonDocument(listing).toJson()));
        const QString base = server.baseUrl().toString();

        for (int round = 0; round < rounds; ++round) {
            const QString job = m_home->root() + QStringLiteral("/same-names-%1").arg(round);
            QVERIFY(QDir().mkpath(job));
            const QString tree = job + "/2024-01-05/150000/ostrel_ab-12";
            const QString journal = tree + "/2024-01-05/hash.json";
            QPointer<DownloadMultiItems_Presentation> job_row;
            const auto created = connect(BrowserApplication::downloadManager(), &DownloadManager::job_created, this,
                                         [&](DownloadMultiItems_Presentation *made) { job_row = made; });
            std::unique_ptr<HashJournalLock> held;
            bool overlapped = false;
            QTimer watch;
            QElapsedTimer since;
            QElapsedTimer settled;
            if (round == 0) {
                QVERIFY(QDir().mkpath(tree + "/2024-01-05"));
                held = std::make_unique<HashJournalLock>(journal);
                QVERIFY(held->acquire(1000));
                since.start();
                // Both archives fetched and unpacked, both extractions still
                // running (each waits to record before its archive goes),
                // while neither could record: both were under way at once.
                connect(&watch, &QTimer::timeout, this, [&] {
                    const QString below = files_below(job).join('\n');
                    const bool waiting = job_row && job_row->downloaded_files().size() == 2
                        && job_row->running_extractions() == 2 && below.count(".kwvideo") == count
                        && !below.contains(".part-");
                    if (!waiting)
                        settled.invalidate();
                    else if (!settled.isValid())
                        settled.start();
                    const bool unpacked = waiting && settled.elapsed() > 500;
                    if (unpacked)
                        overlapped = !QFile::exists(journal);
                    // The bound only lets a job that never gets there go
                    // on: a slow machine reaches the state later, not never.
                    if (unpacked || since.elapsed() > 60000) {
                        held.reset();
                        watch.stop();
                    }
                });
                watch.start(20);
            }
            const Ended row =
                run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
            disconnect(created);
            watch.stop();
            held.reset();
            QVERIFY(row.ended);
            if (round == 0)
                QVERIFY2(overlapped, "the two extractions did not overlap");
            QCOMPARE(row.downloaded.size(), 2);
            QVERIFY(row.failed.isEmpty());
            const QJsonArray records = hash_journal(journal);
            QCOMPARE(records.size(), count);
            int mismatches = 0;
            QString first;
            for (const QJsonValue &value : records) {
                const QString path = value.toObject().value("absolutepath").toString();
                QFile file(path);
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
                if (value.toObject().value("sha256").toString() != Digest::hexHash(file.readAll())) {
                    if (first.isEmpty())
                        first = path;
                    ++mismatches;
                }
            }
            QVERIFY2(mismatches == 0, qPrintable(QStringLiteral("round %1: %2 recorded digests not of the file on disk, first %3")
                                                     .arg(round)
                                                     .arg(mismatches)
                                                     .arg(first)));
        }
    }

    // An archive unpacked again over a recorded day and refused midway (its
    // last header damaged): the three files it replaced whole are recorded
    // with their new digests, never the older ones, so that the journal
    // describes the disk and the day's check finds every genuine file as it
    // is. The archive stays, as for any refused archive.
    void a_refused_re_extraction_leaves_a_journal_of_the_disk()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString staging = m_home->root() + "/staging-re-extract";
        QVERIFY(QDir().mkpath(staging));
        const QString base = server.baseUrl().toString();
        for (int n = 0; n < 2; ++n) {
            const QString tar = staging + QStringLiteral("/archive%1.kwtar").arg(n);
            QByteArray out;
            QVERIFY(MediaFixtures::run("python3",
                                       {"-c",
                                        "import sys, tarfile, io\n"
                                        "path, n = sys.argv[1], int(sys.argv[2])\n"
                                        "t = tarfile.open(path, 'w')\n"
                                        "for i in range(3 + n):\n"
                                        "    data = ('archive%d file%d ' % (n, i)).encode() * 300\n"
                                        "    e = tarfile.TarInfo('ostrel_ab-12/2024-01-05/150000/%d_20240105_150000.kwvideo' % (i + 1))\n"
                                        "    e.size = len(data)\n"
                                        "    t.addfile(e, io.BytesIO(data))\n"
                                        "t.close()\n"
                                        "if n:\n"
                                        "    b = bytearray(open(path, 'rb').read())\n"
                                        "    at = b.find(b'ostrel_ab-12/2024-01-05/150000/4_')\n"
                                        "    b[at + 148] = ord('X')\n"
                                        "    open(path, 'wb').write(bytes(b))\n",
                                        tar, QString::number(n)},
                                       &out));
            QFile tar_file(tar);
            QVERIFY(tar_file.open(QIODevice::ReadOnly));
            const QByteArray archive = tar_file.readAll();
            const ServedFile file{"1_cam_20240105_150000.kwtar", archive, Digest::hexHash(archive), QString()};
            serve(server, file, QStringLiteral("/cgi-bin/kwdownload-re%1").arg(n));
            const QJsonObject listing{
                {"kwdownload_nbfiles", "1"},
                {"kwdownload_tar_files",
                 QJsonArray{listing_entry(file, QStringLiteral("/cgi-bin/kwdownload-re%1?id=7").arg(n))}}};
            server.on("GET", QStringLiteral("/cgi-bin/kwapictrl-re%1").arg(n),
                      HttpReply::json(QJsonDocument(listing).toJson()));
        }
        const QString job = m_home->root() + "/re-extract";
        QVERIFY(QDir().mkpath(job));
        const QString day = job + "/2024-01-05/150000/ostrel_ab-12/2024-01-05";
        const auto journal_of_the_disk = [&](int expected) {
            const QJsonArray records = hash_journal(day + "/hash.json");
            if (records.size() != expected)
                return QStringLiteral("%1 records").arg(records.size());
            for (const QJsonValue &value : records) {
                const QString path = value.toObject().value("absolutepath").toString();
                if (value.toObject().value("sha256").toString() != sha256sum(path))
                    return QStringLiteral("recorded digest not of the file on disk: ") + path;
            }
            return QString();
        };
        const Ended first =
            run_job(base, base + "/cgi-bin/kwapictrl-re0?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
        QVERIFY(first.ended);
        QCOMPARE(first.downloaded.size(), 1);
        QCOMPARE(journal_of_the_disk(3), QString());

        const Ended second =
            run_job(base, base + "/cgi-bin/kwapictrl-re1?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
        QVERIFY(second.ended);
        QCOMPARE(second.failed.size(), 1);
        QVERIFY2(second.info.contains("Extraction échouée"), qPrintable(second.info));
        for (int i = 0; i < 3; ++i) {
            QFile file(day + QStringLiteral("/150000/%1_20240105_150000.kwvideo").arg(i + 1));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QStringLiteral("archive1 file%1 ").arg(i).toUtf8().repeated(300));
        }
        QCOMPARE(journal_of_the_disk(3), QString());
        QVERIFY(files_below(job).join('\n').contains(".kwtar"));

        IntegrityCheck check(day);
        bool verdict = false;
        int failed_files = 0;
        QObject::connect(&check, &IntegrityCheck::end_check_file, &check,
                         [&](const QString &, bool ok) { failed_files += ok ? 0 : 1; }, Qt::DirectConnection);
        QObject::connect(&check, &IntegrityCheck::end_check, &check, [&](bool ok) { verdict = ok; },
                         Qt::DirectConnection);
        check.start();
        QVERIFY(check.wait(60000));
        QCOMPARE(failed_files, 0);
        QVERIFY(verdict);
    }

    // Two thousand plain files of one day: their journal records are
    // written together, about once a second and once at the end, not once
    // a file (time growing with the square of the files); every file is
    // recorded, with the digest of the file on disk. When the journal can no
    // longer be written midway (made unreadable, with no room to set it
    // aside), every file of the writes that failed is a failed file of the
    // row, none of them counted downloaded, and the journal stays as it was.
    void plain_files_are_recorded_once_a_second_data()
    {
        QTest::addColumn<bool>("fails_midway");
        QTest::addColumn<int>("count");
        QTest::newRow("written") << false << 2000;
        // Fewer: the break comes after the first half, held until then.
        QTest::newRow("fails midway") << true << 400;
    }
    void plain_files_are_recorded_once_a_second()
    {
        QFETCH(bool, fails_midway);
        QFETCH(int, count);
        TestHttpServer server;
        QVERIFY(server.listen());
        QJsonArray list;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("2_1_20240105_%1%2%3.kwvideo")
                                     .arg(10 + i / 3600)
                                     .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                                     .arg(i % 60, 2, 10, QLatin1Char('0'));
            list.append(QJsonObject{{"file_id", "/data/ostrel_x/" + name},
                                    {"file_size", "1"},
                                    {"download_uri", QStringLiteral("/cgi-bin/kwdownload?file=%1").arg(i)},
                                    {"sha256", ""}});
        }
        // The row decides when the journal breaks, not the machine's speed:
        // the second half of the files is held by the server until the first
        // write is on disk and broken, so the job always spans the break.
        const auto past_the_break = std::make_shared<QSemaphore>(0);
        const int held_from = fails_midway ? count / 2 : count;
        server.onHandler("GET", "/cgi-bin/kwdownload", [past_the_break, held_from](const HttpRequest &request) {
            const int index = request.queryValue("file").toInt();
            if (index >= held_from && !past_the_break->tryAcquire(1, 60000))
                return HttpReply::withStatus(503, "the journal never broke");
            return HttpReply::ok("frame " + request.queryValue("file").toUtf8(), "application/force-download");
        });
        server.on("GET", "/cgi-bin/kwapictrl",
                  HttpReply::json(QJsonDocument(QJsonObject{{"kwdownload_nbfiles", QString::number(count)},
                                                            {"kwdownload_files", list}})
                                      .toJson()));
        QTemporaryDir in_memory(QStringLiteral("/dev/shm/ostrel_plain_XXXXXX"));
        const QString job = (in_memory.isValid() ? in_memory.path() : m_home->root())
            + (fails_midway ? "/plain-failing" : "/plain");
        QVERIFY(QDir().mkpath(job));
        const QString day = job + "/2024-01-05";
        // Once the first write is there, the journal is made unreadable and
        // its aside name taken: every later write fails. Then the held files go.
        QTimer breaker;
        const QByteArray blocked(48, '\x42');
        connect(&breaker, &QTimer::timeout, this, [&] {
            if (!QFile::exists(day + "/hash.json"))
                return;
            breaker.stop();
            for (const QString &name : {QStringLiteral("hash.json"), QStringLiteral(".hash_journal_aside")}) {
                QFile blocker(day + "/" + name);
                if (blocker.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    blocker.write(blocked);
            }
            past_the_break->release(count);
        });
        if (fails_midway)
            breaker.start(10);
        LogCapture logs;
        QElapsedTimer took;
        took.start();
        const QString base = server.baseUrl().toString();
        const Ended row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwrawvideo", job);
        const qint64 seconds = took.elapsed() / 1000;
        QVERIFY(row.ended);
        const int writes = logs.count("[INFO] JSONparser :: log file hashes :: ");
        QVERIFY2(writes >= 1 && writes <= seconds + 2,
                 qPrintable(QStringLiteral("%1 journal writes in %2 s").arg(writes).arg(seconds)));
        // The download journal says every file ended, recorded or not.
        QVERIFY(KWDownload_log::downloading_keys().isEmpty());
        if (fails_midway) {
            QVERIFY(!breaker.isActive());
            QVERIFY(!row.downloaded.isEmpty());
            QVERIFY(!row.failed.isEmpty());
            QCOMPARE(row.downloaded.size() + row.failed.size(), count);
            QSet<QString> downloaded;
            for (const DownloadFileEntry &file : row.downloaded)
                downloaded.insert(file.absolute_path());
            for (const DownloadFileEntry &file : row.failed)
                QVERIFY2(!downloaded.contains(file.absolute_path()), qPrintable(file.absolute_path()));
            // Downloaded are exactly those the journal took before it broke.
            const QRegularExpression recorded("log file hashes :: (\\d+) file\\(s\\) recorded in one write");
            int on_record = 0;
            for (const QString &line : logs.lines()) {
                const QRegularExpressionMatch match = recorded.match(line);
                if (match.hasMatch())
                    on_record += match.captured(1).toInt();
            }
            QCOMPARE(on_record, int(row.downloaded.size()));
            QCOMPARE(logs.count("[WARN] Download Multi Items Presentation :: item finished :: journal des empreintes "
                                "non écrit : "),
                     int(row.failed.size()));
            QVERIFY2(row.info.startsWith(QStringLiteral("%1 / %2 fichier(s)").arg(row.downloaded.size()).arg(count)),
                     qPrintable(row.info));
            QFile journal(day + "/hash.json");
            QVERIFY(journal.open(QIODevice::ReadOnly));
            QCOMPARE(journal.readAll(), blocked);
            return;
        }
        QCOMPARE(row.downloaded.size(), count);
        QVERIFY(row.failed.isEmpty());
        QString journal;
        QDirIterator it(job, {"hash.json"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            journal = it.next();
        QVERIFY(!journal.isEmpty());
        const QJsonArray records = hash_journal(journal);
        QCOMPARE(records.size(), count);
        for (const QJsonValue &value : records) {
            QFile recorded(value.toObject().value("absolutepath").toString());
            QVERIFY2(recorded.open(QIODevice::ReadOnly), qPrintable(recorded.fileName()));
            QCOMPARE(value.toObject().value("sha256").toString(), Digest::hexHash(recorded.readAll()));
        }
    }

    // A day of a few thousand files: the extraction records them in one
    // write of the day's journal, whatever their number, where one write a
    // file rewrote the whole enciphered journal each time (time growing with
    // the square of the files). Twice the files, still one write.
    void a_day_of_many_files_is_recorded_in_one_write()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString base = server.baseUrl().toString();
        // What is counted is the journal's writes, not the disk's syncs of
        // each file: the job goes to a memory file system when there is one.
        QTemporaryDir in_memory(QStringLiteral("/dev/shm/ostrel_day_XXXXXX"));
        const QString jobs = in_memory.isValid() ? in_memory.path() : m_home->root();
        for (const int count : {1500, 3000}) {
            const QString staging = m_home->root() + QStringLiteral("/staging-day-%1").arg(count);
            QVERIFY(QDir().mkpath(staging));
            const QByteArray archive =
                make_tar(staging + "/archive.kwtar", count,
                         "'ostrel_ab-12/2024-01-05/%02d0000/1_20240105_%06d.kwvideo' % (i % 24, i)",
                         "('file %d ' % i).encode() * 20");
            QVERIFY(!archive.isEmpty());
            const ServedFile file{"1_cam_20240105_150000.kwtar", archive, Digest::hexHash(archive), QString()};
            const QString path = QStringLiteral("/cgi-bin/kwdownload%1").arg(count);
            serve(server, file, path);
            const QJsonObject listing{{"kwdownload_nbfiles", "1"},
                                      {"kwdownload_tar_files", QJsonArray{listing_entry(file, path + "?id=7")}}};
            const QString listing_path = QStringLiteral("/cgi-bin/kwapictrl%1").arg(count);
            server.on("GET", listing_path, HttpReply::json(QJsonDocument(listing).toJson()));
            const QString job = jobs + QStringLiteral("/day-%1").arg(count);
            QVERIFY(QDir().mkpath(job));
            LogCapture logs;
            const Ended row = run_job(base, base + listing_path + "?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
            QVERIFY(row.ended);
            QCOMPARE(row.downloaded.size(), 1);
            const QString journal = job + "/2024-01-05/150000/ostrel_ab-12/2024-01-05/hash.json";
            QCOMPARE(logs.count("[INFO] JSONparser :: log file hashes :: "), 1);
            QCOMPARE(logs.count(QStringLiteral("[INFO] JSONparser :: log file hashes :: %1 file(s) recorded in one write of %2")
                                    .arg(count)
                                    .arg(journal)),
                     1);
            const QJsonArray records = hash_journal(journal);
            QCOMPARE(records.size(), count);
            for (const QJsonValue &value : records) {
                QFile recorded(value.toObject().value("absolutepath").toString());
                QVERIFY2(recorded.open(QIODevice::ReadOnly), qPrintable(recorded.fileName()));
                QCOMPARE(value.toObject().value("sha256").toString(), Digest::hexHash(recorded.readAll()));
            }
        }
    }

    // The day's journal cannot be written (unreadable, and no room to set it
    // aside): a downloaded file it does not hold is a failed file of the
    // row, and the unreadable journal stays as it was.
    void a_file_the_journal_does_not_hold_fails()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray video = content("frame-", 7000);
        const QList<ServedFile> files = {
            {"2_1_20240105_143215.kwvideo", video, Digest::hexHash(video), QString()},
            {"2_1_20240105_143315.kwvideo", video, Digest::hexHash(video), QString()},
        };
        QJsonArray list;
        for (int i = 0; i < files.size(); ++i)
            list.append(listing_entry(files.at(i), QStringLiteral("/cgi-bin/kwdownload?file=%1").arg(i)));
        server.onHandler("GET", "/cgi-bin/kwdownload", [files](const HttpRequest &request) {
            const ServedFile &file = files.at(request.queryValue("file").toInt());
            HttpReply reply = HttpReply::ok(file.body, "application/force-download");
            reply.setHeader("Content-Digest", "sha-256=" + file.header_digest.toLatin1());
            return reply;
        });
        server.on("GET", "/cgi-bin/kwapictrl",
                  HttpReply::json(QJsonDocument(QJsonObject{{"kwdownload_nbfiles", "2"}, {"kwdownload_files", list}}).toJson()));
        const QString job = m_home->root() + "/unrecorded";
        const QString day = job + "/2024-01-05";
        QVERIFY(QDir().mkpath(day));
        for (const QString &name : {QStringLiteral("hash.json"), QStringLiteral(".hash_journal_aside")}) {
            QFile blocker(day + "/" + name);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write(QByteArray(48, '\x42'));
        }
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        const Ended row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwrawvideo", job);
        QVERIFY(row.ended);
        QVERIFY(row.downloaded.isEmpty());
        QCOMPARE(row.failed.size(), 2);
        QVERIFY2(row.info.startsWith("0 / 2 fichier(s)"), qPrintable(row.info));
        QCOMPARE(logs.count("[WARN] Download Multi Items Presentation :: item finished :: journal des empreintes non écrit : "), 2);
        QFile journal(day + "/hash.json");
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), QByteArray(48, '\x42'));
    }

    // A disk that fills during a job of plain files: the job stops once with
    // its reason, without retrying file after file (each would fail the
    // same way). Once room is made, the failed row's "Relancer" fetches what
    // is left and the day's journal then holds every file, those whole on
    // disk that the full disk kept out of it included.
    void a_full_disk_stops_a_plain_file_job_once()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        QList<ServedFile> files;
        for (int i = 0; i < 24; ++i) {
            // The 17th is larger than the disk can take; the journal of the
            // first sixteen soon is too.
            const QByteArray body = content(QByteArray("frame-") + QByteArray::number(i), i == 16 ? 12000 : 200);
            files.append({QStringLiteral("2_1_20240105_14%1%2.kwvideo").arg(10 + i).arg(15), body, Digest::hexHash(body),
                          QString()});
        }
        QJsonArray list;
        for (int i = 0; i < files.size(); ++i)
            list.append(listing_entry(files.at(i), QStringLiteral("/cgi-bin/kwdownload?file=%1").arg(i)));
        std::shared_ptr<QList<int>> asked = std::make_shared<QList<int>>();
        server.onHandler("GET", "/cgi-bin/kwdownload", [files, asked](const HttpRequest &request) {
            const int n = request.queryValue("file").toInt();
            asked->append(n);
            const ServedFile &file = files.at(n);
            HttpReply reply = HttpReply::ok(file.body, "application/force-download");
            reply.setHeader("Content-Digest", "sha-256=" + file.header_digest.toLatin1());
            return reply;
        });
        server.on("GET", "/cgi-bin/kwapictrl",
                  HttpReply::json(QJsonDocument(QJsonObject{{"kwdownload_nbfiles", QString::number(files.size())},
                                                            {"kwdownload_files", list}})
                                      .toJson()));
        const QString job = m_home->root() + "/full-disk";
        const QString day = job + "/2024-01-05";
        QVERIFY(QDir().mkpath(day));
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        Ended row;
        {
            FileSizeLimit full(2048);
            QVERIFY(full.isSet());
            row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwrawvideo", job);
        }
        QVERIFY(row.ended);
        QVERIFY2(row.info.contains("Disque plein : téléchargement arrêté"), qPrintable(row.info));
        // Whole files the full disk kept out of the day's journal.
        QVERIFY(logs.count("[WARN] Download Multi Items Presentation :: item finished :: journal des empreintes non écrit : ") >= 1);
        QCOMPARE(logs.count("[ERROR] Download Multi Items Presentation :: disk full :: the job stops"), 1);
        QCOMPARE(logs.count(":: error :: retry "), 0);
        QCOMPARE(asked->count(16), 1);
        for (int n = 17; n < files.size(); ++n)
            QVERIFY2(!asked->contains(n), qPrintable(QString::number(n)));
        QCOMPARE(row.downloaded.size() + row.failed.size(), files.size());
        QVERIFY(row.failed.size() >= files.size() - 16);

        // Room made: the failed row is tried again, its button pressed twice
        // before the row makes way for the new one: one new row fetches the
        // files, the failed row never starts them a second time.
        QPointer<Presentation_Interface> failed = failed_row_showing(row.info);
        QVERIFY(failed);
        QVERIFY(failed->tryAgainButton->isEnabled());
        failed->tryAgainButton->click();
        QVERIFY(failed);
        failed->tryAgainButton->click();
        auto *old_row = qobject_cast<DownloadMultiItems_Presentation *>(failed.data());
        QVERIFY(old_row);
        QVERIFY(!old_row->isStarted());
        QVERIFY(waitUntil([&] { return hash_journal(day + "/hash.json").size() == files.size(); }, 60000));
        const QJsonArray records = hash_journal(day + "/hash.json");
        QSet<QString> recorded;
        for (const QJsonValue &value : records) {
            const QString path = value.toObject().value("absolutepath").toString();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(value.toObject().value("sha256").toString(), Digest::hexHash(file.readAll()));
            recorded.insert(QFileInfo(path).fileName());
        }
        for (const ServedFile &file : std::as_const(files))
            QVERIFY2(recorded.contains(file.name), qPrintable(file.name));
    }

    // The disk the job writes to goes away under it after the third file
    // (a stick pulled, a share dropped, a FAT stick the kernel remounted
    // read-only after an error, the folder removed): every next file would
    // fail the same way. The job stops once with its reason, without the
    // retries that are for what the server or the link did, and asks the
    // server for no more than the file it was writing.
    void a_disk_lost_midway_stops_a_plain_file_job_once_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stick pulled") << "pulled" << "Dossier de destination introuvable (disque retiré ?)";
        QTest::newRow("remounted read-only") << "read-only" << "Dossier de destination en lecture seule";
        QTest::newRow("folder removed") << "removed" << "Dossier de destination introuvable (disque retiré ?)";
    }
    void a_disk_lost_midway_stops_a_plain_file_job_once()
    {
        QFETCH(QString, loss);
        QFETCH(QString, reason);
        SmallDisk stick(64 * 1024 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        TestHttpServer server;
        QVERIFY(server.listen());
        QList<ServedFile> files;
        for (int i = 0; i < 12; ++i) {
            const QByteArray body = content(QByteArray("frame-") + QByteArray::number(i), 20000);
            files.append({QStringLiteral("2_1_20240105_14%1%2.kwvideo").arg(10 + i).arg(15), body,
                          Digest::hexHash(body), QString()});
        }
        const QString job = stick.path() + "/job";
        QVERIFY(QDir().mkpath(job));
        auto asked = std::make_shared<QList<int>>();
        SmallDisk *disk = &stick;
        serve_plain_files(server, files, [asked, disk, loss, job](int n) {
            asked->append(n);
            // Three files whole on the disk, then it goes.
            if (n == 3 && asked->count(3) == 1) {
                if (loss == "pulled")
                    disk->pull();
                else if (loss == "read-only")
                    disk->set_read_only(true);
                else
                    QDir(job).removeRecursively();
            }
        });
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        const Ended row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwrawvideo", job);
        QVERIFY(row.ended);
        QVERIFY2(row.info.contains(" - Arrêté - " + reason + " : téléchargement arrêté."), qPrintable(row.info));
        QCOMPARE(logs.count(":: the job stops, "), 1);
        QCOMPARE(logs.count(":: error :: retry "), 0);
        // The file being written when the disk went, asked once; none after it.
        QCOMPARE(*asked, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(row.downloaded.size() + row.failed.size(), files.size());
        QVERIFY(row.failed.size() >= files.size() - 3);
        // Nothing is made under the empty mount point the stick left on the
        // system disk: no folder, no journal describing files not there.
        if (loss == "pulled")
            QVERIFY(QDir(stick.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // A read-only disk keeps the three files it took, whole, and no
        // other under a recording's name.
        if (loss == "read-only") {
            QStringList kept;
            QDirIterator it(job, {"*.kwvideo"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                kept << QFileInfo(path).fileName();
                const int n = files.indexOf(ServedFile{QFileInfo(path).fileName(), {}, {}, {}});
                QVERIFY2(n >= 0 && n < 3, qPrintable(path));
                QCOMPARE(sha256sum(path), files.at(n).header_digest);
            }
            QCOMPARE(kept.size(), 3);
            // The disk writable again (the stick checked and plugged back):
            // "Relancer" completes the job, every file whole and in the
            // day's journal, the three the read-only disk kept out of it
            // included.
            QVERIFY(stick.set_read_only(false));
            QPointer<Presentation_Interface> stopped = failed_row_showing(row.info);
            QVERIFY(stopped);
            QVERIFY(stopped->tryAgainButton->isEnabled());
            stopped->tryAgainButton->click();
            const QString journal = job + "/2024-01-05/hash.json";
            QVERIFY(waitUntil([&] { return QFileInfo::exists(journal) && hash_journal(journal).size() == files.size(); },
                              60000));
            QSet<QString> recorded;
            for (const QJsonValue &value : hash_journal(journal)) {
                const QString path = value.toObject().value("absolutepath").toString();
                const int n = files.indexOf(ServedFile{QFileInfo(path).fileName(), {}, {}, {}});
                QVERIFY2(n >= 0, qPrintable(path));
                QCOMPARE(sha256sum(path), files.at(n).header_digest);
                QCOMPARE(value.toObject().value("sha256").toString(), files.at(n).header_digest);
                recorded.insert(files.at(n).name);
            }
            QCOMPARE(recorded.size(), files.size());
        }
    }

    // The free space a job leaves for the day's journal fits the medium: a
    // small stick takes what fits, where a fixed reserve sized for a large
    // disk refused every file; a stick that fills is still stopped before
    // the reserve, so that its journal is written and tells every whole
    // file there.
    void a_small_medium_takes_what_fits_data()
    {
        QTest::addColumn<int>("medium_kib");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("file_bytes");
        QTest::addColumn<bool>("fills");
        QTest::addColumn<int>("used_kib"); // taken by other files before the job
        QTest::newRow("1 MiB stick, two 200 KB files") << 1024 << 2 << 200000 << false << 0;
        QTest::newRow("4 MiB stick, two 200 KB files") << 4096 << 2 << 200000 << false << 0;
        QTest::newRow("4 MiB stick, 6 MB of files") << 4096 << 30 << 200000 << true << 0;
        // A journal larger than what one file leaves free.
        QTest::newRow("1 MiB stick, 100 files of 16 KB") << 1024 << 100 << 16000 << true << 0;
        // Files so small that their records outgrow any share of the medium.
        QTest::newRow("1 MiB stick, 400 files of 1 KB") << 1024 << 400 << 1000 << true << 0;
        // A large medium nearly full: what it has free is far more than
        // its journal needs.
        QTest::newRow("256 MiB disk with 15 MiB free, two 200 KB files") << 262144 << 2 << 200000 << false << 246784;
    }
    void a_small_medium_takes_what_fits()
    {
        QFETCH(int, medium_kib);
        QFETCH(int, files);
        QFETCH(int, file_bytes);
        QFETCH(bool, fills);
        QFETCH(int, used_kib);
        SmallDisk stick(qint64(medium_kib) * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        if (used_kib > 0) {
            QFile other(stick.path() + "/other.bin");
            QVERIFY(other.open(QIODevice::WriteOnly));
            QCOMPARE(::posix_fallocate(other.handle(), 0, off_t(used_kib) * 1024), 0);
        }
        TestHttpServer server;
        QVERIFY(server.listen());
        QList<ServedFile> served;
        for (int i = 0; i < files; ++i) {
            QByteArray body(file_bytes, Qt::Uninitialized);
            for (int b = 0; b < body.size(); ++b)
                body[b] = char((b * 131 + i * 7) & 0xff);
            served.append({QStringLiteral("2_1_20240105_14%1%2.kwvideo").arg(10 + i).arg(15), body,
                           Digest::hexHash(body), QString()});
        }
        serve_plain_files(server, served);
        const QString job = stick.path() + "/job";
        QVERIFY(QDir().mkpath(job));
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        const Ended row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwrawvideo", job);
        QVERIFY(row.ended);
        if (!fills) {
            QVERIFY2(!row.info.contains("Disque plein"), qPrintable(row.info));
            QCOMPARE(row.downloaded.size(), files);
            QVERIFY(row.failed.isEmpty());
        } else {
            QVERIFY2(row.info.contains("Disque plein : téléchargement arrêté"), qPrintable(row.info));
            QCOMPARE(logs.count(":: disk full :: the job stops"), 1);
            // Stopped by the reserve, before a write met the full disk.
            QCOMPARE(logs.count("[ERROR] KWDownload thread :: read stream :: cannot write "), 0);
            // (each file takes at least a block of the disk)
            QVERIFY(row.downloaded.size() >= (medium_kib - used_kib) * 1024 / qMax(file_bytes, 4096) / 2);
        }
        // Every file the medium holds under its name is whole and in its
        // day's journal, which the full medium still took.
        QCOMPARE(logs.count("journal des empreintes non écrit"), 0);
        QSet<QString> recorded;
        QStringList journals;
        QDirIterator days(job, {"hash.json"}, QDir::Files, QDirIterator::Subdirectories);
        while (days.hasNext())
            journals << days.next();
        QCOMPARE(journals.size(), 1);
        for (const QJsonValue &value : hash_journal(journals.first()))
            recorded.insert(value.toObject().value("absolutepath").toString());
        QDirIterator kept(job, {"*.kwvideo"}, QDir::Files, QDirIterator::Subdirectories);
        int whole = 0;
        while (kept.hasNext()) {
            const QString path = kept.next();
            QVERIFY2(recorded.contains(path), qPrintable(path));
            const QString name = QFileInfo(path).fileName();
            for (const ServedFile &file : std::as_const(served))
                if (file.name == name)
                    QCOMPARE(sha256sum(path), file.header_digest);
            ++whole;
        }
        QCOMPARE(whole, int(row.downloaded.size()));
        QCOMPARE(recorded.size(), whole);
    }

    // Two jobs fill one stick at once, one into a day whose journal is
    // already large (an earlier export), the other into a new day: the one
    // with the small journal does not take the room the large one needs to
    // be rewritten. Both end, and every whole file there is in its day's
    // journal.
    void two_jobs_filling_one_stick_keep_both_journals()
    {
        SmallDisk stick(2 * 1024 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        struct Job
        {
            QString day;
            QString folder;
            QList<ServedFile> files;
            std::unique_ptr<TestHttpServer> server;
        };
        Job jobs[2];
        for (int j = 0; j < 2; ++j) {
            Job &job = jobs[j];
            job.day = j == 0 ? "20240105" : "20240106";
            job.folder = stick.path() + (j == 0 ? "/old" : "/new");
            QVERIFY(QDir().mkpath(job.folder));
            for (int i = 0; i < 400; ++i) {
                const QByteArray body = content(QByteArray("job-") + QByteArray::number(j) + "-" + QByteArray::number(i), 1000);
                job.files.append({QStringLiteral("2_1_%1_1%2.kwvideo").arg(job.day).arg(10000 + i), body,
                                  Digest::hexHash(body), QString()});
            }
            job.server = std::make_unique<TestHttpServer>();
            QVERIFY(job.server->listen());
            serve_plain_files(*job.server, job.files);
        }
        // The earlier export's journal: 800 records, about 200 KB.
        const QString old_day = jobs[0].folder + "/2024-01-05";
        QVERIFY(QDir().mkpath(old_day));
        QJsonArray earlier;
        for (int i = 0; i < 800; ++i) {
            const QString name = QStringLiteral("2_1_20240105_0%1.kwvideo").arg(10000 + i);
            earlier.append(QJsonObject{{"file", name},
                                       {"date", "2024-01-05"},
                                       {"time", "000000"},
                                       {"absolutepath", old_day + "/000000/" + name},
                                       {"path", "000000/" + name},
                                       {"sha256", QString(64, QLatin1Char('a'))}});
        }
        QCOMPARE(Encrypt().encrypt_to_file(QJsonDocument(earlier).toJson(QJsonDocument::Compact), old_day + "/hash.json"),
                 1);
        LogCapture logs;
        auto ended = std::make_shared<int>(0);
        DownloadManager *manager = BrowserApplication::downloadManager();
        auto connection = connect(manager, &DownloadManager::job_created, this, [ended](DownloadMultiItems_Presentation *row) {
            auto done = std::make_shared<bool>(false);
            connect(row, &Presentation_Interface::statusChanged, row, [row, ended, done] {
                if (!row->isFinished() || *done)
                    return;
                *done = true;
                ++*ended;
            });
        });
        for (Job &job : jobs) {
            const QString base = job.server->baseUrl().toString();
            manager->download_archive(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwrawvideo",
                                      job.folder, false, QString(), false);
        }
        QVERIFY(waitUntil([&] { return *ended == 2; }, 120000));
        disconnect(connection);
        QVERIFY(logs.count(":: disk full :: the job stops") >= 1);
        QCOMPARE(logs.count("journal des empreintes non écrit"), 0);
        for (const Job &job : jobs) {
            QSet<QString> recorded;
            QDirIterator days(job.folder, {"hash.json"}, QDir::Files, QDirIterator::Subdirectories);
            while (days.hasNext())
                for (const QJsonValue &value : hash_journal(days.next()))
                    recorded.insert(value.toObject().value("absolutepath").toString());
            QDirIterator kept(job.folder, {"*.kwvideo"}, QDir::Files, QDirIterator::Subdirectories);
            while (kept.hasNext()) {
                const QString path = kept.next();
                QVERIFY2(recorded.contains(path), qPrintable(path));
                const int n = job.files.indexOf(ServedFile{QFileInfo(path).fileName(), {}, {}, {}});
                QVERIFY2(n >= 0, qPrintable(path));
                QCOMPARE(sha256sum(path), job.files.at(n).header_digest);
            }
        }
    }

    // The day's journal cannot take the files an archive brought: the row
    // tells it as the archive's failure, not as a success.
    void an_unwritten_journal_is_told_on_the_row()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString staging = m_home->root() + "/staging-unwritten";
        QVERIFY(QDir().mkpath(staging));
        // Small files and archive, a journal of them larger than the process may write.
        const QByteArray archive = make_tar(staging + "/archive.kwtar", 60,
                                            "'ostrel_ab-12/2024-01-05/150000/1_20240105_%06d.kwvideo' % i", "b'x' * 100");
        QVERIFY(!archive.isEmpty());
        QVERIFY(archive.size() < 8192);
        const ServedFile file{"1_cam_20240105_150000.kwtar", archive, Digest::hexHash(archive), QString()};
        serve(server, file, "/cgi-bin/kwdownload");
        const QJsonObject listing{{"kwdownload_nbfiles", "1"},
                                  {"kwdownload_tar_files", QJsonArray{listing_entry(file, "/cgi-bin/kwdownload?id=7")}}};
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(QJsonDocument(listing).toJson()));
        const QString job = m_home->root() + "/unwritten";
        QVERIFY(QDir().mkpath(job));
        const QString base = server.baseUrl().toString();
        Ended row;
        {
            FileSizeLimit limited(8192);
            QVERIFY(limited.isSet());
            row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
        }
        QVERIFY(row.ended);
        QVERIFY(row.downloaded.isEmpty());
        QCOMPARE(row.failed.size(), 1);
        const QString journal = job + "/2024-01-05/150000/ostrel_ab-12/2024-01-05/hash.json";
        QVERIFY2(row.info.contains(" - Extraction échouée : Journal des empreintes non écrit : " + journal),
                 qPrintable(row.info));
        QVERIFY(hash_journal(journal).isEmpty());
        // The archive stays until its files are recorded: they can be again.
        QVERIFY2(files_below(job).join('\n').contains(".kwtar"), qPrintable(files_below(job).join('\n')));
    }

    // An archive the extraction refuses ends as a failed file of its row,
    // with the reason shown on the row and logged once; what it held before
    // the refused entry stays, and so does the archive.
    void a_refused_archive_is_a_failed_row_with_its_reason_data()
    {
        QTest::addColumn<QString>("members"); // python lines adding members to tar `t`
        QTest::addColumn<QString>("mode");    // how tarfile writes `t`
        QTest::addColumn<QString>("after");   // python line run on the closed archive
        QTest::addColumn<qint64>("limit");    // largest file this process may write, 0: none
        QTest::addColumn<QString>("reason");
        QTest::newRow("link leading out")
            << "s = tarfile.TarInfo('ostrel_ab-12/x.kwvideo'); s.type = tarfile.SYMTYPE; s.linkname = '../../../../outside'; t.addfile(s)"
            << "'w:gz'" << "" << qint64(0)
            << "Entrée refusée (lien symbolique) : ostrel_ab-12/x.kwvideo -> ../../../../outside";
        QTest::newRow("more than the archive may unpack")
            << "i = tarfile.TarInfo('ostrel_ab-12/big.kwvideo'); i.size = 80 << 20; t.addfile(i, io.BytesIO(bytes(80 << 20)))"
            << "'w:bz2'" << "" << qint64(0) << "Archive refusée (contenu au-delà de 64 Mio) : ostrel_ab-12/big.kwvideo";
        QTest::newRow("a truncated archive")
            << "i = tarfile.TarInfo('ostrel_ab-12/big.kwvideo'); i.size = 4 << 20; t.addfile(i, io.BytesIO(os.urandom(4 << 20)))"
            << "'w:gz'" << "os.truncate(ARCHIVE, 3 << 20)" << qint64(0) << "truncated gzip input";
        QTest::newRow("a failed write")
            << "i = tarfile.TarInfo('ostrel_ab-12/big.kwvideo'); i.size = 4 << 20; t.addfile(i, io.BytesIO(bytes(range(256)) * 16384))"
            << "'w:gz'" << "" << qint64(1 << 20) << "Écriture impossible : ostrel_ab-12/big.kwvideo";
    }
    void a_refused_archive_is_a_failed_row_with_its_reason()
    {
        QFETCH(QString, members);
        QFETCH(QString, mode);
        QFETCH(QString, after);
        QFETCH(qint64, limit);
        QFETCH(QString, reason);
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString staging = m_home->root() + "/staging-refused-" + tag;
        QVERIFY(QDir().mkpath(staging));
        const QString tar = staging + "/archive.kwtar";
        QByteArray out;
        QVERIFY(MediaFixtures::run("python3", {"-c", QStringLiteral(
            "import tarfile, io, os\n"
            "ARCHIVE = '%1'\n"
            "t = tarfile.open(ARCHIVE, %3)\n"
            "i = tarfile.TarInfo('ostrel_ab-12/1_20240105_150000.kwseek'); i.size = 5; t.addfile(i, io.BytesIO(b'index'))\n"
            "%2\n"
            "t.close()\n"
            "%4\n").arg(tar, members, mode, after)}, &out));
        QFile tar_file(tar);
        QVERIFY(tar_file.open(QIODevice::ReadOnly));
        const QByteArray archive = tar_file.readAll();
        QVERIFY(limit == 0 || archive.size() < limit);
        const ServedFile file{"1_cam_20240105_150000.kwtar", archive, Digest::hexHash(archive), QString()};
        serve(server, file, "/cgi-bin/kwdownload");
        const QJsonObject listing{{"kwdownload_nbfiles", "1"},
                                  {"kwdownload_tar_files", QJsonArray{listing_entry(file, "/cgi-bin/kwdownload?id=7")}}};
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(QJsonDocument(listing).toJson()));
        const QString job = m_home->root() + "/refused-" + tag;
        QVERIFY(QDir().mkpath(job));
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        Ended row;
        {
            std::unique_ptr<FileSizeLimit> limited;
            if (limit > 0) {
                limited = std::make_unique<FileSizeLimit>(rlim_t(limit));
                QVERIFY(limited->isSet());
            }
            row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
        }
        QVERIFY(row.ended);
        QVERIFY(row.downloaded.isEmpty());
        QCOMPARE(row.failed.size(), 1);
        QVERIFY2(row.info.startsWith("0 / 1 fichier(s) - ") && row.info.contains(" - Extraction échouée : " + reason),
                 qPrintable(row.info));
        QCOMPARE(logs.count("[WARN] Download Multi Items Presentation :: item finished :: extraction échoué : " + reason), 1);
        const QString tree = job + "/2024-01-05/150000";
        QCOMPARE(QDir(tree).entryList({"*.kwtar"}, QDir::Files).size(), 1);
        QVERIFY(QFile::exists(tree + "/ostrel_ab-12/1_20240105_150000.kwseek"));
        QVERIFY(!QFileInfo(tree + "/ostrel_ab-12/x.kwvideo").isSymLink());
        // Nothing of the refused or cut entry stays, under its name or another.
        QVERIFY(!QFile::exists(tree + "/ostrel_ab-12/big.kwvideo"));
        QCOMPARE(QDir(tree + "/ostrel_ab-12").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"1_20240105_150000.kwseek"});
    }

    // Archives of one job refused for different reasons: the row tells each
    // archive's own reason, whatever order their extractions end in.
    void each_refused_archive_keeps_its_reason()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString staging = m_home->root() + "/staging-reasons";
        QVERIFY(QDir().mkpath(staging));
        const QStringList members{
            "s = tarfile.TarInfo('ostrel_ab-12/x.kwvideo'); s.type = tarfile.SYMTYPE; s.linkname = '/'; t.addfile(s)",
            "f = tarfile.TarInfo('ostrel_ab-12/y.kwvideo'); f.type = tarfile.FIFOTYPE; t.addfile(f)",
            "i = tarfile.TarInfo('ostrel_ab-12/z'); i.size = 1; t.addfile(i, io.BytesIO(b'z'))\n"
            "i = tarfile.TarInfo('ostrel_ab-12/z/1.kwvideo'); i.size = 1; t.addfile(i, io.BytesIO(b'v'))"};
        const QStringList reasons{"Entrée refusée (lien symbolique) : ostrel_ab-12/x.kwvideo -> /",
                                  "Entrée refusée (fichier spécial) : ostrel_ab-12/y.kwvideo",
                                  "Entrée refusée (fichier à la place d’un dossier) : ostrel_ab-12/z/1.kwvideo"};
        QJsonArray entries;
        for (int n = 0; n < members.size(); ++n) {
            const QString tar = staging + QStringLiteral("/archive%1.kwtar").arg(n);
            QByteArray out;
            QVERIFY(MediaFixtures::run("python3", {"-c", QStringLiteral("import tarfile, io\n"
                                                                        "t = tarfile.open('%1', 'w:gz')\n"
                                                                        "%2\n"
                                                                        "t.close()\n")
                                                             .arg(tar, members.at(n))},
                                       &out));
            QFile tar_file(tar);
            QVERIFY(tar_file.open(QIODevice::ReadOnly));
            const QByteArray archive = tar_file.readAll();
            const ServedFile file{QStringLiteral("1_cam_20240105_15%1000.kwtar").arg(n), archive,
                                  Digest::hexHash(archive), QString()};
            const QString path = QStringLiteral("/cgi-bin/kwdownload%1").arg(n);
            serve(server, file, path);
            entries.append(listing_entry(file, path + "?id=7"));
        }
        const QJsonObject listing{{"kwdownload_nbfiles", QString::number(entries.size())},
                                  {"kwdownload_tar_files", entries}};
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(QJsonDocument(listing).toJson()));
        const QString job = m_home->root() + "/reasons";
        QVERIFY(QDir().mkpath(job));
        const QString base = server.baseUrl().toString();
        const Ended row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
        QVERIFY(row.ended);
        QCOMPARE(row.failed.size(), 3);
        QVERIFY2(row.info.startsWith("0 / 3 fichier(s) - "), qPrintable(row.info));
        // The panel's row of the failed files, which replaces the job's row,
        // keeps them too.
        Presentation_Interface *failed = failed_row_showing(row.info);
        QVERIFY(failed);
        for (int n = 0; n < reasons.size(); ++n) {
            const QString own = QStringLiteral("1_cam_20240105_15%1000.kwtar : ").arg(n) + reasons.at(n);
            QVERIFY2(row.info.contains(own), qPrintable(row.info));
            QVERIFY2(row.info_tip.split('\n').contains(own), qPrintable(row.info_tip));
            QVERIFY2(failed->downloadInfoLabel->toolTip().split('\n').contains(own),
                     qPrintable(failed->downloadInfoLabel->toolTip()));
        }
    }

    // A job of many refused archives, each refused for an entry of a long
    // name: the row keeps every archive failed, and its text and tool tip
    // stay of a readable size.
    void many_refused_archives_keep_the_row_readable()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString staging = m_home->root() + "/staging-many";
        QVERIFY(QDir().mkpath(staging));
        const int count = 40;
        QByteArray out;
        QVERIFY(MediaFixtures::run("python3", {"-c", QStringLiteral(
            "import tarfile\n"
            "for n in range(%2):\n"
            "    t = tarfile.open('%1/archive%d.kwtar' % n, 'w:gz', format=tarfile.PAX_FORMAT)\n"
            "    f = tarfile.TarInfo('ostrel_ab-12/' + 'y' * 3000 + '%d.kwvideo' % n); f.type = tarfile.FIFOTYPE\n"
            "    t.addfile(f); t.close()\n").arg(staging).arg(count)}, &out));
        QJsonArray entries;
        for (int n = 0; n < count; ++n) {
            QFile tar_file(staging + QStringLiteral("/archive%1.kwtar").arg(n));
            QVERIFY(tar_file.open(QIODevice::ReadOnly));
            const QByteArray archive = tar_file.readAll();
            const ServedFile file{QStringLiteral("1_cam_20240105_15%1.kwtar").arg(n, 4, 10, QLatin1Char('0')), archive,
                                  Digest::hexHash(archive), QString()};
            const QString path = QStringLiteral("/cgi-bin/kwdownload%1").arg(n);
            serve(server, file, path);
            entries.append(listing_entry(file, path + "?id=7"));
        }
        const QJsonObject listing{{"kwdownload_nbfiles", QString::number(entries.size())},
                                  {"kwdownload_tar_files", entries}};
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json(QJsonDocument(listing).toJson()));
        const QString job = m_home->root() + "/many";
        QVERIFY(QDir().mkpath(job));
        const QString base = server.baseUrl().toString();
        const Ended row = run_job(base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive", job);
        QVERIFY(row.ended);
        QCOMPARE(row.failed.size(), count);
        QVERIFY2(row.info.startsWith(QStringLiteral("0 / %1 fichier(s) - ").arg(count))
                     && row.info.contains(QStringLiteral(" - %1 extractions échouées : ").arg(count)),
                 qPrintable(row.info.left(300)));
        QVERIFY2(row.info.size() <= 8192, qPrintable(QString::number(row.info.size())));
        QVERIFY2(row.info_tip.size() <= 8192, qPrintable(QString::number(row.info_tip.size())));
        const QStringList lines = row.info_tip.split('\n');
        QVERIFY2(lines.size() >= 2 && lines.size() < count, qPrintable(QString::number(lines.size())));
        for (const QString &line : lines.mid(0, lines.size() - 1))
            QVERIFY2(line.startsWith("1_cam_20240105_15") && line.contains(" : Entrée refusée (fichier spécial) : ostrel_ab-12/yyy"),
                     qPrintable(line.left(200)));
        QCOMPARE(lines.last(), QStringLiteral("… et %1 autres").arg(count - lines.size() + 1));
    }

    void a_failing_listing_is_shown_not_taken_for_an_empty_job_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("error page") << 500 << QByteArray("text/html") << QByteArray("<html>oops</html>")
                                    << "Echec de récupération des données : HTTP 500";
        QTest::newRow("not json") << 200 << QByteArray("text/html") << QByteArray("<html>login</html>")
                                  << "Echec de récupération des données : ";
        QTest::newRow("server error object")
            << 200 << QByteArray("application/json")
            << QByteArray("{\"kwreturncode\":\"KO\",\"kwerrcode\":\"12\",\"kwerrmesg\":\"Archive inconnue\"}")
            << "Echec de récupération des données : Archive inconnue";
    }
    void a_failing_listing_is_shown_not_taken_for_an_empty_job()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/cgi-bin/kwapictrl", HttpReply::withStatus(status, body, type));
        const QString job = m_home->root() + "/refused";
        QVERIFY(QDir().mkpath(job));
        DialogAnswerer answerer(20000);
        answerer.pressButton("Ok");
        QSignalSpy made(BrowserApplication::downloadManager(), &DownloadManager::job_created);
        const QString base = server.baseUrl().toString();
        BrowserApplication::downloadManager()->download_archive(base, base + "/cgi-bin/kwapictrl?key=S", job, false,
                                                               QString(), false);
        QVERIFY(answerer.waitForDialogs(1, 20000));
        QCOMPARE(answerer.seen().first().text, QString("Erreur"));
        QVERIFY2(answerer.seen().first().informativeText.startsWith(shown),
                 qPrintable(answerer.seen().first().informativeText));
        QCOMPARE(made.count(), 0);
        QVERIFY(files_below(job).isEmpty());
    }

    // A server that takes the request and never answers: the job ends in
    // the same box as any other failed listing, said once in the log.
    void a_silent_server_is_told_not_waited_for()
    {
        SilentPeer peer;
        QVERIFY(peer.listen());
        const QString job = m_home->root() + "/silent";
        QVERIFY(QDir().mkpath(job));
        DialogAnswerer answerer(40000);
        answerer.pressButton("Ok");
        LogCapture logs;
        QSignalSpy made(BrowserApplication::downloadManager(), &DownloadManager::job_created);
        const QString base = QStringLiteral("http://") + peer.hostPort();
        BrowserApplication::downloadManager()->download_archive(base, base + "/cgi-bin/kwapictrl?key=S&data_type=kwrawvideo",
                                                               job, false, QString(), false);
        QVERIFY(peer.waitForConnections(1, 5000));
        QVERIFY(answerer.waitForDialogs(1, 30000));
        QCOMPARE(answerer.seen().first().text, QString("Erreur"));
        QCOMPARE(answerer.seen().first().informativeText,
                 QString("Echec de récupération des données : le serveur n'a pas répondu en 10 s"));
        QCOMPARE(logs.count("[ERROR] DownloadManager :: archive reply :: request failed :: "), 1);
        QCOMPARE(made.count(), 0);
        QVERIFY(files_below(job).isEmpty());
        // The client gave up on the connection too.
        QVERIFY(peer.waitForClientsGone(5000));
    }

    void a_listing_of_another_server_is_never_asked()
    {
        TestHttpServer server;
        TestHttpServer other;
        QVERIFY(server.listen());
        QVERIFY(other.listen(QHostAddress("127.0.0.2")));
        LogCapture logs;
        BrowserApplication::downloadManager()->download_archive(
            server.baseUrl().toString(), other.urlString("/cgi-bin/kwapictrl?key=S"), m_home->root(), false,
            QString(), false);
        QVERIFY(logs.waitFor("[ERROR] DownloadManager :: download archive :: listing not on the server", 5000));
        QCOMPARE(other.requestCount(), 0);
    }
};

OSTREL_TEST(TestArchiveJobs)
#include "tst_archive_jobs.moc"
