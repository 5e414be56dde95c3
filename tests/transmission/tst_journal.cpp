#include "transmission/KW_Transcode_log.h"

#include "tests/downloads/FileSizeLimit.h"
#include "tests/support/TempHome.h"
#include "LocalZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

namespace {

QByteArray journal_bytes()
{
    // What the writer still has to write is written first.
    KW_Transcode_log::flush(10000);
    QFile file(KW_Transcode_log::journal_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A rewrite renames a new file over the journal: a new inode.
ino_t inode_of(const QString &path)
{
    KW_Transcode_log::flush(10000);
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestTransmissionJournal : public QObject
{
    Q_OBJECT

    std::unique_ptr<ostrel::test::TempHome> m_home;

private slots:
    void init()
    {
        m_home = std::make_unique<ostrel::test::TempHome>();
        QVERIFY(QDir().mkpath(m_home->dataFolder() + "/KWTRANSMISSION_FILES"));
    }

    void cleanup() { m_home.reset(); }

    void a_new_entry_is_written_sorted_indented_and_private()
    {
        KW_Transcode_log::json_add_video_file("/v/clip.mp4", QString(), "10.0.0.5", "443", "K3Y", "2024-03-15 10:05:37");
        const QByteArray bytes = journal_bytes();
        const QStringList members = {"datetime",         "destinations", "is_transcoding",
                                     "port",             "server",       "transmission_key",
                                     "transmission_waiting_list"};
        int at = 0;
        for (const QString &member : members) {
            const int found = bytes.indexOf(("\n        \"" + member + "\"").toUtf8());
            QVERIFY2(found > at, qPrintable(member));
            at = found;
        }
        const QJsonObject entry = KW_Transcode_log::jsonObject().object().value("/v/clip.mp4").toObject();
        QCOMPARE(entry.value("is_transcoding").toInt(), 1);
        QCOMPARE(entry.value("transmission_waiting_list").toArray().size(), 0);
        QVERIFY(entry.value("transmission_waiting_list").isArray());
        QCOMPARE(QFile::permissions(KW_Transcode_log::journal_path()),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Written by rename: nothing else is left in the folder.
        QCOMPARE(QDir(m_home->dataFolder() + "/KWTRANSMISSION_FILES").entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void waiting_files_come_and_go()
    {
        const QString source = "/v/clip.mp4";
        KW_Transcode_log::json_add_video_file(source, QString(), "h", "443", "K", QString());
        KW_Transcode_log::json_add_video_file(source, "/w/1_20240315_100500", QString(), QString(), QString(), QString());
        KW_Transcode_log::json_add_video_file(source, "/w/1_20240315_100500", QString(), QString(), QString(), QString());
        KW_Transcode_log::json_add_video_file(source, "/w/1_20240315_100600", QString(), QString(), QString(), QString());
        QCOMPARE(KW_Transcode_log::json_waiting_list(source),
                 QStringList({"/w/1_20240315_100500", "/w/1_20240315_100600"}));
        QVERIFY(KW_Transcode_log::json_is_transcoding(source));
        // Empty arguments keep what was there.
        QCOMPARE(KW_Transcode_log::json_transmission_params(source).value("server"), QStringLiteral("h"));
        QCOMPARE(KW_Transcode_log::json_transmission_params(source).value("datetime"), QString());
        QVERIFY(KW_Transcode_log::json_transmission_params(source).contains("datetime"));
        QVERIFY(KW_Transcode_log::json_transmission_params("/unknown").isEmpty());

        KW_Transcode_log::json_remove_video_file(source, "/w/1_20240315_100500");
        KW_Transcode_log::json_remove_video_file(source, "/w/1_20240315_100600");
        // Still transcoding: the entry stays with an empty list.
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({source}));
        KW_Transcode_log::json_set_video_transcoding(source, 0);
        QVERIFY(!KW_Transcode_log::json_is_transcoding(source));
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({source}));
        KW_Transcode_log::json_remove_video_file(source, "/w/none");
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QCOMPARE(KW_Transcode_log::jsonObject().object(), QJsonObject());
    }

    void picture_sources_go_whole_and_from_all()
    {
        KW_Transcode_log::json_add_video_file("/p/IMG_0001.JPG", "/p/IMG_0001.JPG", "h", "1", "K", QString());
        KW_Transcode_log::json_add_video_file("/v/a.mp4", "/w/F", "h", "1", "K", QString());
        KW_Transcode_log::json_add_video_file("/v/b.mp4", "/w/F", "h", "1", "K", QString());
        KW_Transcode_log::json_add_video_file("/v/b.mp4", "/w/G", QString(), QString(), QString(), QString());
        KW_Transcode_log::json_remove_video_file_from_all("/w/F");
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({"/v/a.mp4", "/v/b.mp4"}));
        QVERIFY(KW_Transcode_log::json_waiting_list("/v/a.mp4").isEmpty());
        QCOMPARE(KW_Transcode_log::json_waiting_list("/v/b.mp4"), QStringList({"/w/G"}));
        // Only the source's own extension makes a picture: a video in a
        // folder named like one keeps its entry while minutes remain.
        KW_Transcode_log::json_add_video_file("/m/Export.jpg/clip.mp4", "/w/1", "h", "1", "K", QString());
        KW_Transcode_log::json_add_video_file("/m/Export.jpg/clip.mp4", "/w/2", "h", "1", "K", QString());
        KW_Transcode_log::json_remove_video_file("/m/Export.jpg/clip.mp4", "/w/1");
        QCOMPARE(KW_Transcode_log::json_waiting_list("/m/Export.jpg/clip.mp4"), QStringList({"/w/2"}));
        QVERIFY(KW_Transcode_log::json_is_transcoding("/m/Export.jpg/clip.mp4"));
    }

    void unknown_sources_leave_the_file_alone()
    {
        KW_Transcode_log::json_add_video_file("/v/a.mp4", QString(), "h", "1", "K", QString());
        const QByteArray before = journal_bytes();
        const ino_t inode = inode_of(KW_Transcode_log::journal_path());
        KW_Transcode_log::json_set_video_transcoding("/v/other.mp4", 0);
        KW_Transcode_log::json_remove_video_file("/v/other.mp4", "x");
        QCOMPARE(journal_bytes(), before);
        QCOMPARE(inode_of(KW_Transcode_log::journal_path()), inode); // not rewritten
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({"/v/a.mp4"}));
    }

    void unreadable_journals_read_as_empty()
    {
        QVERIFY(KW_Transcode_log::json_keys().isEmpty()); // missing
        QFile file(KW_Transcode_log::journal_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"cut\": {\"is_tr");
        file.close();
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(!KW_Transcode_log::json_is_transcoding("cut"));
        KW_Transcode_log::json_add_video_file("/v/a.mp4", QString(), "h", "1", "K", QString());
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({"/v/a.mp4"}));
    }

    // The process holds the journal and looks at the file again only when
    // the kernel says it changed: a change by another hand (another
    // program, a hand edit, a copy put back) is read, whatever its form.
    void a_journal_changed_by_another_hand_is_read_again_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("written in place") << "in place";
        // As a coarse clock (a kernel or file system whose times move by
        // the tick) leaves a write in place right after this process's
        // rewrite: its inode, size and time all unchanged.
        QTest::newRow("written in place within the same tick") << "same tick";
        QTest::newRow("renamed over it") << "renamed";
        QTest::newRow("removed") << "removed";
        QTest::newRow("its folder removed and made again") << "folder";
        // The profile's folder moved aside whole and another put in its
        // place (a copy put back): nothing happens in the folder watched.
        QTest::newRow("the profile's folder moved aside and another put back") << "profile";
    }
    void a_journal_changed_by_another_hand_is_read_again()
    {
        QFETCH(QString, how);
        const QString path = KW_Transcode_log::journal_path();
        const QString folder = QFileInfo(path).absolutePath();
        KW_Transcode_log::json_add_video_file("/v/mine.mp4", QString(), "h", "1", "K", QString());
        QVERIFY(KW_Transcode_log::flush(10000));
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({"/v/mine.mp4"}));
        // Of the same size as what it replaces, within the same instant: the
        // file's size and time alone would not tell.
        QByteArray bytes = journal_bytes();
        bytes.replace("/v/mine.mp4", "/v/them.mp4");
        const auto write_to = [&](const QString &to) {
            QFile file(to);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QStringList expected{"/v/them.mp4"};
        if (how == "in place") {
            QVERIFY(write_to(path));
        } else if (how == "same tick") {
            struct stat before = {};
            QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
            QVERIFY(write_to(path));
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
        } else if (how == "renamed") {
            QVERIFY(write_to(path + ".theirs"));
            QVERIFY(::rename(QFile::encodeName(path + ".theirs").constData(), QFile::encodeName(path).constData()) == 0);
        } else if (how == "removed") {
            QVERIFY(QFile::remove(path));
            expected.clear();
        } else if (how == "profile") {
            const QString profile = m_home->dataFolder();
            QVERIFY(::rename(QFile::encodeName(profile).constData(), QFile::encodeName(profile + ".aside").constData())
                    == 0);
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(write_to(path));
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(write_to(path));
        }
        QCOMPARE(KW_Transcode_log::json_keys(), expected);
        // And this process's next change goes over what it read.
        KW_Transcode_log::json_add_video_file("/v/next.mp4", QString(), "h", "1", "K", QString());
        expected << "/v/next.mp4";
        expected.sort();
        QVERIFY(KW_Transcode_log::flush(10000));
        QCOMPARE(KW_Transcode_log::json_keys(), expected);
        QCOMPARE(QJsonDocument::fromJson(journal_bytes()).object().keys(), expected);
    }

    // A Send holds the journal's rewrites until its rows are all down; what
    // someone waits for meanwhile (an uploader's accepted minute, the next
    // file after a sent one) is written at once all the same, not after the
    // Send, nor taken as not written at the wait's bound.
    void a_change_waited_for_goes_through_a_sends_hold_data()
    {
        QTest::addColumn<bool>("from_thread");
        QTest::newRow("an uploader's accepted minute") << true;
        QTest::newRow("what waits for the record") << false;
    }
    void a_change_waited_for_goes_through_a_sends_hold()
    {
        QFETCH(bool, from_thread);
        const QString source = "/v/a.mp4";
        KW_Transcode_log::json_add_video_file(source, QString(), "h", "1", "K", QString());
        QVERIFY(KW_Transcode_log::flush(10000));
        KW_Transcode_log::hold_writes();
        KW_Transcode_log::json_add_video_file("/v/held.mp4", QString(), "h", "1", "K", QString());
        bool recorded = false;
        if (from_thread) {
            std::thread uploader([&] {
                recorded = KW_Transcode_log::json_add_accepted_minute(source, "D", "202403151000+0100");
            });
            uploader.join();
        } else {
            KW_Transcode_log::json_add_accepted_minute(source, "D", "202403151000+0100");
            QObject context;
            bool told = false;
            KW_Transcode_log::when_written(&context, [&](bool written) {
                told = true;
                recorded = written;
            });
            QVERIFY(ostrel::test::waitUntil([&] { return told; }, ostrel::test::scaled(5000)));
        }
        // Read from the file itself, the Send's hold still on.
        QFile file(KW_Transcode_log::journal_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray on_disk = file.readAll();
        KW_Transcode_log::release_writes();
        QVERIFY(recorded);
        QVERIFY(on_disk.contains("202403151000+0100"));
        QVERIFY(KW_Transcode_log::flush(10000));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, "D", "202403151000+0100"));
    }

    void text_log_lines()
    {
        const QString folder = m_home->dataFolder() + "/KWTRANSMISSION_FILES/abc/";
        KW_Transcode_log::write_log(folder, "lost: no folder");
        QVERIFY(!QFile::exists(folder + "kwlogfile.log"));
        QVERIFY(QDir().mkpath(folder));
        KW_Transcode_log::write_log(folder, "End of file reached :: /home/u/clip.mp4 in 00:02:31");
        KW_Transcode_log::write_log(folder, "two\nlines");
        QFile file(folder + "kwlogfile.log");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString all = QString::fromUtf8(file.readAll());
        const QRegularExpression shape(
            "^\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] End of file reached :: /home/u/clip.mp4 in 00:02:31 \r\n\n"
            "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] two\nlines \r\n\n$");
        QVERIFY2(shape.match(all).hasMatch(), qPrintable(all));
    }

    void accepted_minutes_belong_to_their_destination()
    {
        const QString source = "/v/clip.mp4";
        const QString a = KW_Transcode_log::work_folder_name("127.0.0.5", "443", "K3Y", source);
        const QString b = KW_Transcode_log::work_folder_name("127.0.0.6", "443", "K3Y", source);
        // No entry, nothing recorded: the call never creates one.
        KW_Transcode_log::json_add_accepted_minute(source, a, "202403151005");
        QVERIFY(!KW_Transcode_log::jsonObject().object().contains(source));

        KW_Transcode_log::json_add_video_file(source, "/w/a.kwvideo", "127.0.0.5", "443", "K3Y", "");
        QVERIFY(KW_Transcode_log::json_add_accepted_minute(source, a, "202403151005"));
        QVERIFY(KW_Transcode_log::json_add_accepted_minute(source, a, "202403151005"));
        // A record that cannot be written (a full disk) is said, not lost in
        // silence: to an uploader's thread, which waits for the disk, by its
        // answer; the GUI thread, which never does, is told by the signal.
        QVERIFY(KW_Transcode_log::flush(10000)); // what came before is on disk
        {
            ostrel::test::FileSizeLimit limited(64);
            QVERIFY(limited.isSet());
            // Heard from before the uploader's change (its rewrite's signal
            // may come before its answer is read) and on this thread, as the
            // page hears it: the writer emits on its own thread, and a spy
            // recording there raced this thread's reading of it.
            QObject page_side;
            QList<QStringList> told;
            connect(KW_Transcode_log::notifier(), &KW_Transcode_log::journal_not_written, &page_side,
                    [&told](const QStringList &sources) { told.append(sources); }, Qt::QueuedConnection);
            bool recorded = true;
            std::thread uploader([&] { recorded = KW_Transcode_log::json_add_accepted_minute(source, a, "202403151009"); });
            uploader.join();
            QVERIFY(!recorded);
            QVERIFY(KW_Transcode_log::json_add_accepted_minute(source, a, "202403151009"));
            QVERIFY(ostrel::test::waitUntil([&] { return !told.isEmpty(); }, 10000));
            QCOMPARE(told.first(), QStringList{source});
            // The signal heard may be the uploader's rewrite's, told after its
            // answer: this thread's change is known failed only once its own
            // rewrite ended, before room comes back.
            QVERIFY(!KW_Transcode_log::flush(10000));
        }
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, a, "202403151009"));
        QCOMPARE(KW_Transcode_log::jsonObject()
                     .object()
                     .value(source)
                     .toObject()
                     .value("accepted_by_destination")
                     .toObject()
                     .value(a)
                     .toArray(),
                 QJsonArray({"202403151005"}));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202403151005"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, a, "202403151006"));
        // A minute with its offset: each pass of an hour the clock shows
        // twice is its own; a bare minute (as earlier versions kept) covers
        // both.
        KW_Transcode_log::json_add_accepted_minute(source, a, "202410270200+0200");
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202410270200+0200"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, a, "202410270200+0100"));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202403151005+0100"));

        // A second server for the same source: what the first accepted says
        // nothing of it, before or after the entry names it, and what it
        // accepts says nothing of the first.
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, b, "202403151005"));
        KW_Transcode_log::json_add_video_file(source, QString(), "127.0.0.6", "443", "K3Y", "");
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, b, "202403151005"));
        KW_Transcode_log::json_add_accepted_minute(source, b, "202403151006");
        // The first server's late answers still count for it alone.
        KW_Transcode_log::json_add_accepted_minute(source, a, "202403151007");
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202403151005"));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202403151007"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, a, "202403151006"));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, b, "202403151006"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, b, "202403151005"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, b, "202403151007"));
    }

    void a_file_goes_to_the_server_it_was_made_for()
    {
        const QString source = "/v/clip.mp4";
        const QString root = KW_Transcode_log::transmission_folder();
        const QString a = root + KW_Transcode_log::work_folder_name("127.0.0.5", "443", "K3Y", source) + "/1_a.kwvideo";
        const QString b = root + KW_Transcode_log::work_folder_name("127.0.0.6", "8443", "K3Y_B", source) + "/1_b.kwvideo";
        KW_Transcode_log::json_add_video_file(source, a, "127.0.0.5", "443", "K3Y", "");
        KW_Transcode_log::json_add_video_file(source, b, "127.0.0.6", "8443", "K3Y_B", "");
        const QHash<QString, QString> first = KW_Transcode_log::json_destination(source, a);
        QCOMPARE(first.value("server"), QStringLiteral("127.0.0.5"));
        QCOMPARE(first.value("port"), QStringLiteral("443"));
        QCOMPARE(first.value("transmission_key"), QStringLiteral("K3Y"));
        const QHash<QString, QString> second = KW_Transcode_log::json_destination(source, b);
        QCOMPARE(second.value("server"), QStringLiteral("127.0.0.6"));
        QCOMPARE(second.value("port"), QStringLiteral("8443"));
        QCOMPARE(second.value("transmission_key"), QStringLiteral("K3Y_B"));
        // A file outside every destination's folder goes where the entry
        // says last.
        QCOMPARE(KW_Transcode_log::json_destination(source, "/home/u/own.kwvideo").value("server"),
                 QStringLiteral("127.0.0.6"));
    }

    void accepted_minutes_of_earlier_versions_stay_with_their_destination()
    {
        // The single list earlier versions kept belongs to the destination
        // the entry names, and stays with it when another one follows.
        const QString source = "/v/old.mp4";
        const QString a = KW_Transcode_log::work_folder_name("127.0.0.5", "443", "K3Y", source);
        const QString b = KW_Transcode_log::work_folder_name("127.0.0.6", "443", "K3Y", source);
        QJsonObject entry{{"is_transcoding", 0},
                          {"server", "127.0.0.5"},
                          {"port", "443"},
                          {"transmission_key", "K3Y"},
                          {"transmission_waiting_list", QJsonArray{"/w/a.kwvideo"}},
                          {"accepted_minutes", QJsonArray{"202403151005"}}};
        KW_Transcode_log::json_save(QJsonDocument(QJsonObject{{source, entry}}));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202403151005"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, b, "202403151005"));
        KW_Transcode_log::json_add_video_file(source, "/w/b.kwvideo", "127.0.0.6", "443", "K3Y", "");
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(source, a, "202403151005"));
        QVERIFY(!KW_Transcode_log::json_is_minute_accepted(source, b, "202403151005"));
    }

    void a_start_is_kept_as_an_instant_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("utc_ms"); // the instant given, or -1 for none
        QTest::addColumn<QString>("text");  // a text as the journal holds it, read back
        QTest::addColumn<qint64>("read_ms");
        const qint64 second_pass = QDateTime({2024, 10, 27}, {1, 58, 30}, Qt::UTC).toMSecsSinceEpoch();
        const qint64 first_pass = QDateTime({2024, 10, 27}, {0, 58, 30}, Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("second pass of the autumn hour")
            << "Europe/Paris" << second_pass << "" << second_pass;
        QTest::newRow("first pass of the autumn hour") << "Europe/Paris" << first_pass << "" << first_pass;
        QTest::newRow("an offset read in another zone")
            << "America/New_York" << qint64(-1) << "2024-10-27T02:58:30.000+01:00" << second_pass;
        QTest::newRow("text of earlier versions, local")
            << "Europe/Paris" << qint64(-1) << "2024-03-15 10:05:37"
            << QDateTime({2024, 3, 15}, {9, 5, 37}, Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("nothing") << "Europe/Paris" << qint64(-1) << "" << qint64(-1);
        QTest::newRow("no date") << "Europe/Paris" << qint64(-1) << "tomorrow" << qint64(-1);
    }

    void a_start_is_kept_as_an_instant()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, utc_ms);
        QFETCH(QString, text);
        QFETCH(qint64, read_ms);
        LocalZone local(zone.toLatin1().constData());
        QString kept = text;
        if (utc_ms >= 0) {
            kept = KW_Transcode_log::start_text(QDateTime::fromMSecsSinceEpoch(utc_ms).toLocalTime());
            QVERIFY2(kept.contains('+') || kept.endsWith('Z'), qPrintable(kept));
        }
        const QDateTime back = KW_Transcode_log::read_start(kept);
        QCOMPARE(back.isValid() ? back.toMSecsSinceEpoch() : qint64(-1), read_ms);
    }

    void work_folders_are_named_by_a_digest()
    {
        const QString name = KW_Transcode_log::work_folder_name("127.0.0.5", "443", "SECRETKEY", "/v/clip.mp4");
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(name).hasMatch());
        QCOMPARE(KW_Transcode_log::work_folder_name("127.0.0.5", "443", "SECRETKEY", "/v/clip.mp4"), name);
        // Every part of the destination, and the source, tells folders apart.
        QVERIFY(KW_Transcode_log::work_folder_name("127.0.0.5", "443", "SECRETKEY", "/v/other.mp4") != name);
        QVERIFY(KW_Transcode_log::work_folder_name("127.0.0.5", "443", "SECRETKEZ", "/v/clip.mp4") != name);
        QVERIFY(KW_Transcode_log::work_folder_name("127.0.0.54", "43", "SECRETKEY", "/v/clip.mp4") != name);
    }
};

OSTREL_TEST(TestTransmissionJournal)
#include "tst_journal.moc"
