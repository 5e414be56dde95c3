/*
 * Runs whole day downloads against a local test server and checks the outcome on disk, in the
 * progress bar, in the end signal and in the requests the server received. Apart from the estimate
 * test, each test gives a RawServer a day and its files or faults, starts it, then builds a DayRow
 * on its address and a scratch folder. The worker first fetches the day's list, then its files one
 * by one, and emits stop_download when the day is over. The server has to be started before its
 * address is read, and the row must be gone before the folder and server it uses.
 */
#include "RawServer.h"
#include "downloads/Raw_download_files.h"
#include "settings/NetworkRavevuManager.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// A file that cannot be opened reads as "<missing>" instead of empty bytes, so a comparison fails
// with a telling text and an absent file cannot pass for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file under a folder, relative to it.
QStringList filesUnder(const QString &folder)
{
    QStringList found;
    // Hidden files are included so that a leftover working file such as ".b.<...>.part" shows up
    // in the list and fails the comparison. Empty folders do not appear.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    // The iterator gives no fixed order, while callers compare with a list written in alphabetical
    // order.
    found.sort();
    return found;
}

// The hidden working file a transfer writes beside `name` until it is whole;
// empty when there is none.
QString workingFile(const QString &folder, const QString &name)
{
    const QStringList found = QDir(folder).entryList({"." + name + ".*.part"}, QDir::Files | QDir::Hidden);
    // Two or more matches also give an empty path. QFileInfo reports size 0 for it, so a caller
    // waiting for a given size simply keeps waiting.
    return found.size() == 1 ? QDir(folder).filePath(found.first()) : QString();
}

// How many open files of this process are working files of `name` in
// `folder` (".<name>.<...>.part", or an older "<name>.part"): each transfer
// at the file holds its own open, shared name or not.
int writersOf(const QString &folder, const QString &name)
{
    int writers = 0;
    // For the name "a" this takes ".a.x1.part" and "a.part", but not "ab.part". The name is
    // escaped so that a dot in it matches only a dot. Linux adds " (deleted)" to the link of an
    // open file that has been unlinked, and such a writer still counts.
    const QRegularExpression working("^(\\." + QRegularExpression::escape(name) + "\\..*|"
                                     + QRegularExpression::escape(name) + ")\\.part( \\(deleted\\))?$");
    // The links in /proc hold resolved paths, so a temporary folder reached through a symbolic
    // link would match nothing without canonicalPath().
    const QString inside = QDir(folder).canonicalPath() + "/";
    // Each entry is a link named after a descriptor number. QDir::System keeps the links whose
    // target no longer exists, which an open but unlinked file would otherwise lose.
    for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(inside) && working.match(target.mid(inside.size())).hasMatch())
            ++writers;
    }
    return writers;
}

// A day's row as the window builds it, with the worker that drives it.
struct DayRow
{
    // Declared first because the bar and the button take it as parent in their own initialisers;
    // it also deletes them when it goes.
    QWidget row;
    QProgressBar *bar = new QProgressBar(&row);
    QPushButton *stop = new QPushButton(QStringLiteral("Stop"), &row);
    // The worker gets only a pointer to it. The destructor body waits for the worker before
    // members are destroyed, so the manager outlives the thread using it.
    NetworkRavevuManager manager;
    // Becomes null by itself when the worker is deleted, which is how the destructor and the tests
    // learn that it has gone.
    QPointer<Raw_download_files> worker;
    // Held by pointer because a spy needs its sender at construction, and the worker is created
    // only in the constructor body.
    std::unique_ptr<QSignalSpy> ended;

    DayRow(const QString &server, const QString &day, const QString &size, const QString &folder)
    {
        worker = new Raw_download_files(RawServer::kKey, server, bar, stop, &row, day, size, folder);
        worker->set_network_manager(&manager);
        // Attached before anything can start the worker, so an end that comes at once, such as
        // Stop clicked before the start, is counted too.
        ended = std::make_unique<QSignalSpy>(worker.data(), &Raw_download_files::stop_download);
    }
    // Also runs when a failed check leaves a test early, so a transfer still under way is ended
    // before the widgets, the server and the folder are destroyed.
    ~DayRow()
    {
        // Null when the test has already released the worker and seen it go.
        if (worker)
            worker->release();
        // The worker goes once its thread has ended.
        waitUntil([this] { return worker.isNull(); }, 10000);
    }
    // Returns true at the first end of the day and false on timeout. It does not wait for the
    // thread to finish, so tests that care about a second end or a late request let the event loop
    // run a little longer.
    bool run(int timeoutMs = 20000)
    {
        worker->start();
        return waitUntil([this] { return !ended->isEmpty(); }, timeoutMs);
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without the suffix runs once for each of its rows.
class TestRawDayDownload : public QObject
{
    Q_OBJECT
private slots:
    void a_day_is_fetched_file_by_file_into_the_export_folder()
    {
        TempHome home;
        LogCapture logs;
        RawServer site;
        // The order matters: the requests are compared with this same sequence at the end of the
        // test.
        const RawServer::Files files{{"2026-12-15/080000/cam1_080000.kwvideo", RawServer::randomBytes(700 * 1024)},
                                     {"2026-12-15/080000/cam1_080000.kwseek", RawServer::randomBytes(3000)},
                                     {"2026-12-15/090000/cam2_090000.kwvideo", RawServer::randomBytes(1024 * 1024)}};
        site.addDay("2026-12-15", "5000", files);
        QVERIFY(site.start());
        QTemporaryDir out;
        // This subfolder does not exist yet, only its parent does, so the download has to create
        // it.
        const QString folder = out.filePath("SYS-42");
        DayRow day(site.server(), "2026-12-15", "5000", folder);
        QVERIFY(day.run());
        QCOMPARE(day.ended->size(), 1);
        // The signal carries the day and the row's widget, which is what lets a receiver tell
        // which row has ended.
        QCOMPARE(day.ended->first().at(0).toString(), QString("2026-12-15"));
        QCOMPARE(day.ended->first().at(1).value<QWidget *>(), &day.row);

        for (const auto &file : files)
            QCOMPARE(readAll(folder + "/" + file.first), file.second);
        QCOMPARE(day.bar->format(), QString("[2026-12-15] - Téléchargement terminé."));
        // The bar counts files, not bytes: three files make a maximum of 3.
        QCOMPARE(day.bar->maximum(), 3);
        QCOMPARE(day.bar->value(), 3);
        QVERIFY(!day.stop->isEnabled());
        QVERIFY(QDir(folder + "/2026-12-15").exists());
        QVERIFY(logs.contains("[INFO] Download Files :: end of day :: [2026-12-15] - Téléchargement terminé."));
        QVERIFY(!logs.contains("K3y"));

        const QList<HttpRequest> lists = site.http.requests("/cgi-bin/kwapictrl");
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists.first().queryValue("kwctrl"), QString("kwdownload"));
        QCOMPARE(lists.first().queryValue("datatype"), QString("evideorecfiles"));
        QCOMPARE(lists.first().queryValue("dataday"), QString("2026-12-15"));
        QCOMPARE(lists.first().queryValue("key"), QString(RawServer::kKey));
        // Comparing the whole list checks three things at once: each file is asked for once, in
        // list order, under its path prefixed with "evideorec/".
        QStringList asked;
        for (const HttpRequest &request : site.http.requests("/cgi-bin/kwdownload"))
            asked << request.queryValue("idfile");
        QCOMPARE(asked, (QStringList{"evideorec/" + files[0].first, "evideorec/" + files[1].first,
                                     "evideorec/" + files[2].first}));
    }

    // One file answered with HTTP 500 does not stop the day: "c", listed after it, is still
    // fetched, and the final text gives the number of failures with the server's reason.
    void a_failed_file_is_counted_but_never_reported_as_fetched()
    {
        TempHome home;
        RawServer site;
        const QByteArray a = RawServer::randomBytes(4096), c = RawServer::randomBytes(8192);
        site.addDay("2026-12-15", "5000", {{"a", a}, {"b", "x"}, {"c", c}});
        site.site->fileReplies.insert("b", HttpReply::withStatus(500, "<html>boom</html>", "text/html"));
        QVERIFY(site.start());
        QTemporaryDir out;
        DayRow day(site.server(), "2026-12-15", "5000", out.path());
        QVERIFY(day.run());
        // The bar counts files dealt with, failed ones included: it reaches 3 here although only
        // two were saved.
        QCOMPARE(day.bar->value(), 3);
        QCOMPARE(day.bar->format(),
                 QString("[2026-12-15] - Téléchargement incomplet : 1 fichier(s) en erreur. Erreur du serveur (HTTP 500)."));
        QCOMPARE(day.worker->get_failed_entries(), QStringList{"b"});
        // Neither the body of the error reply nor a hidden working file may remain for "b".
        QCOMPARE(filesUnder(out.path()), (QStringList{"a", "c"}));
        QCOMPARE(readAll(out.filePath("a")), a);
        QCOMPARE(readAll(out.filePath("c")), c);
        QCOMPARE(day.ended->size(), 1);
    }

    void entries_from_the_server_stay_inside_the_export_folder()
    {
        TempHome home;
        LogCapture logs;
        RawServer site;
        const QByteArray ok = RawServer::randomBytes(2048);
        // Entries with a "." or ".." segment are refused outright. The last two are kept in a
        // tamer form: "/abs/ok.kwvideo" loses its leading slash, and "-opt/.hidden" loses the
        // leading dash and dot of its parts, giving "opt/hidden".
        site.addDay("../../evil", "1", {{"../x", "outside"}, {"sub/../../y", "outside"}, {"./z", "z"},
                                        {"/abs/ok.kwvideo", ok}, {"-opt/.hidden", "h"}});
        QVERIFY(site.start());
        QTemporaryDir out;
        const QString folder = out.filePath("export");
        DayRow day(site.server(), "../../evil", "1", folder);
        QVERIFY(day.run());
        QCOMPARE(day.worker->get_failed_entries(), (QStringList{"../x", "sub/../../y", "./z"}));
        QCOMPARE(filesUnder(out.path()), (QStringList{"export/abs/ok.kwvideo", "export/opt/hidden"}));
        QCOMPARE(readAll(folder + "/abs/ok.kwvideo"), ok);
        // The day names one folder inside the export folder, whatever it holds.
        QCOMPARE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"_.._evil", "abs", "opt"}));
        // The export folder is the sole entry of its parent, so nothing was written beside it. The
        // day's folder went inside as "_.._evil": slashes turned into underscores give
        // ".._.._evil", and the leading dots are dropped.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"export"});
        // Two requests for five entries: a refused entry is turned down before the server is asked
        // for it.
        QCOMPARE(site.http.requestCount("/cgi-bin/kwdownload"), 2);
        QVERIFY(logs.contains("[ERROR] Download Files :: download_file :: entry refused :: ../x"));
        QVERIFY(day.bar->format().startsWith("[../../evil] - Téléchargement incomplet : 3 fichier(s) en erreur."));
    }

    void a_long_name_is_cut_to_what_the_file_system_takes()
    {
        TempHome home;
        RawServer site;
        const QByteArray data = RawServer::randomBytes(512);
        // 150 letters of two UTF-8 bytes, an emoji of four and an extension of eight make 312
        // bytes, past the 255 that common Linux file systems take for one name.
        const QString name = QString(150, QChar(0xe9)) + QString::fromUtf8("\U0001F600.kwvideo");
        site.addDay("2026-12-15", "1", {{"cam1/" + name, data}});
        QVERIFY(site.start());
        QTemporaryDir out;
        DayRow day(site.server(), "2026-12-15", "1", out.path());
        QVERIFY(day.run());
        QCOMPARE(day.worker->get_failed_entries(), QStringList());
        const QStringList files = filesUnder(out.path());
        QCOMPARE(files.size(), 1);
        const QString saved = files.first().section('/', 1);
        // Being a true prefix shows that the cut falls between characters. Half of a two-byte
        // letter would read back as a replacement character and fail here.
        QVERIFY(name.startsWith(saved));
        // The limit is in encoded bytes, not characters: 240 bytes hold 120 of these letters.
        QVERIFY(saved.toUtf8().size() <= 240);
        QCOMPARE(readAll(out.path() + "/" + files.first()), data);
    }

    // With nothing to fetch the day still has to end, or its row would wait for ever. The bar
    // keeps the text of a running day with zero counts, not the "terminé" one.
    void an_empty_list_ends_the_day_at_once()
    {
        TempHome home;
        RawServer site;
        site.addDay("2026-12-15", "5000", {});
        QVERIFY(site.start());
        QTemporaryDir out;
        DayRow day(site.server(), "2026-12-15", "5000", out.path());
        QVERIFY(day.run());
        QCOMPARE(day.bar->format(), QString("[2026-12-15] - Fichiers 0 sur 0. 0 min 0 sec restant 0 kb/s"));
        QCOMPARE(day.bar->maximum(), 0);
        QCOMPARE(site.http.requestCount("/cgi-bin/kwdownload"), 0);
        // Gives a second end signal time to arrive before the count is checked again.
        spin(50);
        QCOMPARE(day.ended->size(), 1);
    }

    // Each row makes the list request fail in another way: no connection, a web page in place of
    // the list, or text that is not JSON. The user gets a different message for each.
    void a_list_that_cannot_be_had_ends_the_day_with_its_message_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("unreachable") << "unreachable" << "[D] - Liste des fichiers indisponible : Serveur injoignable.";
        QTest::newRow("html page") << "html" << "[D] - Liste des fichiers indisponible : Le serveur a répondu par une page HTML.";
        QTest::newRow("not json") << "text" << "[D] - Liste des fichiers indisponible : Réponse du serveur illisible.";
    }
    void a_list_that_cannot_be_had_ends_the_day_with_its_message()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        TempHome home;
        RawServer site;
        site.site->htmlLists = kind == "html";
        if (kind == "text")
            site.site->fileListReply = "files: none";
        QVERIFY(site.start());
        QTemporaryDir out;
        // The server runs in the unreachable row too; only the address given to the worker
        // changes.
        DayRow day(kind == "unreachable" ? RawServer::unreachable() : site.server(), "D", "1", out.path());
        QVERIFY(day.run());
        QCOMPARE(day.bar->format(), text);
        QCOMPARE(day.ended->size(), 1);
        QCOMPARE(filesUnder(out.path()), QStringList());
    }

    // The disk of the export folder goes away during the day (a stick
    // pulled, a FAT stick the kernel remounted read-only): every next file
    // would fail the same way. The day stops once with its reason, asks the
    // server for nothing more, and counts what it did not fetch as failed.
    void a_disk_lost_midway_ends_the_day_once_data()
    {
        QTest::addColumn<bool>("pulled");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stick pulled") << true << "Dossier de destination introuvable (disque retiré ?)";
        QTest::newRow("remounted read-only") << false << "Dossier de destination en lecture seule";
    }
    void a_disk_lost_midway_ends_the_day_once()
    {
        QFETCH(bool, pulled);
        QFETCH(QString, reason);
        // Five files of 32 KiB take 160 KiB, far below 16 MiB, so a failure here comes from losing
        // the disk and not from filling it. Declared before the server and the row, the disk is
        // destroyed after both.
        SmallDisk stick(16 * 1024 * 1024);
        // Where the small disk cannot be mounted, the test is skipped with the reason instead of
        // failing.
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        TempHome home;
        RawServer site;
        RawServer::Files files;
        for (const char *name : {"a", "b", "c", "d", "e"})
            files.append({QString::fromLatin1(name), RawServer::randomBytes(32 * 1024)});
        site.addDay("D", "5000", files);
        SmallDisk *disk = &stick;
        const QByteArray third = files.at(2).second;
        // Runs when "c" is requested, so the disk goes after "a" and "b" are stored and before any
        // byte of "c" arrives. The reply itself is a complete, successful one, which leaves the
        // disk as the only cause of failure.
        site.site->fileReplyMakers.insert("c", [disk, pulled, third] {
            if (pulled)
                disk->pull();
            else
                disk->set_read_only(true);
            return HttpReply::ok(third, "application/octet-stream");
        });
        QVERIFY(site.start());
        const QString folder = stick.path() + "/SYS-42";
        DayRow day(site.server(), "D", "5000", folder);
        QVERIFY(day.run());
        // Leaves time for a wrong extra request or a second end to show itself.
        spin(200);
        QCOMPARE(day.ended->size(), 1);
        QCOMPARE(day.bar->format(),
                 QString("[D] - Téléchargement arrêté : " + reason + ". 3 fichier(s) non téléchargé(s)."));
        // "c" failed on the disk, while "d" and "e" were not tried; all three are listed, which
        // gives the 3 in the bar's text.
        QCOMPARE(day.worker->get_failed_entries(), (QStringList{"c", "d", "e"}));
        // The requests are for "a", "b" and "c". Nothing is asked for once the loss is known.
        QCOMPARE(site.http.requestCount("/cgi-bin/kwdownload"), 3);
        QVERIFY(!day.stop->isEnabled());
        // A pulled stick has no folder left to look into, so the files are checked only in the
        // read-only case.
        if (!pulled) {
            QCOMPARE(filesUnder(folder), (QStringList{"a", "b"}));
            QCOMPARE(readAll(folder + "/a"), files.at(0).second);
            QCOMPARE(readAll(folder + "/b"), files.at(1).second);
        }
    }

    // A transfer stopped midway, by the row's Stop or by its window closed:
    // the day asks for nothing more, and what the transfer wrote goes with
    // it. Its working name is this live process's, which no sweep removes
    // before a restart.
    void stop_during_a_file_ends_the_day_and_asks_for_nothing_more_data()
    {
        QTest::addColumn<bool>("window_closed");
        QTest::newRow("Stop") << false;
        QTest::newRow("window closed") << true;
    }
    void stop_during_a_file_ends_the_day_and_asks_for_nothing_more()
    {
        QFETCH(bool, window_closed);
        TempHome home;
        RawServer site;
        const QByteArray a = RawServer::randomBytes(4096);
        site.addDay("D", "5000", {{"a", a}, {"b", "unused"}, {"c", "unused"}});
        // Keeps the reply to "b" open for as long as the test wants, so the stop surely falls in
        // the middle of a transfer.
        auto stream = std::make_shared<TestHttpStream>();
        site.site->fileReplies.insert("b", HttpReply::streamed(stream, "application/octet-stream"));
        QVERIFY(site.start());
        QTemporaryDir out;
        DayRow day(site.server(), "D", "5000", out.path());
        day.worker->start();
        QVERIFY(stream->waitForClient(15000));
        const QByteArray partial = RawServer::randomBytes(10000);
        stream->push(partial);
        // Waits until the 10000 bytes are in the working file. Stopping sooner could come before
        // the file exists, and its removal would then go untested.
        QVERIFY(waitUntil([&] { return QFileInfo(workingFile(out.path(), "b")).size() == partial.size(); }, 10000));
        if (window_closed) {
            day.worker->release();
            QVERIFY(waitUntil([&] { return day.worker.isNull(); }, 10000));
        } else {
            // click() calls the connected slots directly, so the end signal and the final text are
            // checked at once, without running the event loop.
            day.stop->click();
            QCOMPARE(day.ended->size(), 1);
            QCOMPARE(day.bar->format(), QString("[D] - Téléchargement arrété."));
            QVERIFY(!day.stop->isEnabled());
            // A progress update that was already on its way when Stop was clicked must not replace
            // the final text.
            day.worker->update_progressbar(4096);
            QCOMPARE(day.bar->format(), QString("[D] - Téléchargement arrété."));
        }
        spin(200);
        // The requests for "a" and "b"; "c" is not asked for after the stop.
        QCOMPARE(site.http.requestCount("/cgi-bin/kwdownload"), 2);
        QCOMPARE(readAll(out.filePath("a")), a);
        QCOMPARE(filesUnder(out.path()), QStringList{"a"});
        if (!window_closed)
            QCOMPARE(day.ended->size(), 1);
        // Closed only after the checks, so that the end of the day cannot come from the reply
        // ending by itself.
        stream->close();
    }

    // Two windows on one day: both fetch the same files into the same folder
    // at once. Each file's end is held until both transfers have written
    // part of it, or one was told the other is at it: two transfers sharing
    // a working name would then always meet. Each file ends whole on disk,
    // fetched by one of them or the other; a day that found a file already
    // being fetched says so.
    void one_day_fetched_twice_at_once_keeps_every_file_whole()
    {
        TempHome home;
        RawServer site;
        RawServer::Files files;
        for (const char *name : {"a", "b", "c", "d", "e", "f"})
            files.append({QString::fromLatin1(name), RawServer::randomBytes(64 * 1024)});
        site.addDay("D", "5000", files);
        // Each request gets the first half of its file at once, the rest
        // once the file is let go (all of it at once after that).
        struct Held
        {
            // Guards both containers below, which the reply makers and the releasing loop further
            // down use.
            QMutex lock;
            // A list for each file, since both days may have a request open for the same name.
            QHash<QString, QList<std::shared_ptr<TestHttpStream>>> streams;
            QSet<QString> let_go;
        };
        auto held = std::make_shared<Held>();
        for (const auto &file : std::as_const(files)) {
            const QString name = file.first;
            const QByteArray body = file.second;
            site.site->fileReplyMakers.insert(name, [held, name, body] {
                // Covers the look at let_go and the append together. A request is thus either
                // registered in time for the loop to finish its stream, or sees the file let go
                // and gets it whole; between the two, a stream could be left open for good.
                QMutexLocker locker(&held->lock);
                if (held->let_go.contains(name))
                    return HttpReply::ok(body, "application/octet-stream");
                auto stream = std::make_shared<TestHttpStream>();
                stream->push(body.left(body.size() / 2));
                held->streams[name].append(stream);
                return HttpReply::streamed(stream, "application/octet-stream");
            });
        }
        QVERIFY(site.start());
        QTemporaryDir out;
        DayRow first(site.server(), "D", "5000", out.path());
        DayRow second(site.server(), "D", "5000", out.path());
        first.worker->start();
        second.worker->start();
        for (const auto &file : std::as_const(files)) {
            const QString name = file.first;
            // Both have written part of it, or one was told that the other
            // is at it.
            QVERIFY2(waitUntil(
                         [&] {
                             // Two open working files mean both transfers have started writing. A
                             // failed entry means one day gave the file up, and waiting for a
                             // second writer would then last until the timeout.
                             return writersOf(out.path(), name) >= 2
                                 || first.worker->get_failed_entries().contains(name)
                                 || second.worker->get_failed_entries().contains(name);
                         },
                         20000),
                     qPrintable(name));
            // Taken after the wait and released at the end of each turn. Held during the wait, it
            // would block the very replies being waited for.
            QMutexLocker locker(&held->lock);
            held->let_go.insert(name);
            for (const auto &stream : held->streams.value(name)) {
                // The exact rest of what was sent first: 32768 bytes, then 32768 more, make the
                // 65536 of the file.
                stream->push(file.second.mid(file.second.size() / 2));
                stream->close();
            }
        }
        QVERIFY(waitUntil([&] { return !first.ended->isEmpty() && !second.ended->isEmpty(); }, 30000));

        for (const auto &file : files)
            QCOMPARE(readAll(out.filePath(file.first)), file.second);
        // The list includes hidden files, so it also shows that neither day left a working file
        // behind.
        QCOMPARE(filesUnder(out.path()), (QStringList{"a", "b", "c", "d", "e", "f"}));
        // A day that did not fetch everything says why: each file it left was
        // being fetched by the other.
        for (const QProgressBar *bar : {first.bar, second.bar})
            QVERIFY2(bar->format() == QString("[D] - Téléchargement terminé.")
                         || bar->format().contains("Fichier déjà en cours de téléchargement"),
                     qPrintable(bar->format()));
    }

    // A Stop clicked before the start ends the day at once, and a start that comes later must
    // neither revive the day nor end it twice.
    void stop_before_the_start_sends_nothing()
    {
        TempHome home;
        RawServer site;
        site.addDay("D", "1", {{"a", "a"}});
        QVERIFY(site.start());
        QTemporaryDir out;
        DayRow day(site.server(), "D", "1", out.path());
        day.stop->click();
        QCOMPARE(day.ended->size(), 1);
        QCOMPARE(day.bar->format(), QString("[D] - Téléchargement arrété."));
        day.worker->start();
        QVERIFY(waitUntil([&] { return day.worker->isFinished(); }, 5000));
        // Without a path the count covers every request, the one for the list included.
        QCOMPARE(site.http.requestCount(), 0);
        QCOMPARE(day.ended->size(), 1);
    }

    // The size is in KiB and the speed in bytes per second. 5000 KiB at 2048 bytes/s is 5000 / 2 =
    // 2500 s, or 41 mn 40 sec. The rate is cut to whole KiB/s with a minimum of 1, so 1500 counts
    // as 1 and 3659 KiB take 3659 s. Exactly 60 s still reads "0 mn 60 sec", and hours appear from
    // 3660 s on.
    void the_estimate_covers_the_whole_day_at_the_current_rate_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("tail");
        QTest::newRow("kilobytes") << "5000" << qint64(2048) << "41 mn 40 sec restant (2 kB/sec)";
        QTest::newRow("slow counts as 1 KiB/s") << "60" << qint64(1000) << "0 mn 60 sec restant (1000 bytes/sec)";
        QTest::newRow("one minute and one second") << "61" << qint64(1024) << "1 mn 1 sec restant (1 kB/sec)";
        QTest::newRow("last minutes form") << "3659" << qint64(1500) << "60 mn 59 sec restant (1 kB/sec)";
        QTest::newRow("hours") << "3660" << qint64(1024) << "1 heures 1 mn 0 sec restant (1 kB/sec)";
        QTest::newRow("megabytes") << "10240" << qint64(5 * 1048576) << "0 mn 2 sec restant (5 MB/sec)";
        QTest::newRow("size not a number") << "n/a" << qint64(2048) << "0 mn 0 sec restant (2 kB/sec)";
        // Past 32 bits: a day of 8 TB at 1 GB/s.
        QTest::newRow("64-bit sizes") << "8589934592" << qint64(1073741824) << "2 heures 16 mn 32 sec restant (1024 MB/sec)";
    }
    void the_estimate_covers_the_whole_day_at_the_current_rate()
    {
        QFETCH(QString, size);
        QFETCH(qint64, speed);
        QFETCH(QString, tail);
        QWidget row;
        auto *bar = new QProgressBar(&row);
        auto *stop = new QPushButton(&row);
        // The address is not contacted, since the thread is not started; the counts stay at "0 sur
        // 0" because no list was read.
        QPointer<Raw_download_files> worker =
            new Raw_download_files("k", "https://127.0.0.1:1", bar, stop, &row, "D", size, QString());
        worker->update_progressbar(speed);
        QCOMPARE(bar->format(), QString("[D] - Fichiers 0 sur 0. ") + tail);
        // Never started: released at once.
        worker->release();
        QVERIFY(waitUntil([&] { return worker.isNull(); }, 5000));
    }
};

OSTREL_TEST(TestRawDayDownload)

#include "tst_raw_download_worker.moc"
