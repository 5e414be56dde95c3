#include "app/Digest.h"
#include "export/RawExport.h"
#include "export/ff_export.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ostrel::test::MediaFixtures;
using ostrel::test::RecordingFixture;
using ostrel::test::RecordingRecipe;

// Exports started together from the player, as an operator does: an hour
// of one camera and a minute of it and of another, re-encoded and copied
// raw, from the window's own lists of the day, while its player seeks.
class TestExportsTogether : public QObject
{
    Q_OBJECT
    // The download journal the exports keep is this test's, never the user's.
    ostrel::test::TempHome m_home;
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingFixture> m_hour, m_other;

    static constexpr int kHourMinutes = 60;

    // The window's list of a camera's day: read from its folders as the
    // player reads them, through `view`, a link to the recording's tree.
    static QFileInfoList day_list(const QString &view_tree, const QStringList &videos, const QString &root)
    {
        QFileInfoList list;
        for (const QString &video : videos) {
            const QString hour = view_tree + QFileInfo(video).path().mid(root.size());
            for (const QFileInfo &f : QDir(hour).entryInfoList({QFileInfo(video).fileName()}, QDir::Files))
                list << f;
        }
        return list;
    }

private slots:
    void initTestCase()
    {
        m_hour = std::make_unique<RecordingFixture>(m_dir.path() + "/one");
        m_other = std::make_unique<RecordingFixture>(m_dir.path() + "/two");
        QVERIFY(QDir().mkpath(m_dir.path() + "/one") && QDir().mkpath(m_dir.path() + "/two"));
        RecordingRecipe hour;
        hour.minutes = kHourMinutes;
        QVERIFY2(m_hour->build(hour), qPrintable(m_hour->error()));
        RecordingRecipe other;
        other.camera = 2;
        QVERIFY2(m_other->build(other), qPrintable(m_other->error()));
    }

    // Four exports at once (two cameras; re-encoded and raw; one an hour
    // long) from lists that share their file entries, as the window's
    // subsets of its day do, while a player seeks in the same day: each is
    // whole, and none of them wrote into the entries the window still holds
    // (QFileInfo copies share a cache filled with no lock: two exports
    // filling it together aborted the program).
    void four_exports_at_once_while_a_player_seeks_each_whole()
    {
        // The window reads its recordings through a link it may see moved:
        // what its own entries say of their files must come from its own
        // asking, never from a cache an export filled on its thread.
        const QString view = m_dir.path() + "/view";
        QVERIFY(QDir().mkpath(view));
        const QString link = view + "/" + RecordingFixture::treeName();
        QVERIFY(QFile::link(m_hour->root(), link));
        const QString other_link = m_dir.path() + "/view_two/" + RecordingFixture::treeName();
        QVERIFY(QDir().mkpath(m_dir.path() + "/view_two"));
        QVERIFY(QFile::link(m_other->root(), other_link));

        const QFileInfoList day = day_list(link, m_hour->videoFiles(), m_hour->root());
        const QFileInfoList other_day = day_list(other_link, m_other->videoFiles(), m_other->root());
        QCOMPARE(day.size(), kHourMinutes);
        QCOMPARE(other_day.size(), 2);
        // The minute 12:01 of camera 1, the same entries as the hour's.
        const QFileInfoList minute = day.mid(1, 1);

        const QString out = m_dir.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        struct Encoded
        {
            QFileInfoList files;
            QString start, end, codec, file;
            int pictures;
        };
        const QList<Encoded> encoded{
            {day, "120000", "130000", "libx264", "hour.mp4", kHourMinutes * 60 * 5},
            {minute, "120100", "120200", "mjpeg", "minute.avi", 60 * 5},
            {other_day, "120000", "120200", "libx264", "other.mp4", 2 * 60 * 5},
        };
        std::vector<std::unique_ptr<ff_export>> exports;
        std::vector<std::unique_ptr<QSignalSpy>> errors;
        for (const Encoded &e : encoded) {
            auto exporter = std::make_unique<ff_export>();
            exporter->set_files(e.files);
            exporter->set_start_time(e.start);
            exporter->set_end_time(e.end);
            exporter->set_stream_id("1");
            exporter->set_encode_parameters(out + "/" + e.file, e.codec, 2048, -1, -1, false, "normal");
            errors.push_back(std::make_unique<QSignalSpy>(exporter.get(), &ff_export::error));
            exports.push_back(std::move(exporter));
        }
        RawExport raw;
        raw.set_destination(QFileInfo(out + "/raw/x_RAW.ostrel"));
        raw.set_files(minute);
        QSignalSpy raw_errors(&raw, &RawExport::error);
        QSignalSpy raw_ending(&raw, &RawExport::endingsignal);

        // The player of the same day, on this (the GUI) thread, with a list
        // of its own.
        KWStreamReadAndControl player;
        const QString first_index = QString(day.first().filePath()).replace(".kwvideo", ".kwseek");
        QVERIFY(player.init_displayer_for_stream(QFileInfo(first_index), "1",
                                                 day_list(link, m_hour->videoFiles(), m_hour->root())));

        for (auto &e : exports)
            e->start();
        raw.start();
        const auto running = [&] {
            if (raw.isRunning())
                return true;
            for (auto &e : exports)
                if (e->isRunning())
                    return true;
            return false;
        };
        QElapsedTimer clock;
        clock.start();
        int seeks = 0;
        while (running() && clock.elapsed() < ostrel::test::scaled(240000)) {
            const qsizetype n = player.frames().size();
            if (n > 0)
                player.set_index(int((seeks * 37) % n));
            player.read_and_display_next_frame(false);
            ++seeks;
            QCoreApplication::processEvents();
        }
        QVERIFY2(!running(), "the exports did not end");
        QVERIFY(seeks > 0);
        QCoreApplication::processEvents();

        for (qsizetype i = 0; i < encoded.size(); ++i) {
            const Encoded &e = encoded.at(i);
            QVERIFY2(errors.at(i)->isEmpty(), qPrintable(e.file));
            QCOMPARE(exports.at(i)->outcome(), ff_export::Outcome::Whole);
            QCOMPARE(MediaFixtures::countFrames(out + "/" + e.file), e.pictures);
        }
        QCOMPARE(raw_errors.count(), 0);
        QCOMPARE(raw_ending.count(), 1);
        QStringList copied;
        QDirIterator it(out + "/raw", {"*.kwvideo", "*.kwseek"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            copied << path;
            const QString source = m_hour->dayFolder(QDate(2024, 5, 1)) + "/120000/" + QFileInfo(path).fileName();
            QCOMPARE(Digest::hexFile(path), Digest::hexFile(source));
        }
        QCOMPARE(copied.size(), 2);

        // The link moved to another tree of the same names: the window's
        // entries, asked now, find them there.
        const QString moved = m_dir.path() + "/moved";
        for (const QFileInfoList *list : {&day, &other_day}) {
            for (const QFileInfo &f : *list) {
                const QString relative = f.filePath().mid(f.filePath().indexOf("/2024-05-01/"));
                QVERIFY(QDir().mkpath(QFileInfo(moved + relative).path()));
                QFile touch(moved + relative);
                QVERIFY(touch.open(QIODevice::WriteOnly));
            }
        }
        QVERIFY(QFile::remove(link) && QFile::link(moved, link));
        QVERIFY(QFile::remove(other_link) && QFile::link(moved, other_link));
        const QString moved_root = QFileInfo(moved).canonicalFilePath();
        int stale = 0;
        for (const QFileInfoList *list : {&day, &other_day})
            for (const QFileInfo &f : *list)
                stale += f.canonicalFilePath().startsWith(moved_root + "/") ? 0 : 1;
        QCOMPARE(stale, 0);
    }
};

OSTREL_TEST(TestExportsTogether)
#include "tst_exports_together.moc"
