#include "app/Digest.h"
#include "downloads/InterruptedWork.h"
#include "downloads/KWDownload_log.h"
#include "export/RawExport.h"
#include "export/ff_export.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ostrel::test::LogCapture;
using ostrel::test::MediaFixtures;
using ostrel::test::RecordingFixture;
using ostrel::test::RecordingRecipe;

namespace {

// Two minutes of camera 1 at 5 fps (a key picture every 10), built once.
RecordingFixture *recording(QString *error)
{
    static QTemporaryDir dir;
    static std::unique_ptr<RecordingFixture> fx;
    static bool ok = false;
    if (!fx) {
        fx = std::make_unique<RecordingFixture>(dir.path());
        RecordingRecipe recipe;
        ok = fx->build(recipe);
        if (ok) {
            // The camera information files of the recording.
            for (const QString &rel : {QStringLiteral("/index.kwnfo"), QStringLiteral("/2024-05-01/1.kwnfo")}) {
                QFile f(fx->root() + rel);
                f.open(QIODevice::WriteOnly);
                f.write("camera information");
            }
        }
    }
    if (!ok && error)
        *error = fx->error();
    return ok ? fx.get() : nullptr;
}

QFileInfoList infos(const QStringList &paths)
{
    QFileInfoList out;
    for (const QString &p : paths)
        out << QFileInfo(p);
    return out;
}

// Relative path -> digest of every file under a folder.
QMap<QString, QString> tree_digests(const QString &root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(root.size()), Digest::hexFile(path));
    }
    return out;
}

} // namespace

// The hidden working files beside `out` (".<name>*.part"), by path.
QStringList working_files(const QString &out)
{
    const QFileInfo info(out);
    QStringList paths;
    for (const QString &name : QDir(info.path()).entryList({QStringLiteral(".") + info.fileName() + QStringLiteral("*.part")},
                                                          QDir::Files | QDir::Hidden))
        paths.append(info.path() + QLatin1Char('/') + name);
    return paths;
}

class TestReencodingExport : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    RecordingFixture *m_fx = nullptr;

private slots:
    void initTestCase()
    {
        QString error;
        m_fx = recording(&error);
        QVERIFY2(m_fx, qPrintable(error));
    }

    void exports_the_range_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("probed");
        QTest::newRow("H264 in upper case") << "H264" << "range.mp4" << "h264";
        QTest::newRow("h265") << "h265" << "range_hevc.mp4" << "hevc";
        QTest::newRow("mjpeg") << "mjpeg" << "range.avi" << "mjpeg";
    }

    void exports_the_range()
    {
        QFETCH(QString, codec);
        QFETCH(QString, file);
        QFETCH(QString, probed);
        const QString out = m_dir.filePath(file);
        ff_export exporter;
        exporter.set_files(infos(m_fx->videoFiles()));
        exporter.set_start_time("120000");
        exporter.set_end_time("120100");
        exporter.set_camera_names({{1, QStringLiteral("Entrée")}});
        exporter.set_stream_id("1");
        QCOMPARE(exporter.set_encode_parameters(out, codec, 2048, -1, -1, true, "small"), 1);
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        QSignalSpy progress(&exporter, &ff_export::valueChanged);
        QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(ending.wait(120000));
        QVERIFY(exporter.wait(10000));
        QCOMPARE(ending.count(), 1);
        QCOMPARE(errors.count(), 0);

        // The first minute: 300 pictures, all after the first key picture.
        const auto info = MediaFixtures::probe(out, true);
        QCOMPARE(info.codec, probed);
        QCOMPARE(info.width, 160);
        QCOMPARE(info.height, 120);
        QCOMPARE(info.frames, 300);
        QCOMPARE(times.count(), 300);
        QCOMPARE(times.first().at(0).toString(), QStringLiteral("20240501120000000"));
        QCOMPARE(times.first().at(1).toString(), QStringLiteral("120100"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toInt(), 100);
        int previous = 0;
        for (const auto &p : progress) {
            QVERIFY(p.first().toInt() >= previous);
            previous = p.first().toInt();
        }
    }

    // A stopped export is not the export: nothing stands under the chosen
    // name, nor under the hidden name it was written as.
    void stop_leaves_nothing_under_the_chosen_name()
    {
        const QString out = m_dir.filePath("stopped.mp4");
        ff_export exporter;
        exporter.set_files(infos(m_fx->videoFiles()));
        exporter.set_start_time("120000");
        exporter.set_end_time("120200");
        exporter.set_stream_id("1");
        exporter.set_encode_parameters(out, "libx264", 2048, -1, -1, false, "large");
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(ostrel::test::waitUntil([&] { return times.count() >= 20; }, 60000));
        // Written meanwhile under its working name only.
        QVERIFY(!QFile::exists(out));
        QCOMPARE(working_files(out).size(), 1);
        exporter.set_stop();
        QVERIFY(ending.wait(30000) || ending.count() == 1);
        QVERIFY(exporter.wait(30000));
        QVERIFY(times.count() < 600);
        QVERIFY(!QFile::exists(out));
        QVERIFY(working_files(out).isEmpty());
    }

    void encoder_that_does_not_open_ends_the_thread()
    {
        ff_export exporter;
        exporter.set_files(infos(m_fx->videoFiles()));
        exporter.set_start_time("120000");
        exporter.set_end_time("120200");
        exporter.set_stream_id("1");
        exporter.set_encode_parameters(m_dir.filePath("no/such/folder/x.mp4"), "libx264", 2048, -1, -1, false, "");
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        exporter.start();
        // The reader is stopped and waited for before the thread ends.
        QVERIFY(exporter.wait(60000));
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -5);
        QCOMPARE(ending.count(), 0);
    }

    void destroying_a_running_export_stops_it()
    {
        auto exporter = std::make_unique<ff_export>();
        exporter->set_files(infos(m_fx->videoFiles()));
        exporter->set_start_time("120000");
        exporter->set_end_time("120200");
        exporter->set_stream_id("1");
        exporter->set_encode_parameters(m_dir.filePath("destroyed.mp4"), "libx264", 2048, -1, -1, true, "normal");
        QSignalSpy times(exporter.get(), &ff_export::frame_downloaded_encoded);
        exporter->start();
        QVERIFY(ostrel::test::waitUntil([&] { return times.count() >= 5; }, 60000));
        exporter.reset(); // must neither hang nor crash
    }
};

class TestRawExport : public QObject
{
    Q_OBJECT
    // The download journal an export keeps is this test's, never the user's.
    ostrel::test::TempHome m_home;
    QTemporaryDir m_dir;
    RecordingFixture *m_fx = nullptr;

    struct Run
    {
        QList<int> progress;
        int errors = 0;
        QStringList failed;
    };

    Run run(const QString &destination, const QFileInfoList &files)
    {
        RawExport exporter;
        exporter.set_destination(QFileInfo(destination));
        exporter.set_files(files);
        QSignalSpy progress(&exporter, &RawExport::valueChanged);
        QSignalSpy errors(&exporter, &RawExport::error);
        QSignalSpy ending(&exporter, &RawExport::endingsignal);
        exporter.start();
        exporter.wait(60000);
        QCoreApplication::processEvents();
        Run r;
        for (const auto &p : progress)
            r.progress << p.first().toInt();
        r.errors = int(errors.count());
        r.failed = exporter.failed_copies();
        if (ending.count() != 1)
            r.errors = -1000;
        return r;
    }

private slots:
    void initTestCase()
    {
        QString error;
        m_fx = recording(&error);
        QVERIFY2(m_fx, qPrintable(error));
    }

    void copies_the_recording_tree_beside_the_output()
    {
        const QString out = m_dir.filePath("first");
        const Run r = run(out + "/Entree_2024-05-01_120000_RAW.ostrel", infos(m_fx->videoFiles()));
        QCOMPARE(r.progress, QList<int>({25, 50, 75, 100}));
        QCOMPARE(r.errors, 0);
        // The copy holds the same files with the same bytes.
        const auto source = tree_digests(m_fx->root());
        const auto copy = tree_digests(out + "/" + RecordingFixture::treeName());
        QVERIFY(copy.contains("/index.kwnfo"));
        QVERIFY(copy.contains("/2024-05-01/1.kwnfo"));
        for (auto it = copy.cbegin(); it != copy.cend(); ++it)
            QCOMPARE(it.value(), source.value(it.key()));
        QCOMPARE(copy.size(), 2 + 2 * m_fx->videoFiles().size());
    }

    void failed_copies_are_reported()
    {
        const QString out = m_dir.filePath("twice");
        const QString target = out + "/x_RAW.ostrel";
        QCOMPARE(run(target, infos(m_fx->videoFiles())).errors, 0);
        LogCapture logs;
        const Run second = run(target, infos(m_fx->videoFiles()));
        QCOMPARE(second.progress.last(), 100);
        QCOMPARE(second.errors, 1);
        QCOMPARE(second.failed.size(), 2 * m_fx->videoFiles().size() + 2);
        QVERIFY(logs.contains("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy "));

        // A data file without its index file: logged, the export goes on.
        QTemporaryDir lone;
        const QString day = lone.path() + "/OSTREL_12/2024-05-01/120000";
        QDir().mkpath(day);
        QFile::copy(m_fx->videoFiles().first(), day + "/1_20240501_120000.kwvideo");
        const Run third = run(m_dir.filePath("lone/x.ostrel"), infos({day + "/1_20240501_120000.kwvideo"}));
        QCOMPARE(third.progress, QList<int>({50, 100}));
        QCOMPARE(third.failed, QStringList({day + "/1_20240501_120000.kwseek"}));
        QVERIFY(QFile::exists(m_dir.filePath("lone/OSTREL_12/2024-05-01/120000/1_20240501_120000.kwvideo")));
    }

    // Another export writing into the same folder: its working file (under
    // any name) is neither written into, taken, nor removed by this copy.
    void a_copy_never_touches_another_exports_working_file()
    {
        QTemporaryDir folder;
        const QString source = m_fx->videoFiles().first();
        const QString target = folder.filePath(QStringLiteral("copy.kwvideo"));
        const QStringList others{folder.filePath(QStringLiteral(".copy.kwvideo.1.part")),
                                 folder.filePath(QStringLiteral(".copy.kwvideo.part"))};
        for (const QString &other : others) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("another export") == 14);
        }
        RawExport exporter;
        QVERIFY(exporter.copy(source, target));
        QCOMPARE(Digest::hexFile(target), Digest::hexFile(source));
        QCOMPARE(working_files(target), others);
        for (const QString &other : others) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("another export"));
        }
    }

    // Two raw exports into one folder: one stopped before it copied
    // anything, one run to its end. The one that ended forgets only its own
    // record; the stopped one is still told at the next start.
    void an_export_ending_keeps_the_record_of_another_into_the_same_folder()
    {
        const QString target = m_dir.filePath(QStringLiteral("shared/x_RAW.ostrel"));
        {
            RawExport stopped;
            stopped.set_destination(QFileInfo(target));
            stopped.set_files(infos(m_fx->videoFiles()));
            QSignalSpy errors(&stopped, &RawExport::error);
            stopped.set_stop();
            stopped.start();
            QVERIFY(stopped.wait(60000));
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toInt(), int(RawExport::kInterrupted));
        }
        QCOMPARE(run(target, infos(m_fx->videoFiles())).errors, 0);
        const QStringList told = InterruptedWork::take();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("%1 fichier(s) non exporté(s)").arg(2 * m_fx->videoFiles().size())),
                 qPrintable(told.first()));
        QVERIFY(InterruptedWork::take().isEmpty());
        // Nothing of either counted as a download to resume.
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    void empty_list_only_ends()
    {
        const Run r = run(m_dir.filePath("empty/x.ostrel"), {});
        QVERIFY(r.progress.isEmpty());
        QCOMPARE(r.errors, 0);
        QVERIFY(!QDir(m_dir.filePath("empty")).exists());
    }
};

OSTREL_TEST(TestReencodingExport)
OSTREL_TEST(TestRawExport)
#include "tst_exporters.moc"
