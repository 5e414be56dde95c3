/*
 * Drives KW_Transmitter through whole uploads against a TLS server owned by the fixture, then
 * checks what the server received, which signals came back, what the progress row shows and what
 * is left on disk and in the journal. A typical test writes a small .kwvideo/.kwseek pair, builds
 * an uploader with make(), runs it with run_upload() and reads the requests from m_server. Tests
 * about connections put a HoldingProxy in front of that server, and those about stalls or memory
 * may use a StallingImportPeer in its place. The server lives as long as the fixture, so init()
 * must clear its scripted replies, key answer and request lists before each test, while the home
 * folder is made anew. Where a pair lies matters: work files go once sent, a user's own files
 * stay.
 */
#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transcode.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/MinuteDigest.h"

#include "HoldingProxy.h"
#include "LocalZone.h"
#include "RecordImportServer.h"
#include "ResidentMemory.h"
#include "StallingImportPeer.h"
#include "settings/NetworkRavevuManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogDecoding.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QApplication>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <malloc.h>

using ostrel::test::HttpReply;
using ostrel::test::HttpRequest;

namespace {

// What one upload reported, filled in by run_upload(). Use a fresh one for each run, since the
// signal names are added to the list and not replaced.
struct Ending
{
    // Names in order of arrival. Comparing with a list of one name therefore proves both which
    // signal came and that no second one followed.
    QStringList signals_seen;
    QString key;
    QString file;
    // The row the uploader handed back, not owned here. It stays null when no signal came or no
    // row was set.
    QWidget *row = nullptr;
};

// Runs an upload until it signals, pauses or the time runs out; the thread
// has ended when this returns true.
bool run_upload(KW_Transmitter &up, Ending &end, int ms = ostrel::test::scaled(30000))
{
    // The uploader itself is the context object, so the lambda runs in the thread the uploader
    // object belongs to. A signal emitted from another thread is queued to it and needs this
    // thread's events to run.
    QObject::connect(&up, &KW_Transmitter::finished, &up, [&](const QString &key, const QString &file, QWidget *row) {
        end.signals_seen << "finished";
        end.key = key;
        end.file = file;
        end.row = row;
    });
    // An error carries the same three values as a finish, so a test can check the file and row of
    // a failed upload in the same way.
    QObject::connect(&up, &KW_Transmitter::error, &up, [&](const QString &key, const QString &file, QWidget *row) {
        end.signals_seen << "error";
        end.key = key;
        end.file = file;
        end.row = row;
    });
    up.start();
    // Waits for the thread and not for a signal, because a pause or a stop ends the thread without
    // either of the two.
    const bool ended = ostrel::test::waitUntil([&] { return up.isFinished(); }, ms);
    // Delivers a signal still queued when the thread ended. Without it an upload that did finish
    // could leave signals_seen empty.
    QCoreApplication::processEvents();
    // The lambdas hold `end` by reference and must not outlive this call. This drops every
    // connection from the uploader to itself, including one a test made with the uploader as its
    // context, so such a connection has to be made again before another run.
    up.disconnect(&up);
    return ended;
}

QString run_checker(const HttpRequest &r, const QStringList &files)
{
    // Writes the request body to a temporary file and has a Python script judge it against the
    // given files, so the format is checked by code other than the uploader's own. The result is
    // the script's trimmed output, such as "ok frames=2 key=K3Y datetime=20240315100700". The two
    // failure texts do not begin with "ok", so callers that look for that fail on them too.
    QTemporaryDir dir;
    QFile body(dir.filePath("body"));
    if (!body.open(QIODevice::WriteOnly))
        return "no file";
    body.write(r.body);
    // Closed before the script starts, so that buffered bytes are on disk when the other process
    // reads them.
    body.close();
    QProcess p;
    p.start("python3", QStringList{ostrel::test::sourceDir() + "/tests/transmission/check_record_import.py",
                                   body.fileName(), QString::fromLatin1(r.header("content-type"))}
                           + files);
    if (!p.waitForFinished(60000))
        return "timeout";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool run_tool(const QString &program, const QStringList &args)
{
    // True only when the program started, ended by itself within three minutes and returned 0. A
    // program that is not installed gives false, as waitForFinished() fails when nothing was
    // started.
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Starts `up` sending `base`'s pair through `proxy`, its ends noted in
// `seen`, and waits (bounded) until the proxy has the check's connection:
// the early connection is opened from the uploader's queue after it. True
// when the check's connection is the only one in.
bool start_through(HoldingProxy &proxy, KW_Transmitter &up, const QString &base, QStringList &seen)
{
    // The port is the proxy's, not the server's: the uploader believes the proxy is its
    // destination and the proxy decides what happens to each connection by its number.
    up.set_destination("127.0.0.1", QString::number(proxy.port()), "K3Y");
    up.set_files(base + ".kwvideo", base + ".kwseek", QString());
    up.set_log_key(base);
    // `seen` is held by reference and, unlike in run_upload(), these connections are not removed
    // here. The list must therefore stay alive until the uploader has ended or is destroyed.
    QObject::connect(&up, &KW_Transmitter::finished, &up, [&seen] { seen << "finished"; });
    QObject::connect(&up, &KW_Transmitter::error, &up, [&seen] { seen << "error"; });
    up.start();
    QElapsedTimer clock;
    clock.start();
    // Sleeps without running this thread's events. Work queued to this thread, such as opening the
    // early connection, thus stays waiting until the check's connection has been counted as the
    // first.
    while (proxy.accepted() < 1 && clock.elapsed() < ostrel::test::scaled(10000))
        QThread::msleep(5);
    return proxy.accepted() == 1;
}

// Waits (bounded) for `up` to end, and tells whether it ended finished,
// and only so.
bool ends_finished(KW_Transmitter &up, const QStringList &seen)
{
    // Both conditions are needed: the thread can have ended while its signal is still queued to
    // this thread. The list must then hold exactly one "finished", so an error, or a second signal
    // seen by then, fails the comparison.
    return ostrel::test::waitUntil([&] { return up.isFinished() && !seen.isEmpty(); }, ostrel::test::scaled(20000))
        && seen == QStringList{"finished"};
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test function and
// around each of its data rows. A slot whose name ends in _data supplies the rows of the slot with
// the same name before it.
class TestTransmitter : public QObject
{
    Q_OBJECT

    std::unique_ptr<ostrel::test::TempHome> m_home;
    // Shared by all tests. Anything a test changes on it lasts into the next one unless init() or
    // the test itself puts it back.
    RecordImportServer m_server;
    // Pairs and pictures written under this folder count as the program's own and are deleted once
    // the server has them. Tests about clean-up and the journal put their files here.
    QString m_work;   // the transmission work folder
    // Files here survive an upload, so the checker can still read the pair afterwards and compare
    // it with what was sent.
    QString m_own;    // a user's folder

    // Builds an uploader for the shared server without starting it. It has no parent, so the
    // caller owns it. Bar and row may be null for tests that do not look at the display.
    KW_Transmitter *make(const QString &base, QProgressBar *bar, QWidget *row, const QString &key = "K3Y")
    {
        auto *up = new KW_Transmitter;
        up->set_destination("127.0.0.1", m_server.port(), key);
        up->set_files(base + ".kwvideo", base + ".kwseek", QString());
        // The pair's own path stands in as the source name. A test that looks in the journal under
        // another source, such as "/src.mp4", must call set_log_key() again before starting.
        up->set_log_key(base);
        up->set_progress_widgets(bar, row);
        return up;
    }

    // The journal's name of this server for a source.
    QString here(const QString &source, const QString &key = "K3Y") const
    {
        // Uses the program's own naming function, so the tests do not repeat its scheme. The key
        // is part of the input: "K3Y" and "K3Y_B" on the same port give two separate lists of
        // accepted minutes.
        return KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), key, source);
    }

private slots:
    // Runs once before the first test. If the server cannot start, Qt Test skips all the tests
    // instead of letting each run into its own timeout.
    void initTestCase()
    {
        // The memory checks read the process's resident size as the program
        // sets its allocator: the uploader maps every large block for itself
        // (its first construction does it), so freed bodies go back to the
        // system rather than into a thread's arena.
        QVERIFY(m_server.start());
    }

    // Gives each data row an empty home and a server that accepts uploads, whatever the previous
    // row did to it.
    void init()
    {
        m_home = std::make_unique<ostrel::test::TempHome>();
        m_work = m_home->dataFolder() + "/KWTRANSMISSION_FILES/";
        m_own = m_home->path("own");
        QVERIFY(QDir().mkpath(m_work) && QDir().mkpath(m_own));
        // Drops replies that an earlier test scripted but did not use up, for instance the spare
        // second reply in a_sent_body_is_answered_not_posted_again(). Left in place, they would
        // answer this test's first minutes.
        m_server.script_uploads({});
        // Undoes the ERR_AUTH_FAILED set by the tests of a refused key.
        m_server.set_key_code("OK");
        // The list of received uploads has a lock of its own, held here while it is emptied. The
        // general request log is a separate list and is cleared separately below.
        m_server.script->lock.lock();
        m_server.script->received.clear();
        m_server.script->lock.unlock();
        m_server.http.clearRequests();
    }

    // Lets the old home go before the next init() builds one. The assignment there would otherwise
    // construct the new home first and destroy the old one after it.
    void cleanup() { m_home.reset(); }

    // The one test here that takes its pair from the real transcoder and not from write_pair(). It
    // follows a clip from transcoding to upload and then checks the request, the row, the journal,
    // the text log and the deleted work files.
    void a_transcoded_minute_reaches_the_server_intact()
    {
        const QString input = m_home->path("clip.mp4");
        // Makes a 40-second test pattern at 5 frames a second, 200 frames in all, so no sample
        // recording is needed.
        QVERIFY(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x64:r=5:d=40", "-c:v",
                                    "libx264", "-preset", "ultrafast", input}));
        const QString folder = KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), "K3Y", input);
        // The folder name depends on the key but must not show it, since folder names are visible
        // to anyone who lists the disk.
        QVERIFY(!folder.contains("K3Y"));
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(folder + "/");
        // Starting at 10:05:37, the 40 seconds cross one minute boundary: 23 seconds fall in 10:05
        // and 17 in 10:06. That is why two finished minutes are expected below.
        job.set_start_datetime("2024-03-15 10:05:37");
        QStringList minutes;
        bool done = false;
        connect(&job, &KW_Transcode::minute_finished, &job, [&](const QString &, const QString &b) { minutes << b; });
        // The signal is overloaded, so the form with two arguments has to be picked by hand.
        connect(&job, qOverload<const QString &, QWidget *>(&KW_Transcode::finished), &job, [&] { done = true; });
        // A failure also ends the wait, so a broken transcoding is reported by the checks below at
        // once and not after two minutes.
        connect(&job, &KW_Transcode::error, &job, [&] { done = true; });
        job.start();
        QVERIFY(ostrel::test::waitUntil([&] { return done; }, ostrel::test::scaled(120000)));
        // The signal arrives while the thread is still running. A QThread must have ended before
        // its object is destroyed, so it is told to quit and waited for here.
        job.quit();
        QVERIFY(job.wait(30000));
        QCOMPARE(minutes.size(), 2);
        const QString base = minutes.first();
        QVERIFY(base.startsWith(m_work + folder + "/"));
        // Puts the work file on record under its source and destination. The accepted minute is
        // looked up further down under the same source.
        KW_Transcode_log::json_add_video_file(input, base + ".kwvideo", "127.0.0.1", m_server.port(), "K3Y", "");
        // The transcoder kept the minute's digest beside it (the checker
        // below proves the one sent right).
        QVERIFY(QFile::exists(MinuteDigest::note_path(base + ".kwvideo")));
        // A copy to read back what was sent, since sent work files go.
        QVERIFY(QFile::copy(base + ".kwvideo", m_own + "/sent.kwvideo"));
        QVERIFY(QFile::copy(base + ".kwseek", m_own + "/sent.kwseek"));

        QWidget row;
        QProgressBar bar(&row);
        KW_Transmitter up;
        up.set_destination("127.0.0.1", m_server.port(), "K3Y");
        up.set_files(base + ".kwvideo", base + ".kwseek", QString());
        // The source clip is the key the journal entry was made with, and it is also the key the
        // finished signal must bring back.
        up.set_log_key(input);
        up.set_progress_widgets(&bar, &row);
        QSignalSpy progress(&up, &KW_Transmitter::set_progress);
        Ending end;
        QVERIFY(run_upload(up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QCOMPARE(end.key, input);
        QCOMPARE(end.file, base + ".kwvideo");
        QCOMPARE(end.row, &row);
        QVERIFY(!up.is_running());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toInt(), 100);
        // Sizes, times and speeds differ from run to run, so just their shape is matched, anchored
        // at both ends. The name shows the start of the minute, 10:05:00, although the clip begins
        // at 10:05:37.
        QVERIFY2(QRegularExpression("^1_20240315_100500\\.kwvideo - Transfert terminé - \\d+\\.\\d\\d (octets|Ko|Mo) en "
                                    "\\d\\d:\\d\\d:\\d\\d - \\d+\\.\\d\\d (octets|Ko|Mo)/s - \\d+\\.\\d\\d (bits|Kbits|Mbits)/s$")
                     .match(bar.format())
                     .hasMatch(),
                 qPrintable(bar.format()));

        const QList<HttpRequest> uploads = m_server.uploads();
        QCOMPARE(uploads.size(), 1);
        const HttpRequest &r = uploads.first();
        QVERIFY(r.secure);
        QCOMPARE(r.header("referer"), ("https://127.0.0.1:" + m_server.port()).toLatin1());
        // The announced length must equal the bytes received, which shows that the body was
        // neither cut short nor followed by more.
        QCOMPARE(r.header("content-length").toInt(), r.body.size());
        const QString checked = run_checker(r, {m_own + "/sent.kwvideo", m_own + "/sent.kwseek"});
        // 23 seconds at 5 frames a second make about 115 frames in the first minute. The pattern
        // accepts 110 to 119 to leave room for how the frames fall at the boundary.
        QVERIFY2(QRegularExpression("^ok frames=11[0-9] key=K3Y datetime=20240315100500$").match(checked).hasMatch(),
                 qPrintable(checked));

        // Sent work files go, the kept digest with them; the minute is on
        // record as accepted.
        QVERIFY(!QFile::exists(base + ".kwvideo"));
        QVERIFY(!QFile::exists(base + ".kwseek"));
        QVERIFY(!QFile::exists(MinuteDigest::note_path(base + ".kwvideo")));
        // The journal names a minute by twelve digits, without seconds, while the request's
        // datetime field has "00" added: 202403151005 becomes 20240315100500.
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(input, here(input), "202403151005"));
        QFile text_log(m_work + folder + "/kwlogfile.log");
        QVERIFY(text_log.open(QIODevice::ReadOnly));
        const QByteArray lines = text_log.readAll();
        QVERIFY(lines.contains("Transmit video file :: " + (base + ".kwvideo").toUtf8()));
        QVERIFY(lines.contains("Video file transmit finished :: "));
        QVERIFY(lines.contains("Remove seek file :: "));
        // The text log names files and steps, but the transmission key must not appear in it.
        QVERIFY(!lines.contains("K3Y"));
    }

    // Each row changes the pair in one way after its digest was noted. Just the untouched pair of
    // a single minute may use the note; in the other rows the digest must be worked out from what
    // is really sent.
    void a_kept_digest_is_sent_only_while_it_describes_the_pair_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("two_minutes");
        QTest::addColumn<bool>("kept_sent");
        QTest::newRow("unchanged") << "" << false << true;
        QTest::newRow("data rewritten since") << "video" << false << false;
        QTest::newRow("index touched since") << "seek" << false << false;
        // Written in place, its modification time put back (touch -r).
        QTest::newRow("data rewritten, its time put back") << "video in place" << false << false;
        QTest::newRow("data replaced by a copy of the same times") << "video copy" << false << false;
        // Nothing is changed here, but the note was made for the whole pair while each minute goes
        // in a body of its own, so it describes neither of the two.
        QTest::newRow("pair of two minutes") << "" << true << false;
    }

    void a_kept_digest_is_sent_only_while_it_describes_the_pair()
    {
        QFETCH(QString, change);
        QFETCH(bool, two_minutes);
        QFETCH(bool, kept_sent);
        const QString base = m_own + "/1_20240315_100500";
        const QString video = base + ".kwvideo";
        const QString seek = base + ".kwseek";
        // Three frames in 10:05 and, for the row with two minutes, two more in 10:06, which makes
        // a second upload.
        write_pair(base, minute_times("202403151005", 3) + (two_minutes ? minute_times("202403151006", 2) : QStringList()));
        const QString note = MinuteDigest::note_path(video);
        // The note has to be written before the pair is changed, as it records the state the pair
        // is later compared with.
        QVERIFY(MinuteDigest::write(video, seek, note));
        // A digest no stream has: seen at the server only if the note was
        // taken.
        const QByteArray marked(64, 'f');
        {
            QFile file(note);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The digest is the second of six parts separated by spaces. The other five go back as
            // they were, so the note still describes the pair and differs in the marker alone.
            QList<QByteArray> parts = file.readAll().split(' ');
            QCOMPARE(parts.size(), 6);
            parts[1] = marked;
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(parts.join(' '));
        }
        // The trailing space matters: it selects "video in place" and "video copy", the two rows
        // that restore the times, and leaves plain "video" to the branch below.
        if (change.startsWith("video ")) {
            // Its times put back to the nanosecond afterwards, as touch -r does.
            struct stat before;
            QVERIFY(::stat(QFile::encodeName(video).constData(), &before) == 0);
            if (change == "video copy") {
                // The original is moved aside and removed only after the copy exists. Both files
                // are thus on disk together, so the copy cannot be given the original's inode
                // number.
                QVERIFY(QFile::rename(video, video + ".old"));
                QVERIFY(QFile::copy(video + ".old", video));
                QVERIFY(QFile::remove(video + ".old"));
            } else {
                QFile file(video);
                QVERIFY(file.open(QIODevice::ReadWrite));
                // Overwrites one byte in the middle, so the content changes while the size does
                // not.
                QVERIFY(file.seek(10));
                QCOMPARE(file.write("#"), 1);
                file.close();
            }
            // utimensat() sets the access and modification times but cannot set the inode's change
            // time. That time still moves forward and remains as a trace of the rewrite.
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(video).constData(), times, 0) == 0);
            struct stat after;
            QVERIFY(::stat(QFile::encodeName(video).constData(), &after) == 0);
            // Checks the set-up itself. If the size or the modification time differed, the note
            // could be refused for that plain reason and the row would prove nothing.
            QCOMPARE(after.st_size, before.st_size);
            QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        } else if (!change.isEmpty()) {
            QFile file(change == "video" ? video : seek);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (change == "video") {
                QVERIFY(file.seek(10));
                file.write("#");
            }
            // Two seconds is a clear step even on a file system with coarse times. For the "seek"
            // row this is the only change: the index keeps its content and just looks newer.
            QVERIFY(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(2),
                                     QFileDevice::FileModificationTime));
        }
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        const QList<HttpRequest> uploads = m_server.uploads();
        QCOMPARE(uploads.size(), two_minutes ? 2 : 1);
        for (const HttpRequest &r : uploads) {
            if (kept_sent) {
                // The marker at the server means that the note was used as it stood, without
                // working the digest out again.
                QCOMPARE(RecordImportServer::field(r, "sha"), marked);
            } else {
                // It is not enough that the marker is absent: the checker must also accept the
                // request. It can read the pair after the upload because the files lie in the
                // user's folder.
                QVERIFY(RecordImportServer::field(r, "sha") != marked);
                QVERIFY2(run_checker(r, {video, seek}).startsWith("ok "), qPrintable(run_checker(r, {video, seek})));
            }
        }
    }

    void minutes_go_one_by_one_and_empty_minutes_are_skipped()
    {
        // Frames exist for 10:05 and 10:07 and none for 10:06. Two uploads are expected, not three
        // with an empty one between them.
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3) + minute_times("202403151007", 2));
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        QSignalSpy progress(up.get(), &KW_Transmitter::set_progress);
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        const QList<HttpRequest> uploads = m_server.uploads();
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(RecordImportServer::field(uploads[0], "datetime"), QByteArray("20240315100500"));
        QCOMPARE(RecordImportServer::field(uploads[1], "datetime"), QByteArray("20240315100700"));
        // The checker gets the whole pair but must find the two frames of 10:07 alone, so the
        // second body has to start at the right place in the payload file.
        QCOMPARE(run_checker(uploads[1], {base + ".kwvideo", base + ".kwseek"}),
                 QStringLiteral("ok frames=2 key=K3Y datetime=20240315100700"));
        QCOMPARE(progress.last().first().toInt(), 100);
        // The user's own files stay.
        QVERIFY(QFile::exists(base + ".kwvideo") && QFile::exists(base + ".kwseek"));
    }

    // The pre-flight's two requests share one kept-alive connection, every
    // minute another, opened while the check runs: two handshakes a file,
    // whatever its length, and the requests in the peers' order.
    void the_check_and_the_minutes_each_keep_one_connection()
    {
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2)
                             + minute_times("202403151007", 2));
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        // The server's connection count runs on from test to test and init() does not reset it, so
        // the check below uses the difference.
        const int connections_before = m_server.http.connectionCount();
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QStringList order;
        QSet<int> check_ids;
        QSet<int> minute_ids;
        // Sorts the requests by what they are: the first kind by its path, the key check by its
        // action field, and the rest are minutes. The server's log keeps them in order, so `order`
        // also shows that no minute went ahead of the check.
        for (const HttpRequest &r : m_server.http.requests()) {
            if (r.path.endsWith("kwapictrl")) {
                order << "apicheck";
                check_ids << r.connectionId;
            } else if (r.body.contains("action=checkkey")) {
                order << "checkkey";
                check_ids << r.connectionId;
            } else {
                order << "minute " + QString::fromLatin1(RecordImportServer::field(r, "datetime"));
                minute_ids << r.connectionId;
            }
        }
        QCOMPARE(order, (QStringList{"apicheck", "checkkey", "minute 20240315100500", "minute 20240315100600",
                                     "minute 20240315100700"}));
        // Equal connection ids show that the requests of each group shared one connection.
        QCOMPARE(check_ids.size(), 1);
        QCOMPARE(minute_ids.size(), 1);
        // The id sets cover just those connections that carried a request. The total also catches
        // one that was opened and left unused.
        QCOMPARE(m_server.http.connectionCount() - connections_before, 2);
    }

    // The upload's early connection is swallowed in its handshake while
    // fresh ones get through: the minutes still go, within one watchdog
    // interval, and the swallowed connection is let go, not kept.
    void an_early_connection_stuck_in_its_handshake_does_not_hold_the_minutes()
    {
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2));
        // The check's connection comes first (its thread), the early one second.
        HoldingProxy proxy(m_server.http.port(), 2);
        QVERIFY(proxy.start());
        KW_Transmitter up;
        // The first number is how long an upload may make no progress, the second how often it may
        // be tried again. The short interval keeps this test quick, since the way out of the stuck
        // connection depends on it.
        up.set_watchdog(ostrel::test::scaled(800), 2);
        QStringList seen;
        QVERIFY(start_through(proxy, up, base, seen));
        QVERIFY2(ends_finished(up, seen), qPrintable(seen.join(' ')));
        QCOMPARE(m_server.upload_count(), 2);
        // At least three connections: the check's, the swallowed one and the new one that carried
        // the minutes.
        QVERIFY(proxy.accepted() >= 3);
        // Letting go may come a little after the finish, so it is waited for and not checked once.
        QVERIFY(ostrel::test::waitUntil([&] { return proxy.held_open() == 0; }, ostrel::test::scaled(5000)));
    }

    // The early connection meets a certificate nobody trusts (the server's
    // changed for that connection): refused as any request's would be, no
    // question asked, and the minutes go on a connection of their own to
    // the trusted server, none over the refused one.
    void an_early_connection_to_an_untrusted_certificate_carries_nothing()
    {
        const auto &cert = ostrel::test::TestCertificates::instance().selfSigned();
        ostrel::test::TestHttpServer other;
        QVERIFY(other.listenTls(cert.certPath, cert.keyPath));
        // This server would accept any minute it was given. An upload over the wrong connection
        // would therefore finish normally, and the request counts below would be what gives it
        // away.
        other.setDefaultReply(HttpReply::json(R"({"KWRETURN_CODE":"OK"})"));
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2));
        // With a third argument, the second connection is passed on to the other server instead of
        // being held.
        HoldingProxy proxy(m_server.http.port(), 2, other.port());
        QVERIFY(proxy.start());
        KW_Transmitter up;
        QStringList seen;
        QVERIFY(start_through(proxy, up, base, seen));
        QVERIFY2(ends_finished(up, seen), qPrintable(seen.join(' ')));
        QCOMPARE(m_server.upload_count(), 2);
        // No request may arrive there, but at least one failed handshake must. The second check
        // shows that the early connection really met the other certificate, so that the zero means
        // something.
        QCOMPARE(other.requestCount(), 0);
        QVERIFY(other.tlsHandshakeFailures() >= 1);
        // Goes through the windows of the whole application, because a message box is not
        // necessarily a child of anything this test holds.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox *>(w), "a certificate question was asked");
    }

    // Stopped, or its window closed, while the first minute waits for the
    // early connection's handshake: it ends at once, sends nothing and lets
    // the connection go.
    void an_upload_ended_while_its_early_connection_is_made_data()
    {
        // One row calls stop() on the uploader, the other destroys it while it is running.
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("stopped") << false;
        QTest::newRow("window closed") << true;
    }

    void an_upload_ended_while_its_early_connection_is_made()
    {
        QFETCH(bool, destroyed);
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2));
        HoldingProxy proxy(m_server.http.port(), 2);
        QVERIFY(proxy.start());
        // Kept behind a pointer so that the destruction can happen, and be timed, in the middle of
        // the test.
        auto up = std::make_unique<KW_Transmitter>();
        QStringList seen;
        start_through(proxy, *up, base, seen);
        QElapsedTimer clock;
        // The check answered, the early connection held in its handshake.
        QVERIFY(ostrel::test::waitUntil(
            [&] { return m_server.http.requestCount("/cgi-bin/kwrecimport") >= 1 && proxy.held_open() == 1; }, ostrel::test::scaled(10000)));
        // The condition is never true, so this is a plain pause of 200 ms. It gives the upload
        // time to get from the answered check to waiting for the held connection.
        ostrel::test::waitUntil([] { return false; }, 200);
        // Timing starts here, so the limit below covers the ending alone and not the set-up.
        clock.restart();
        if (destroyed) {
            // The object is gone after this line, so there is no thread to ask. The elapsed time
            // shows that destroying it did not wait for the handshake.
            up.reset();
        } else {
            up->stop();
            QVERIFY(ostrel::test::waitUntil([&] { return up->isFinished(); }, ostrel::test::scaled(3000)));
        }
        QVERIFY(clock.elapsed() < ostrel::test::scaled(3000));
        QVERIFY(ostrel::test::waitUntil([&] { return proxy.held_open() == 0; }, ostrel::test::scaled(5000)));
        // Another plain pause, so that a late signal or a late upload would have time to show
        // before both are ruled out.
        ostrel::test::waitUntil([] { return false; }, 300);
        QVERIFY(seen.isEmpty());
        QCOMPARE(m_server.upload_count(), 0);
    }

    // Connections the server ends between minutes, announced or not: every
    // minute still goes, once.
    void minutes_go_once_whatever_the_server_does_with_the_connection_data()
    {
        // 0 keeps the connection, 1 announces its end in the reply and 2 cuts it without notice
        // once the reply is out.
        QTest::addColumn<int>("ending");
        QTest::newRow("kept alive") << 0;
        QTest::newRow("Connection: close after each reply") << 1;
        QTest::newRow("dropped unannounced after each reply") << 2;
    }

    void minutes_go_once_whatever_the_server_does_with_the_connection()
    {
        QFETCH(int, ending);
        const QByteArray ok = R"({"KWRETURN_CODE":"OK"})";
        QList<HttpReply> replies;
        // One reply for each of the three minutes, so that every minute meets the same treatment.
        for (int i = 0; i < 3; ++i) {
            HttpReply reply = HttpReply::json(ok);
            if (ending == 1)
                reply.closeConnection = true;
            replies << reply;
        }
        if (ending == 2) {
            // The whole reply, then the connection goes without a word.
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(ok.size()) + "\r\n\r\n";
            // The cut must fall right after the last byte of the body. Here the head has 71 bytes
            // and the body 22, so the connection goes after 93. The head built above must be as
            // long as the one the server writes: if it were shorter, the reply itself would be
            // cut.
            for (HttpReply &reply : replies)
                reply.closeAfterBytes = head.size() + ok.size();
        }
        m_server.script_uploads(replies);
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2)
                             + minute_times("202403151007", 2));
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        up->set_watchdog(ostrel::test::scaled(2000), 2);
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QStringList minutes;
        for (const HttpRequest &r : m_server.uploads())
            minutes << QString::fromLatin1(RecordImportServer::field(r, "datetime"));
        // Comparing the full list rules out a lost minute and also one posted again after its
        // connection ended.
        QCOMPARE(minutes, (QStringList{"20240315100500", "20240315100600", "20240315100700"}));
    }

    // The check's first answer ends its connection: the key check goes on
    // a new one and the upload goes through.
    void a_check_answered_with_connection_close_still_leads_to_the_upload()
    {
        // The body is an ordinary empty answer; the closing of the connection is all that differs
        // from a normal check.
        HttpReply api = HttpReply::json("{}");
        api.closeConnection = true;
        m_server.http.on("POST", "/cgi-bin/kwapictrl", api, 1);
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2));
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        // The first question was answered, so losing its connection must not cause it to be asked
        // again.
        QCOMPARE(m_server.http.requestCount("/cgi-bin/kwapictrl"), 1);
        QCOMPARE(m_server.upload_count(), 1);
    }

    // One manager for every minute: each minute's body still goes once it
    // is answered. Sixteen minutes of 8 MB never hold half the file's
    // bodies at once (the one going out, the next being built and the
    // server's copy are a few).
    void the_kept_connection_lets_each_minutes_body_go()
    {
        // 16 bodies of 8 MB make 128 MB in all, and the limit below is half of that, 64 MB above
        // the starting point. Bodies kept until the end of the file would go well past it.
        const qint64 body = 8ll * 1024 * 1024;
        const int minutes = 16;
        StallingImportPeer peer; // never stalls, keeps nothing
        QVERIFY(peer.start(0));
        QStringList times;
        // Builds minutes 05 to 20 of the hour. The number is padded to two digits, so m = 0 gives
        // 202403151005 and m = 15 gives 202403151020.
        for (int m = 0; m < minutes; ++m)
            times << minute_times(QStringLiteral("2024031510%1").arg(5 + m, 2, 10, QLatin1Char('0')), 8);
        const QString base = m_own + "/1_20240315_100500";
        // Eight frames a minute, each 8 MB / 8 = 1 MB.
        write_pair(base, times, int(body / 8));
        KW_Transmitter up;
        up.set_destination("127.0.0.1", peer.port(), "K3Y");
        up.set_files(base + ".kwvideo", base + ".kwseek", QString());
        up.set_log_key(base);
        // Read after the pair is written, with the peak reset next, so the measurement covers the
        // upload and not the making of the test files.
        const qint64 before = resident_bytes();
        QVERIFY(reset_peak());
        Ending end;
        QVERIFY(run_upload(up, end, ostrel::test::scaled(120000)));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        // All sixteen must have arrived whole, otherwise a low peak could simply mean that little
        // was sent.
        QCOMPARE(peer.completed(), minutes);
        QVERIFY2(peak_bytes() < before + body * minutes / 2,
                 qPrintable(QString("before %1 MB, peak %2 MB").arg(before >> 20).arg(peak_bytes() >> 20)));
    }

    void refusals_fail_the_upload_and_keep_the_files_data()
    {
        // A reply beginning with "{" is sent as JSON, any other as an HTML page. The prefix "500:"
        // is this table's own mark for the status and is cut off before sending.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("first_accepted"); // the refusal comes for the second minute
        QTest::addColumn<int>("stopped_at");      // the bar's value: the share of frames accepted
        QTest::newRow("server code") << QByteArray(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})")
                                     << "1_20240315_100500.kwvideo - ERR_FRAME_CORRUPTED" << false << 0;
        // A code that is a number is not shown to the user; the row falls back on the general
        // transmission error.
        QTest::newRow("code not a text") << QByteArray(R"({"KWRETURN_CODE":1})")
                                         << "1_20240315_100500.kwvideo - ERREUR DE TRANSMISSION" << false << 0;
        QTest::newRow("html page") << QByteArray("<html><body>Bad gateway</body></html>")
                                   << "1_20240315_100500.kwvideo - ERREUR DE TRANSMISSION : HTTP 502 Bad Gateway"
                                   << false << 0;
        QTest::newRow("server error") << QByteArray("500:<html><body>Internal error</body></html>")
                                      << "1_20240315_100500.kwvideo - ERREUR DE TRANSMISSION : HTTP 500 Internal "
                                         "Server Error"
                                      << false << 0;
        // The first minute's three frames are accepted and the second's two are not, so the bar
        // stops at 3 of 5 frames, which is 60.
        QTest::newRow("the last minute refused") << QByteArray(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})")
                                                 << "1_20240315_100500.kwvideo - ERR_FRAME_CORRUPTED" << true << 60;
    }

    void refusals_fail_the_upload_and_keep_the_files()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        QFETCH(bool, first_accepted);
        QFETCH(int, stopped_at);
        QDir().mkpath(m_work + "f");
        // The pair lies in the work folder on purpose. There a finished upload would delete it, so
        // finding it afterwards shows that the refusal kept it.
        const QString base = m_work + "f/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3) + minute_times("202403151006", 2));
        // The refused upload's minutes are looked up under this source, so the file must be on
        // record before the upload starts.
        KW_Transcode_log::json_add_video_file("/src.mp4", base + ".kwvideo", "127.0.0.1", m_server.port(), "K3Y", "");
        QList<HttpReply> replies;
        if (first_accepted)
            replies << HttpReply::json(R"({"KWRETURN_CODE":"OK"})");
        // A page with its status ("500:<html>..."), else a gateway's (502).
        const int status = reply.startsWith("500:") ? 500 : 502;
        // For a page marked "500:" the first four characters are dropped and the status is 500.
        // For an unmarked page nothing is dropped and the status is 502.
        replies << (reply.startsWith("{") ? HttpReply::json(reply) : HttpReply::html(reply.mid(status == 500 ? 4 : 0), status));
        m_server.script_uploads(replies);
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        up->set_log_key("/src.mp4");
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"error"});
        QCOMPARE(end.file, base + ".kwvideo");
        QCOMPARE(bar.format(), shown);
        // The bar stays where the server stopped taking the file.
        QCOMPARE(bar.value(), stopped_at);
        QCOMPARE(m_server.upload_count(), first_accepted ? 2 : 1);
        QVERIFY(QFile::exists(base + ".kwvideo") && QFile::exists(base + ".kwseek"));
        // A minute accepted before the refusal stays on record, so a later try can leave it out.
        // The refused one must not be recorded, or it would be skipped and lost.
        QCOMPARE(KW_Transcode_log::json_is_minute_accepted("/src.mp4", here("/src.mp4"), "202403151005"), first_accepted);
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted("/src.mp4", here("/src.mp4"), "202403151006"));
        QFile text_log(m_work + "f/kwlogfile.log");
        QVERIFY(text_log.open(QIODevice::ReadOnly));
        QVERIFY(text_log.readAll().contains(" transmit ERROR :: "));
    }

    // A refusal whose code carries a secret (a server that echoes the
    // request) leaves it in neither the program's log, the transmission log
    // beside the files nor the row, not even once their encoded values are
    // decoded.
    void a_refusals_secret_reaches_no_log_data()
    {
        // `code` is what the server sends back. `secret` is the plain text that must not be found,
        // even where the code carries it just in an encoded form.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("secret");
        // The password is encoded twice: once by itself inside the account text, and once more
        // when the whole text is encoded for the row below. Finding it takes two rounds of
        // decoding.
        const QByteArray account = "nonce=n-2|user_login=op|user_password=" + QByteArray("Tx-Pw-38").toBase64();
        QTest::newRow("key") << "ERR_AUTH_FAILED key=UK-tx-71" << "UK-tx-71";
        QTest::newRow("token and session") << "ERR token=tk-tx-4&PHPSESSID=ps-tx-9" << "ps-tx-9";
        QTest::newRow("kwaccount64")
            << "ERR kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding)) << "Tx-Pw-38";
        QTest::newRow("Base64 of a key") << "ERR " + QString::fromLatin1(QByteArray("key=UK-tx-b64-6").toBase64())
                                         << "UK-tx-b64-6";
    }
    void a_refusals_secret_reaches_no_log()
    {
        QFETCH(QString, code);
        QFETCH(QString, secret);
        QDir().mkpath(m_work + "f");
        const QString base = m_work + "f/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3));
        KW_Transcode_log::json_add_video_file("/src.mp4", base + ".kwvideo", "127.0.0.1", m_server.port(), "K3Y", "");
        // The reply goes through QJsonDocument, which escapes the code correctly whatever
        // characters it holds.
        m_server.script_uploads({HttpReply::json(QJsonDocument(QJsonObject{{"KWRETURN_CODE", code}}).toJson())});
        // Capturing begins before the uploader is built, so lines written during its set-up are
        // searched as well.
        ostrel::test::LogCapture logs;
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        up->set_log_key("/src.mp4");
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"error"});
        QFile text_log(m_work + "f/kwlogfile.log");
        QVERIFY(text_log.open(QIODevice::ReadOnly));
        const QStringList journal = QString::fromUtf8(text_log.readAll()).split('\n');
        // This check and the next show that both logs did record the refusal. Without them, a log
        // that stayed empty would pass the search for the secret.
        QVERIFY(journal.join('\n').contains(" transmit ERROR :: "));
        QVERIFY(logs.contains("send frames finished :: JSON "));
        // The row shows the refusal masked too.
        QVERIFY(bar.format().startsWith("1_20240315_100500.kwvideo - ERR"));
        // All three places, the program's log, the journal beside the files and the text on the
        // row, are searched in one go. What is found is printed if the test fails.
        const QStringList found = ostrel::test::secretsInLog(logs.lines() + journal + QStringList{bar.format()}, {secret});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void a_failed_check_marks_the_row()
    {
        // The refusal comes from the key check, before any minute is posted.
        m_server.set_key_code("ERR_AUTH_FAILED");
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2));
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"error"});
        // A code from the check is explained in a sentence with the code in brackets, whereas a
        // code in the reply to a minute is shown as it came.
        QCOMPARE(bar.format(), QString::fromUtf8("1_20240315_100500.kwvideo - Erreur d'authentification, clé de "
                                                 "transmission malformée (ERR_AUTH_FAILED)"));
        QCOMPARE(bar.styleSheet(), QStringLiteral("QProgressBar { background-color: red; }"));
        // A refused key must stop the upload before a body goes out.
        QCOMPARE(m_server.upload_count(), 0);
        // The check asked for the first minute.
        QVERIFY(m_server.http.requests("/cgi-bin/kwrecimport").first().body.endsWith("&starttime=20240315100500"));
    }

    // The body built for the first minute while the pre-flight runs is
    // given back at every end: uploads queued against a server that is
    // down or refuses the key hold no minute in memory. Sent, the minute
    // goes whole although its body was still being built when the check
    // answered.
    void a_failed_check_gives_the_prebuilt_body_back_data()
    {
        // Two rows end in an error before any minute is sent and one ends well. The memory must be
        // given back in all three.
        QTest::addColumn<QString>("ending");
        QTest::newRow("key refused") << "key refused";
        QTest::newRow("server down") << "server down";
        QTest::newRow("sent") << "sent";
    }

    void a_failed_check_gives_the_prebuilt_body_back()
    {
        QFETCH(QString, ending);
        // 48 MB in one minute: a body the allocator maps for itself and
        // hands back to the system as soon as it goes.
        const qint64 body = 48ll * 1024 * 1024;
        const QString base = m_own + "/1_20240315_100500";
        // 48 frames of 1 MB each, all within the same minute, so they make up a single body.
        write_pair(base, minute_times("202403151005", 48), int(body / 48));
        QString port = m_server.port();
        if (ending == "server down") {
            // Listening for a moment makes the system hand out a free port. The socket closes at
            // the end of this block, so connections to that port are then refused, as by a server
            // that is down.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = QString::number(closed.serverPort());
        } else if (ending == "key refused") {
            m_server.set_key_code("ERR_AUTH_FAILED");
        }
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        // Replaces the destination set by make(), because the port may now be the closed one.
        up->set_destination("127.0.0.1", port, "K3Y");
        // Two starting points are taken: this one is compared with the peak, and the settled value
        // below with what remains after the upload.
        const qint64 before = resident_bytes();
        // Under the address sanitizer a freed body stays resident in its
        // quarantine until that is full (a process that had run other
        // classes first let it go, a fresh one not): the bytes still
        // allocated say it is let go there, as the resident size does here.
        const qint64 settled_before = settled_resident_bytes();
        QVERIFY(reset_peak());
        Ending end;
        // The reply asks this thread for each part of the body, and the wait
        // looks in between sleeps: 48 MB take seconds, many more on a
        // loaded machine.
        QVERIFY(run_upload(*up, end, 120000));
        // Shows that the body was complete when sent, before its memory is judged.
        if (ending == "sent") {
            QCOMPARE(end.signals_seen, QStringList{"finished"});
            const QList<HttpRequest> uploads = m_server.uploads();
            QCOMPARE(uploads.size(), 1);
            QCOMPARE(run_checker(uploads.first(), {base + ".kwvideo", base + ".kwseek"}),
                     QStringLiteral("ok frames=48 key=K3Y datetime=20240315100500"));
            // The server's copy goes too: only the uploader's memory counts.
            m_server.script->lock.lock();
            m_server.script->received.clear();
            m_server.script->lock.unlock();
            m_server.http.clearRequests();
        } else {
            QCOMPARE(end.signals_seen, QStringList{"error"});
            QCOMPARE(m_server.upload_count(), 0);
        }
        // The uploader is kept (as the page keeps a failed job for its
        // retry): the body was built, and is let go all the same.
        QVERIFY2(ostrel::test::waitUntil(
                     [&] {
                         // The peak must rise by at least 36 MB, which proves that the 48 MB body
                         // was built at all. What remains must then be less than 24 MB above the
                         // start, which proves that it was let go. Either check alone could pass
                         // without the behaviour being tested.
                         return peak_bytes() >= before + body * 3 / 4
                             && settled_resident_bytes() < settled_before + body / 2;
                     },
                     ostrel::test::scaled(15000)),
                 qPrintable(QString("before %1 MB, peak %2 MB, now %3 MB (allocated %4 MB, was %5 MB)")
                                .arg(before >> 20)
                                .arg(peak_bytes() >> 20)
                                .arg(resident_bytes() >> 20)
                                .arg(settled_resident_bytes() >> 20)
                                .arg(settled_before >> 20)));
    }

    void unreadable_pairs_fail_without_sending_data()
    {
        // Words after "time " are the faulty time itself, put in place of a good one in the index.
        // The other values name the damage to do.
        QTest::addColumn<QString>("damage");
        QTest::newRow("no index") << "no index";
        QTest::newRow("index without a usable line") << "bad lines";
        QTest::newRow("payload shorter than the index") << "short";
        QTest::newRow("no payload file") << "no payload";
        // A whole line whose time is no time, in the middle of the index.
        QTest::newRow("a time that is not digits") << "time 2024031510O500100";
        // Seventeen digits like a proper time, but 31 February does not exist, so counting digits
        // is not enough to catch it.
        QTest::newRow("a time off the calendar") << "time 20240231100500100";
        // Thirteen digits where the index's other times have seventeen.
        QTest::newRow("a time too short") << "time 2024031510050";
    }

    void unreadable_pairs_fail_without_sending()
    {
        QFETCH(QString, damage);
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3));
        if (damage == "no index")
            QFile::remove(base + ".kwseek");
        if (damage == "no payload")
            QFile::remove(base + ".kwvideo");
        // Cuts the payload to 700 bytes while the index still describes all three frames.
        if (damage == "short")
            QVERIFY(QFile::resize(base + ".kwvideo", 700));
        if (damage.startsWith("time ")) {
            QFile seek(base + ".kwseek");
            QVERIFY(seek.open(QIODevice::ReadWrite));
            QByteArray lines = seek.readAll();
            // Makes sure that the line to be damaged is there. Otherwise the replacement would
            // change nothing and the pair would stay good.
            QVERIFY(lines.contains("20240315100501500:"));
            // Skips the five characters of "time " and puts the rest in front of the colon, so one
            // line changes and its neighbours stay valid.
            lines.replace("20240315100501500:", damage.mid(5).toLatin1() + ":");
            // Reading left the position at the end, so the file is emptied and written again from
            // its start.
            QVERIFY(seek.resize(0) && seek.seek(0));
            seek.write(lines);
        }
        if (damage == "bad lines") {
            QFile seek(base + ".kwseek");
            // Opening for writing alone empties the file, so the index holds just the two unusable
            // lines.
            QVERIFY(seek.open(QIODevice::WriteOnly));
            // Five parts; an empty codec; a size that is no number counts 0.
            seek.write("20240315100500000:video1:frame/h264:96x64:1\n20240315100500100:video1::96x64:1:300\n");
        }
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"error"});
        // Every kind of damage ends with the same text on the row and with no minute posted, not
        // even one made of the frames that are still readable.
        QCOMPARE(bar.format(), QStringLiteral("[1_20240315_100500.kwvideo] - ERROR_IO_FILE"));
        QCOMPARE(m_server.upload_count(), 0);
    }

    void skipped_index_lines_do_not_move_offsets()
    {
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2));
        QFile seek(base + ".kwseek");
        QVERIFY(seek.open(QIODevice::ReadWrite));
        QByteArray lines = seek.readAll();
        // Two unusable lines go in front of the good ones. The second has no codec but does give a
        // size of 77. If that size were counted, the first real frame would be read 77 bytes too
        // far into the payload, and the checker would refuse the body.
        lines.prepend("20240315100459000:video1:frame/h264:96x64:1\n20240315100459500:video1::96x64:1:77\n");
        seek.resize(0);
        seek.write(lines);
        seek.close();
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QCOMPARE(run_checker(m_server.uploads().first(), {base + ".kwvideo", base + ".kwseek"}),
                 QStringLiteral("ok frames=2 key=K3Y datetime=20240315100500"));
    }

    void pause_takes_effect_between_minutes_and_resume_sends_the_rest()
    {
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2)
                             + minute_times("202403151007", 2));
        HttpReply slow = HttpReply::json(R"({"KWRETURN_CODE":"OK"})");
        slow.delayMs = ostrel::test::scaled(1500); // the pause is asked while the first answer is held
        // One reply is scripted, for the first minute alone; the minutes after it are accepted
        // without delay.
        m_server.script_uploads({slow});
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        Ending end;
        // Connected by hand and not through run_upload(), which removes its connections after one
        // run. This one has to last over both starts.
        connect(up.get(), &KW_Transmitter::finished, up.get(), [&] { end.signals_seen << "finished"; });
        up->start();
        // The server has the first minute but is still holding its answer, so the pause falls in
        // the middle of a request.
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));
        up->pause();
        QVERIFY(ostrel::test::waitUntil([&] { return up->isFinished(); }, ostrel::test::scaled(20000)));
        QCoreApplication::processEvents();
        QCOMPARE(bar.format(), QStringLiteral("1_20240315_100500.kwvideo - Transfert en pause..."));
        // A paused upload has no thread left but still counts as running, which sets it apart from
        // a stopped or finished one.
        QVERIFY(up->is_running());
        QVERIFY(end.signals_seen.isEmpty());
        // The request under way when the pause was asked is completed, and the next minute is not
        // begun.
        QCOMPARE(m_server.upload_count(), 1);

        // The same object is started again and goes on from the second minute.
        up->start();
        QVERIFY(ostrel::test::waitUntil([&] { return up->isFinished(); }, ostrel::test::scaled(20000)));
        QCoreApplication::processEvents();
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        const QList<HttpRequest> uploads = m_server.uploads();
        QCOMPARE(uploads.size(), 3); // the accepted first minute is not sent again
        QCOMPARE(RecordImportServer::field(uploads[1], "datetime"), QByteArray("20240315100600"));
        QCOMPARE(RecordImportServer::field(uploads[2], "datetime"), QByteArray("20240315100700"));
    }

    void stop_aborts_the_request_at_once()
    {
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2));
        // The answer never comes, so the upload can end soon only if stop() breaks off the wait.
        m_server.script_uploads({HttpReply::stalled()});
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        QSignalSpy finished(up.get(), &KW_Transmitter::finished);
        QSignalSpy errors(up.get(), &KW_Transmitter::error);
        up->start();
        // Waits until the server has the whole minute, so that the stop hits the wait for an
        // answer and not the sending.
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));
        up->stop();
        QVERIFY(ostrel::test::waitUntil([&] { return up->isFinished(); }, ostrel::test::scaled(5000)));
        // After a stop the uploader no longer counts as running, unlike after a pause.
        QVERIFY(!up->is_running());
        // The connection must be closed as well. A request left open in the background would keep
        // it alive.
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.http.openConnectionCount() == 0; }, ostrel::test::scaled(5000)));
        // Whoever stops an upload already knows about it, so neither finished nor error is
        // signalled.
        QCOMPARE(finished.count() + errors.count(), 0);
        QCOMPARE(m_server.upload_count(), 1);
    }

    // Once the whole body went out the server has the minute: it is waited
    // for, longer than a stall, and never posted again; a server that never
    // answers fails the upload on its row.
    void a_sent_body_is_answered_not_posted_again_data()
    {
        QTest::addColumn<int>("answer_delay"); // -1: never
        QTest::addColumn<QString>("outcome");
        QTest::newRow("answer slower than the stall watchdog") << 2500 << "finished";
        QTest::newRow("no answer at all") << -1 << "error";
    }

    void a_sent_body_is_answered_not_posted_again()
    {
        QFETCH(int, answer_delay);
        QFETCH(QString, outcome);
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2));
        HttpReply reply = answer_delay < 0 ? HttpReply::stalled() : HttpReply::json(R"({"KWRETURN_CODE":"OK"})");
        // For the row without an answer, -1 becomes a delay of 0. The stalled reply then stays
        // silent by itself.
        reply.delayMs = ostrel::test::scaled(qMax(0, answer_delay));
        // Two replies are scripted although one post is expected. A wrongly repeated post would
        // then be answered normally and show up in the count.
        m_server.script_uploads({reply, reply});
        QWidget row;
        QProgressBar bar(&row);
        std::unique_ptr<KW_Transmitter> up(make(base, &bar, &row));
        // Generous against a loaded machine's slow connection; the answer
        // comes well after the stall watchdog.
        up->set_watchdog(ostrel::test::scaled(1000), 2, ostrel::test::scaled(6000));
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{outcome});
        QCOMPARE(m_server.upload_count(), 1);
        if (outcome == "error")
            QCOMPARE(bar.format(), QStringLiteral("1_20240315_100500.kwvideo - ERREUR DE TRANSMISSION"));
    }

    // A body that stops going out is posted again, a bounded number of
    // times; the count follows the upload's own progress, not a clock.
    void a_stalled_upload_is_posted_again_data()
    {
        // `stalls` is how many posts the peer leaves hanging. `posts` is how many the uploader
        // should make in all.
        QTest::addColumn<int>("stalls");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("posts");
        QTest::newRow("goes through at the second post") << 1 << "finished" << 2;
        QTest::newRow("always stalls") << 10 << "error" << 2;
    }

    void a_stalled_upload_is_posted_again()
    {
        QFETCH(int, stalls);
        QFETCH(QString, outcome);
        QFETCH(int, posts);
        StallingImportPeer peer;
        QVERIFY(peer.start(stalls));
        // Larger than what the loopback's buffers hold in flight.
        const QString base = m_own + "/1_20240315_100500";
        // 48 frames of 640 KB make 30 MB. A small body would vanish into the system's socket
        // buffers and count as sent although the peer had stopped reading.
        write_pair(base, minute_times("202403151005", 48), 640 * 1024);
        QWidget row;
        QProgressBar bar(&row);
        KW_Transmitter up;
        up.set_destination("127.0.0.1", peer.port(), "K3Y");
        up.set_files(base + ".kwvideo", base + ".kwseek", QString());
        up.set_log_key(base);
        up.set_progress_widgets(&bar, &row);
        // One repeat is allowed, so there are at most two posts. With one stall the second post
        // goes through; with ten both hang and the upload fails.
        up.set_watchdog(ostrel::test::scaled(3000), 1);
        Ending end;
        QVERIFY(run_upload(up, end, ostrel::test::scaled(90000)));
        QCOMPARE(end.signals_seen, QStringList{outcome});
        // Attempts include posts that hung, while completed() below counts those that arrived
        // whole.
        QCOMPARE(peer.attempts(), posts);
        QCOMPARE(peer.completed(), outcome == "finished" ? 1 : 0);
        if (outcome == "error")
            QCOMPARE(bar.format(), QStringLiteral("1_20240315_100500.kwvideo - ERREUR DE TRANSMISSION"));
    }

    // The clock shows the hour 02:00-03:00 twice when it goes back: each
    // pass is its own minute, sent once, whichever file holds it.
    void minutes_the_clock_shows_twice_are_each_sent_data()
    {
        QTest::addColumn<QStringList>("pairs"); // "<base>:<minute>,<minute>..." in upload order
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("accepted");
        QTest::newRow("a pair for each pass")
            << QStringList{"1_20241027_020000:202410270200", "1_20241027_020000_2:202410270200"}
            << QStringList{"20241027020000", "20241027020000"}
            << QStringList{"202410270200+0200", "202410270200+0100"};
        // In the second file 02:00 follows 02:59. The time running backwards within the file is
        // what marks this 02:00 as the second pass, an hour after the one sent from the first
        // file.
        QTest::newRow("a file across the change after the first pass")
            << QStringList{"1_20241027_020000:202410270200", "1_20241027_025900:202410270259,202410270200"}
            << QStringList{"20241027020000", "20241027025900", "20241027020000"}
            << QStringList{"202410270200+0200", "202410270259+0200", "202410270200+0100"};
        // In spring the clock jumps from 02:00 to 03:00, so 01:59 and 03:00 are neighbouring
        // minutes with different offsets from UTC.
        QTest::newRow("the skipped spring hour")
            << QStringList{"1_20240331_015900:202403310159,202403310300"}
            << QStringList{"20240331015900", "20240331030000"}
            << QStringList{"202403310159+0100", "202403310300+0200"};
    }

    void minutes_the_clock_shows_twice_are_each_sent()
    {
        QFETCH(QStringList, pairs);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, accepted);
        // The expected offsets are those of Paris, so the zone is fixed here and not taken from
        // the machine that runs the test.
        LocalZone paris("Europe/Paris");
        const QString folder = m_work + "dst/";
        QVERIFY(QDir().mkpath(folder));
        // The files are uploaded one after the other, each by a new uploader. What the second
        // knows about the first comes from the journal entry both share, not from memory.
        for (const QString &pair : pairs) {
            const QString base = folder + pair.section(':', 0, 0);
            QStringList times;
            // The text before the first colon is the file's name and the rest its minutes.
            // "1_20241027_025900:202410270259,202410270200" gives one pair with two frames in each
            // of two minutes.
            for (const QString &minute : pair.section(':', 1).split(','))
                times << minute_times(minute, 2);
            write_pair(base, times);
            KW_Transcode_log::json_add_video_file("/src.mp4", base + ".kwvideo", "127.0.0.1", m_server.port(), "K3Y", "");
            std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
            up->set_log_key("/src.mp4");
            Ending end;
            QVERIFY(run_upload(*up, end));
            QCOMPARE(end.signals_seen, QStringList{"finished"});
        }
        QStringList times;
        for (const HttpRequest &r : m_server.uploads())
            times << QString::fromLatin1(RecordImportServer::field(r, "datetime"));
        // The datetime sent has no offset, so the two passes look the same in the requests. The
        // journal's list below is what tells them apart.
        QCOMPARE(times, sent);
        // Reads the stored list itself, so that the offsets and the order of the entries are
        // checked and not just whether a minute is present.
        const QJsonArray recorded = KW_Transcode_log::jsonObject()
                                        .object()
                                        .value("/src.mp4")
                                        .toObject()
                                        .value("accepted_by_destination")
                                        .toObject()
                                        .value(here("/src.mp4"))
                                        .toArray();
        QStringList minutes;
        for (const QJsonValue &value : recorded)
            minutes << value.toString();
        QCOMPARE(minutes, accepted);
    }

    // A server reached through its VPN domain (the apicheck says so): every
    // request's manager computes the access key for that case.
    void the_vpn_answer_reaches_every_request()
    {
        // init() does not reset this answer, so the test has to put the plain one back itself.
        m_server.set_api_reply(R"({"connection_type":"vpn"})");
        const QString base = m_own + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2));
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        QList<bool> modes;
        Ending end;
        // Looks at the uploader's network managers each time progress is reported, while the
        // upload is under way, since they need not exist any more once it has ended.
        QObject::connect(up.get(), &KW_Transmitter::set_progress, up.get(), [&] {
            for (NetworkRavevuManager *manager : up->findChildren<NetworkRavevuManager *>())
                modes << manager->vpn_mode;
        });
        QVERIFY(run_upload(*up, end));
        // Put back ahead of the comparisons, because a failed comparison leaves the function at
        // once and the next tests would then still get the VPN answer.
        m_server.set_api_reply("{}");
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QCOMPARE(m_server.upload_count(), 2);
        // Without a single sample, the check that no manager had the mode switched off would pass
        // for nothing.
        QVERIFY(!modes.isEmpty());
        QVERIFY(!modes.contains(false));
    }

    void the_destination_comes_from_the_journal_only_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("journal entry") << "journal";
        QTest::newRow("folder named server_port_key, no journal") << "folder";
    }

    void the_destination_comes_from_the_journal_only()
    {
        QFETCH(QString, where);
        // The key holds an underscore, the same character that separates the parts of this folder
        // name, so splitting the name could not give the key back reliably.
        const QString folder = where == "folder" ? m_work + "127.0.0.1_" + m_server.port() + "_K_3Y/" : m_work + "x/";
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2));
        // In this row the journal knows the file and its key. In the other row the folder name is
        // the sole hint.
        if (where == "journal")
            KW_Transcode_log::json_add_video_file("/src.mp4", base + ".kwvideo", "127.0.0.1", m_server.port(), "K_3Y", "");
        KW_Transmitter up;
        up.set_files(base + ".kwvideo", base + ".kwseek", QString());
        up.set_log_key("/src.mp4");
        // The page names the server; the rest of the destination is on record.
        up.set_destination("127.0.0.1", m_server.port(), QString());
        Ending end;
        QVERIFY(run_upload(up, end));
        if (where == "journal") {
            QCOMPARE(end.signals_seen, QStringList{"finished"});
            // The key in the request was never given to the uploader here, so it can only have
            // come from the journal.
            QCOMPARE(RecordImportServer::field(m_server.uploads().first(), "key"), QByteArray("K_3Y"));
            QVERIFY(!QFile::exists(base + ".kwvideo"));
        } else {
            // Nothing on record: the folder's name is not read as a destination.
            QCOMPARE(end.signals_seen, QStringList{"error"});
            QCOMPARE(m_server.upload_count(), 0);
            QVERIFY(QFile::exists(base + ".kwvideo"));
        }
    }

    void minutes_on_record_as_accepted_are_not_sent()
    {
        const QString base = m_work + "1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2));
        KW_Transcode_log::json_add_video_file("/src.mp4", base + ".kwvideo", "127.0.0.1", m_server.port(), "K3Y", "");
        // Marks the first minute as already received before any upload has run, so that just 10:06
        // is left to send.
        KW_Transcode_log::json_add_accepted_minute("/src.mp4", here("/src.mp4"), "202403151005");
        std::unique_ptr<KW_Transmitter> up(make(base, nullptr, nullptr));
        up->set_log_key("/src.mp4");
        Ending end;
        QVERIFY(run_upload(*up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QCOMPARE(m_server.upload_count(), 1);
        QCOMPARE(RecordImportServer::field(m_server.uploads().first(), "datetime"), QByteArray("20240315100600"));

        // Every minute accepted: nothing is sent, the work is done, and the
        // row says the server already had it.
        write_pair(base, minute_times("202403151005", 2));
        QWidget row;
        QProgressBar bar(&row);
        // A new uploader with nothing in memory, so what it knows about the accepted minute comes
        // from the journal.
        std::unique_ptr<KW_Transmitter> again(make(base, &bar, &row));
        again->set_log_key("/src.mp4");
        Ending second;
        QVERIFY(run_upload(*again, second));
        QCOMPARE(second.signals_seen, QStringList{"finished"});
        // Still the one upload from before: the second run posted nothing.
        QCOMPARE(m_server.upload_count(), 1);
        // The work files go as after a real upload, since there is nothing left in them to send.
        QVERIFY(!QFile::exists(base + ".kwvideo"));
        QCOMPARE(bar.format(), QStringLiteral("1_20240315_100500.kwvideo - Transfert terminé - déjà reçu par le serveur"));

        // The same minutes for another server are its own: all sent there.
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2));
        // Host and port are the same and the key alone differs. That is enough to make it another
        // destination with a list of its own, so both minutes are sent and the count goes from one
        // to three.
        std::unique_ptr<KW_Transmitter> elsewhere(make(base, nullptr, nullptr, "K3Y_B"));
        elsewhere->set_log_key("/src.mp4");
        Ending third;
        QVERIFY(run_upload(*elsewhere, third));
        QCOMPARE(third.signals_seen, QStringList{"finished"});
        QCOMPARE(m_server.upload_count(), 3);
    }

    void pictures_are_dated_from_their_names_data()
    {
        // The expected time has seventeen digits, down to the millisecond. Where the name gives
        // none, "000" is added.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("datetime");
        QTest::newRow("camera, day, time") << "cam_20240315_101112.jpg" << "JPG" << "20240315101112000";
        QTest::newRow("four parts with milliseconds") << "a_cam_20240315_101112345.png" << "PNG" << "20240315101112345";
        QTest::newRow("tif extension removed") << "cam_20240315_101112.tif" << "TIFF" << "20240315101112000";
        QTest::newRow("phone picture") << "IMG_20240315_101112.jpg" << "JPG" << "20240315101112000";
        QTest::newRow("alarm vignette") << "3_10_20240315_101112-thumb.jpg" << "JPG" << "20240315101112000";
        QTest::newRow("vignette without alarm number") << "3_20240315_101112-thumb.jpg" << "JPG" << "20240315101112000";
        // The name has an underscore but too few parts to hold a day and a time. The picture is
        // still sent, with an empty datetime, and the file's own time is not used in its place.
        QTest::newRow("a single underscore") << "one_20240315.jpg" << "JPG" << "";
        QTest::newRow("no underscore: file time") << "shot.png" << "PNG" << "20231102234112000";
    }

    void pictures_are_dated_from_their_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, format);
        QFETCH(QString, datetime);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = m_work + name;
        QVERIFY(image.save(path, qPrintable(format)));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // A date that none of the names contains, so a result of 2023 shows at once that the
        // file's time was used. It is set after the picture is saved, because saving would change
        // it.
        QVERIFY(f.setFileTime(QDateTime(QDate(2023, 11, 2), QTime(23, 41, 12)), QFileDevice::FileModificationTime));
        f.close();
        // Taken before the upload, which deletes the picture. The checker later compares the bytes
        // sent with these.
        const QByteArray jpeg = KW_RecordImport::picture_jpeg(path);
        KW_Transmitter up;
        up.set_destination("127.0.0.1", m_server.port(), "K3Y");
        // A picture is given as the third file, with both paths of the pair left empty.
        up.set_files(QString(), QString(), path);
        up.set_log_key(path);
        QWidget row;
        QProgressBar bar(&row);
        up.set_progress_widgets(&bar, &row);
        Ending end;
        QVERIFY(run_upload(up, end));
        QCOMPARE(end.signals_seen, QStringList{"finished"});
        QCOMPARE(end.file, path);
        const HttpRequest r = m_server.uploads().first();
        QCOMPARE(RecordImportServer::field(r, "datetime"), datetime.toLatin1());
        QTemporaryDir dir;
        QFile copy(dir.filePath("p.jpg"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(jpeg);
        copy.close();
        QCOMPARE(run_checker(r, {"--picture", copy.fileName()}), "ok frames=1 key=K3Y datetime=" + datetime);
        // The name is escaped because its dot would otherwise match any character. A picture's row
        // shows the duration and the speed in bits, without the size that a video's row has.
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(name)
                                    + " - Transfert terminé \\d\\d:\\d\\d:\\d\\d \\(\\d+\\.\\d\\d (bits|Kbits|Mbits)/sec\\)$")
                     .match(bar.format())
                     .hasMatch(),
                 qPrintable(bar.format()));
        QVERIFY(!QFile::exists(path)); // a work file, sent
    }

    void an_upload_killed_midway_resumes_without_sending_twice()
    {
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), "K3Y", "/src.mp4");
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 2) + minute_times("202403151006", 2)
                             + minute_times("202403151007", 2));
        KW_Transcode_log::json_add_video_file("/src.mp4", base + ".kwvideo", "127.0.0.1", m_server.port(), "K3Y", "");
        // The first minute is answered, the second never: the program is
        // killed while it waits.
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"), HttpReply::stalled()});
        // The arguments are the certificate to trust, the source and the pair. No server, port or
        // key is among them; those are in the journal entry made above.
        const QStringList args = {ostrel::test::TestCertificates::instance().ca().certPath, "/src.mp4", base};
        // The uploader runs in a program of its own here, so that killing it loses everything it
        // held in memory.
        const QString helper = ostrel::test::binaryPath("bin/transmit_once");
        QProcess first;
        first.start(helper, args);
        // Minutes go one at a time, so a second upload at the server means that the answer to the
        // first has already been dealt with.
        QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() == 2; }, ostrel::test::scaled(30000)),
                 first.readAllStandardError().right(3000).constData());
        // The process gets no chance to tidy up or save. The first minute must therefore have been
        // written to the journal when its answer came.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted("/src.mp4", here("/src.mp4"), "202403151005"));

        QProcess second;
        second.start(helper, args);
        QVERIFY(second.waitForFinished(30000));
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0,
                 second.readAllStandardError().right(6000).constData());
        QStringList sent;
        for (const HttpRequest &r : m_server.uploads())
            sent << QString::fromLatin1(RecordImportServer::field(r, "datetime"));
        // 10:06 appears twice because its first post was never answered, so nothing says that the
        // server kept it. 10:05 was on record and is not repeated.
        QCOMPARE(sent, QStringList({"20240315100500", "20240315100600", "20240315100600", "20240315100700"}));
        QVERIFY(!QFile::exists(base + ".kwvideo"));
    }
};

// Makes the class known to the test runner. The moc file included after it is needed because a
// class with Q_OBJECT is defined in this source file and not in a header, and it has to come after
// the class.
OSTREL_TEST(TestTransmitter)
#include "tst_transmitter.moc"
