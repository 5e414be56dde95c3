#include "FileSizeLimit.h"
#include "PlaybackStream.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadItem_Presentation.h"
#include "browser/TabWidget.h"
#include "downloads/Download_presentation.h"
#include "downloads/EditTableView.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/SqueezeLabel.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace ostrel::test;
using namespace playback;

namespace {

// A playback server whose stream for each camera is fed by the test.
struct PlaybackServer
{
    TestHttpServer server;
    std::map<int, std::shared_ptr<TestHttpStream>> streams;

    bool start(const QList<int> &cameras)
    {
        for (int cam : cameras)
            streams[cam] = std::make_shared<TestHttpStream>();
        if (!server.listen())
            return false;
        server.onHandler("GET", "/cgi-bin/playback",
                         [this](const HttpRequest &request) {
                             const int cam = request.queryValue(QStringLiteral("id")).toInt();
                             const auto found = streams.find(cam);
                             if (found == streams.end())
                                 return HttpReply::notFound();
                             return HttpReply::streamed(found->second, multipart_type());
                         },
                         true);
        return true;
    }
    KWDownload_encode_data *worker(int cam, const QString &output, int seconds = 2)
    {
        return new KWDownload_encode_data(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                          QString::number(server.port()), QStringLiteral("s3ss"), kStartText, output,
                                          QStringLiteral("h264"), QStringLiteral("1"), QStringLiteral("Entrée"), cam, 0,
                                          0, seconds);
    }
    // The whole stretch, then the end of the stream.
    void finish(int cam)
    {
        streams[cam]->push(kwdata_stream(75));
        streams[cam]->close();
    }
};

DownloadEncodeItem_Presentation *encode_row(KWDownload_encode_data *worker, const QString &output)
{
    auto *row = new DownloadEncodeItem_Presentation(nullptr, output);
    row->setType(QStringLiteral("encode"));
    row->set_worker(worker);
    return row;
}

Presentation_Interface *find_row(const QList<Presentation_Interface *> &rows, const QString &file)
{
    for (Presentation_Interface *row : rows)
        if (row->fileName() == file)
            return row;
    return nullptr;
}

QStringList files_of(const QList<Presentation_Interface *> &rows)
{
    QStringList files;
    for (const Presentation_Interface *row : rows)
        files << QFileInfo(row->fileName()).fileName();
    return files;
}

// Pixels of a tab drawn in a clear red (the text of a tab with failures).
int red_pixels(QTabBar *bar, int index)
{
    const QImage image = bar->grab(bar->tabRect(index)).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return -1;
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                ++red;
        }
    return red;
}

// A file's body in which a byte lost, doubled or moved shows.
QByteArray file_body()
{
    QByteArray body(300000, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 251);
    return body;
}

} // namespace

class TestDownloadsPanel : public QObject
{
    Q_OBJECT

private slots:
    void encode_row_progress_follows_the_times()
    {
        DownloadEncodeItem_Presentation row(nullptr, QStringLiteral("/tmp/x.mp4"));
        row.frame_downloaded_encoded("2024-01-01 10:00:00.000", "2024-01-01 10:05:00.000");
        QCOMPARE(row.progressBar->maximum(), 300);
        QCOMPARE(row.progressBar->value(), 0);
        row.frame_downloaded_encoded("2024-01-01 10:02:30.000", "2024-01-01 10:09:00.000");
        // The first message fixed the length; the texts are shown as received.
        QCOMPARE(row.progressBar->maximum(), 300);
        row.frame_downloaded_encoded("2024-01-01 10:02:30.000", "2024-01-01 10:05:00.000");
        QCOMPARE(row.progressBar->value(), 150);
        QCOMPARE(row.status_text(), QStringLiteral("Téléchargement / encodage en cours [ 2024-01-01 10:02:30.000 > "
                                                   "2024-01-01 10:05:00.000 ]"));

        DownloadEncodeItem_Presentation unreadable(nullptr, QStringLiteral("/tmp/y.mp4"));
        unreadable.frame_downloaded_encoded("10:00", "2024-01-01 10:05:00.000");
        QCOMPARE(unreadable.progressBar->maximum(), 0);
    }

    void size_words_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 o";
        QTest::newRow("1023") << qint64(1023) << "1023 o";
        QTest::newRow("1024") << qint64(1024) << "1 ko";
        QTest::newRow("1048575") << qint64(1048575) << "1023 ko";
        QTest::newRow("1048576") << qint64(1048576) << "1 Mo";
        QTest::newRow("1073741823") << qint64(1073741823) << "1023 Mo";
        QTest::newRow("1073741824") << qint64(1073741824) << "1 Go";
        QTest::newRow("5 TiB") << (qint64(5) << 40) << "5120 Go";
    }
    void size_words()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        DownloadEncodeItem_Presentation encode(nullptr, QStringLiteral("/tmp/x.mp4"));
        DownloadItem_Presentation single(nullptr, QStringLiteral("/tmp/x.mp4"));
        QCOMPARE(encode.sizeString(bytes), text);
        QCOMPARE(single.sizeString(bytes), text);
    }

    // Three jobs: two run at once (two streams open on the server), the
    // third waits for a place. Ended jobs move to the successes or the
    // failures, a stopped one is a failure, and "Relancer" runs it again.
    void panel_runs_two_jobs_at_once_and_sorts_them()
    {
        TempHome home;
        QTemporaryDir out;
        PlaybackServer playback;
        QVERIFY(playback.start({1, 2, 3}));
        const QString a = out.filePath("a.mp4"), b = out.filePath("b.mp4"), c = out.filePath("c.mp4");
        // Where the user sees the panel: a page of the browser's tabs, under
        // their look (declared first: the panel leaves it before it goes).
        TabWidget browser_tabs;
        Download_presentation panel;
        browser_tabs.addTab(&panel, QStringLiteral("Téléchargements"));
        browser_tabs.resize(1000, 640);
        browser_tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser_tabs));
        panel.add_item(encode_row(playback.worker(1, a), a));
        panel.add_item(encode_row(playback.worker(2, b), b));
        panel.add_item(encode_row(playback.worker(3, c), c));

        QVERIFY(playback.streams[1]->waitForClient(10000));
        QVERIFY(playback.streams[2]->waitForClient(10000));
        QCOMPARE(panel.running_count(), 2);
        QCOMPARE(panel.active_download_count(), 2);
        QCOMPARE(panel.current_label()->text(), QStringLiteral("En cours (3)"));
        QCOMPARE(panel.active_rows().at(2)->status_text(), QStringLiteral("En attente..."));
        QCOMPARE(playback.server.openConnectionCount(), 2);
        QCOMPARE(playback.streams[3]->clientCount(), 0);

        // Delete on a running or waiting row keeps it.
        panel.active_view()->setCurrentIndex(panel.active_view()->model()->index(2, 0));
        QTest::keyClick(panel.active_view(), Qt::Key_Delete);
        QCOMPARE(panel.active_rows().size(), 3);

        // The first job ends: listed under "Réussis", the third starts.
        playback.finish(1);
        QVERIFY(waitUntil([&] { return panel.successful_rows().size() == 1; }, 60000));
        QVERIFY(playback.streams[3]->waitForClient(10000));
        QCOMPARE(files_of(panel.successful_rows()), QStringList{"a.mp4"});
        QCOMPARE(panel.successful_rows().first()->status_text(), QStringLiteral("Exportation terminée."));
        QCOMPARE(panel.pages()->tabText(0), QStringLiteral("Réussis (1)"));
        QCOMPARE(panel.current_label()->text(), QStringLiteral("En cours (2)"));
        const ProbeInfo info = MediaFixtures::probe(a, true);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, 51);

        // The second is stopped by the user: a failure with the reason and a retry.
        Presentation_Interface *second = find_row(panel.active_rows(), b);
        QVERIFY(second);
        second->stopButton->click();
        QCOMPARE(files_of(panel.failed_rows()), QStringList{"b.mp4"});
        Presentation_Interface *failed = panel.failed_rows().first();
        QCOMPARE(failed->status_text(), QStringLiteral("Arrêt de l'utilisateur."));
        QVERIFY(failed->tryAgainButton->isVisibleTo(failed));
        QCOMPARE(panel.pages()->tabText(1), QStringLiteral("Échoués (1)"));
        QCOMPARE(panel.pages()->tabBar()->tabTextColor(1), QColor(Qt::red));
        // What the user sees: the tab's text drawn in red, the other's not.
        QVERIFY(red_pixels(panel.pages()->tabBar(), 1) > 10);
        QCOMPARE(red_pixels(panel.pages()->tabBar(), 0), 0);
        QVERIFY(panel.successful_rows().size() == 1);

        // "Relancer": back in the active list with the same job, which asks
        // the server again and completes.
        failed->tryAgainButton->click();
        QVERIFY(panel.failed_rows().isEmpty());
        QVERIFY(find_row(panel.active_rows(), b));
        QVERIFY(playback.streams[2]->waitForClient(20000, 2));
        playback.finish(2);
        playback.finish(3);
        QVERIFY(waitUntil([&] { return panel.successful_rows().size() == 3; }, 60000));
        QVERIFY(panel.active_rows().isEmpty());
        QVERIFY(panel.failed_rows().isEmpty());
        QCOMPARE(panel.pages()->tabText(0), QStringLiteral("Réussis (3)"));
        QCOMPARE(panel.pages()->tabText(1), QStringLiteral("Échoués (0)"));
        QCOMPARE(panel.current_label()->text(), QStringLiteral("En cours (0)"));
        QCOMPARE(panel.pages()->tabBar()->tabTextColor(1), QColor());
        QCOMPARE(red_pixels(panel.pages()->tabBar(), 1), 0);
        QCOMPARE(MediaFixtures::probe(b, true).frames, 51);
        QCOMPARE(MediaFixtures::probe(c, true).frames, 51);

        // An ended row can be cleared from its list.
        panel.success_view()->setCurrentIndex(panel.success_view()->model()->index(0, 0));
        QTest::keyClick(panel.success_view(), Qt::Key_Delete);
        QCOMPARE(panel.successful_rows().size(), 2);
    }

    void failed_jobs_show_their_reason_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // kind: 0 HTTP 404, 1 HTML page, 2 too few frames
        QTest::newRow("HTTP 404") << 0 << "Erreur réseau.";
        QTest::newRow("HTML page") << 1 << "Erreur réseau.";
        QTest::newRow("30 frames") << 2 << "Erreur de récupération des données vidéos.";
    }
    void failed_jobs_show_their_reason()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        if (kind == 0)
            server.onPrefix("GET", "/cgi-bin/playback", HttpReply::withStatus(404, "no", "application/octet-stream"));
        else if (kind == 1)
            server.onPrefix("GET", "/cgi-bin/playback", HttpReply::html("<html><body>Error</body></html>"));
        else
            server.onPrefix("GET", "/cgi-bin/playback", HttpReply::ok(kwdata_stream(30), multipart_type()));
        const QString output = out.filePath("x.mp4");
        auto *worker = new KWDownload_encode_data(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                                  QString::number(server.port()), QStringLiteral("k"), kStartText,
                                                  output, QStringLiteral("h264"), QStringLiteral("1"),
                                                  QStringLiteral("cam"), 1, 0, 0, 2);
        Download_presentation panel;
        panel.add_item(encode_row(worker, output));
        QVERIFY(waitUntil([&] { return panel.failed_rows().size() == 1; }, 30000));
        QVERIFY(panel.active_rows().isEmpty());
        QCOMPARE(panel.failed_rows().first()->status_text(), text);
        QVERIFY(panel.successful_rows().isEmpty());
        // The tool tip of a failed row is its reason.
        QCOMPARE(panel.failure_view()->model()->index(0, 0).data(Qt::ToolTipRole).toString(), text);
        QVERIFY(!QFile::exists(output));
    }

    void single_file_download_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("text");
        // kind: 0 file, 1 HTML page, 2 JSON record, 3 HTTP 404 text, 4 cut body, 5 no server,
        // 6 a file that cannot grow past 100 kB (the write fails as on a full disk),
        // 7 the same limit met by the last bytes, which wait in QFile's buffer until the end,
        // 8 a cut body over a file already under the name
        QTest::newRow("file") << 0 << true << "";
        QTest::newRow("HTML page") << 1 << false << "Erreur de téléchargement - <html>session expirée</html>";
        QTest::newRow("JSON record") << 2 << false << "Erreur de téléchargement - OK";
        QTest::newRow("HTTP 404") << 3 << false << "";
        QTest::newRow("cut body") << 4 << false << "";
        QTest::newRow("no server") << 5 << false << "Erreur réseau : ";
        // Said as what it is, never as QFile's "Unknown error" after a short write.
        QTest::newRow("file that cannot grow") << 6 << false
                                               << "Erreur à l'enregistrement : fichier trop grand pour ce disque";
        QTest::newRow("file that cannot take its last bytes")
            << 7 << false << "Erreur à l'enregistrement : fichier trop grand pour ce disque";
        QTest::newRow("cut body over an older copy") << 8 << false << "";
    }
    void single_file_download()
    {
        QFETCH(int, kind);
        QFETCH(bool, succeeds);
        QFETCH(QString, text);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body = file_body();
        HttpReply reply = HttpReply::ok(body, "application/octet-stream");
        if (kind == 1)
            reply = HttpReply::html("<html>session expirée</html>");
        else if (kind == 2)
            reply = HttpReply::json(R"({"KWRETURN_CODE":"OK"})");
        else if (kind == 3)
            reply = HttpReply::withStatus(404, "missing", "text/plain");
        else if (kind == 4 || kind == 8)
            reply.closeAfterBytes = 100000;
        else if (kind == 7)
            reply = HttpReply::slow({body.left(body.size() - 100), body.right(100)}, 200);
        server.on("GET", "/kwdata/file.kwvideo", reply);
        const QString url = server.urlString("/kwdata/file.kwvideo?key=s3ss");
        if (kind == 5)
            server.close();
        const QString target = out.filePath("file.kwvideo");
        if (kind == 8) {
            QFile older(target);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("older copy");
        }
        QNetworkAccessManager manager;
        auto *row = new DownloadItem_Presentation(&manager, url, true, nullptr, target, QString());
        Download_presentation panel;
        LogCapture logs;
        std::unique_ptr<FileSizeLimit> limit;
        if (kind == 6 || kind == 7) {
            limit = std::make_unique<FileSizeLimit>(kind == 6 ? 100000 : body.size() - 50);
            QVERIFY(limit->isSet());
        }
        panel.add_item(row);
        QVERIFY(waitUntil([&] { return panel.active_rows().isEmpty(); }, 20000));
        limit.reset();
        QCOMPARE(panel.successful_rows().size(), succeeds ? 1 : 0);
        QCOMPARE(panel.failed_rows().size(), succeeds ? 0 : 1);
        if (succeeds) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
        } else {
            const QString shown = panel.failed_rows().first()->status_text();
            QVERIFY2(shown.startsWith(text), qPrintable(shown));
            QVERIFY(!panel.failed_rows().first()->status_text().isEmpty());
        }
        // What the folder holds is what the row says: the whole file, or
        // nothing of this download (an older copy stays as it was).
        const QStringList names = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(names, succeeds || kind == 8 ? QStringList{"file.kwvideo"} : QStringList());
        if (kind == 8) {
            QFile older(target);
            QVERIFY(older.open(QIODevice::ReadOnly));
            QCOMPARE(older.readAll(), QByteArray("older copy"));
        }
        // The session never reaches the log.
        QVERIFY(!logs.contains("s3ss"));
    }

    // The transfer's end is not the row's: syncing and naming a large file
    // on a slow disk happens beside the window, and the row ends once the
    // file has its name. A row closed in between leaves the whole file under
    // the name and no working name beside it.
    void row_ends_once_the_file_has_its_name_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("row kept") << false;
        QTest::newRow("row closed while the file is named") << true;
    }
    void row_ends_once_the_file_has_its_name()
    {
        QFETCH(bool, closed);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body = file_body();
        server.on("GET", "/kwdata/file.kwvideo", HttpReply::ok(body, "application/octet-stream"));
        const QString target = out.filePath("file.kwvideo");
        const auto folder = [&] {
            return QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const auto whole = [&] {
            QFile file(target);
            return file.open(QIODevice::ReadOnly) && file.readAll() == body;
        };
        QNetworkAccessManager manager;
        QPointer<DownloadItem_Presentation> row =
            new DownloadItem_Presentation(&manager, server.urlString("/kwdata/file.kwvideo"), true, nullptr, target,
                                          QString());
        // Whenever the row says it ended, the file is whole under its name.
        QStringList at_end{QStringLiteral("not ended")};
        connect(row, &Presentation_Interface::statusChanged, row, [&] {
            if (row->isFinished())
                at_end = whole() ? folder() : QStringList{QStringLiteral("cut or missing")};
        });
        // Posted as the transfer ends, before the row hears of it: it runs
        // after the row's own handling of that end, and before any word
        // posted back by the work the row started then.
        bool looked = false;
        bool ended_with_transfer = false;
        connect(&manager, &QNetworkAccessManager::finished, this, [&] {
            QMetaObject::invokeMethod(
                this,
                [&] {
                    looked = true;
                    ended_with_transfer = row && row->isFinished();
                    if (closed)
                        delete row;
                },
                Qt::QueuedConnection);
        });
        row->start_downloading_item();
        QVERIFY(waitUntil([&] { return looked; }, 20000));
        QVERIFY(!ended_with_transfer);
        if (closed) {
            QVERIFY(row.isNull());
            QVERIFY(waitUntil([&] { return folder() == QStringList{"file.kwvideo"}; }, 20000));
        } else {
            QVERIFY(waitUntil([&] { return row->isFinished(); }, 20000));
            QCOMPARE(at_end, QStringList{"file.kwvideo"});
            QVERIFY(!row->tryAgainButton->isVisibleTo(row));
            delete row;
        }
        QVERIFY(whole());
    }

    // Each state of a row as the panel shows it, drawn off screen.
    void rows_render_their_state()
    {
        TempHome home;
        Download_presentation panel;
        panel.resize(1000, 600);
        auto *waiting = new DownloadEncodeItem_Presentation(nullptr, QStringLiteral("/tmp/waiting.mp4"));
        waiting->setType(QStringLiteral("encode"));
        auto *running = new DownloadEncodeItem_Presentation(nullptr, QStringLiteral("/tmp/running.mp4"));
        running->setType(QStringLiteral("encode"));
        auto *third = new DownloadEncodeItem_Presentation(nullptr, QStringLiteral("/tmp/third.mp4"));
        third->setType(QStringLiteral("encode"));
        LogCapture logs;
        panel.add_item(running);
        panel.add_item(waiting);
        panel.add_item(third);
        // Without a worker a started row says so and keeps its Stop.
        QVERIFY(logs.contains("[ERROR] Download Encode Item Presentation :: download_encode object not allocated"));
        QCOMPARE(panel.running_count(), 2);
        QVERIFY(running->stopButton->isEnabled());
        QVERIFY(running->progressBar->isVisibleTo(running));
        QVERIFY(!third->stopButton->isEnabled());
        QVERIFY(third->openButton->isVisibleTo(third));
        QCOMPARE(third->status_text(), QStringLiteral("En attente..."));
        running->stopButton->click();
        QCOMPARE(panel.failed_rows().size(), 1);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QImage image = panel.grab().toImage();
        QCOMPARE(image.size(), panel.size());
        QVERIFY(image.pixelColor(5, 5).isValid());
        Presentation_Interface *failed = panel.failed_rows().first();
        QVERIFY(failed->tryAgainButton->isVisibleTo(failed));
        QVERIFY(!failed->openButton->isVisibleTo(failed));
        QCOMPARE(failed->fileNameLabel->text(), QStringLiteral("/tmp/running.mp4"));
        const QImage row_image = failed->grab().toImage();
        QVERIFY(!row_image.isNull());

        // Retry on a kind the panel cannot re-run changes nothing.
        QMetaObject::invokeMethod(&panel, "updateFromError", Q_ARG(QString, QStringLiteral("single")));
        QVERIFY(logs.contains("[ERROR] Download Presentation :: update From Error :: unknown type"));
        QCOMPARE(panel.failed_rows().size(), 1);
    }
};

OSTREL_TEST(TestDownloadsPanel)
#include "tst_downloads_panel.moc"
