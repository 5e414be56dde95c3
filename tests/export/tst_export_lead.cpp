#include "PlayerExportRow.h"
#include "WorkingFiles.h"
#include "export/EncodeItem_Presentation.h"
#include "export/ff_export.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using ostrel::test::MediaFixtures;
using ostrel::test::RecordingFixture;
using ostrel::test::RecordingRecipe;


// The lead of a player export (the pictures from the key picture before the
// start up to it, here from the minute before: a key picture every 7
// pictures at 5 a second, so 12:01:00.000 follows 12:00:58.800 and the
// minute's own first key picture is 12:01:00.200) leads up to the start only
// when its pictures run up to it: one whose index was cut short, or whose
// data is cut after its key picture, is dropped, and the export starts at
// the range's first key picture, saying so in its row.
class TestExportLead : public QObject
{
    Q_OBJECT
    ExportSuiteFolders m_folders;
    RecordingFixture *m_fx = nullptr;
    QTemporaryDir &m_dir = m_folders.out;

private slots:
    void initTestCase()
    {
        RecordingRecipe recipe;
        recipe.gop = 7;
        QVERIFY2(m_folders.build(recipe), qPrintable(m_folders.fx->error()));
        m_fx = m_folders.fx.get();
    }

    void a_lead_that_does_not_reach_the_start_costs_the_lead_alone_data()
    {
        QTest::addColumn<QString>("damage"); // to the minute before
        QTest::addColumn<int>("source_index");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("told");
        // Why the lead was given up, as logged: each row reaches its own
        // rule (the index's run, a picture of the lead, its key picture).
        QTest::addColumn<QString>("why");
        const QString done = QStringLiteral("Exportation terminée.");
        const QString late = QStringLiteral(
            "Exportation terminée. Elle commence à 12:01:00.200, non à 12:01:00.000 : les premières images ne "
            "peuvent pas être décodées, aucune image clé lisible ne les précède dans les enregistrements.");
        QTest::newRow("the whole lead") << "none" << 300 << 50 << done << QString();
        // Its first 30 s: the key picture of 12:00:29.400 is the last indexed.
        QTest::newRow("its index cut to its first 150 lines")
            << "index cut" << 300 + 1 << 49 << late << "do not run without a gap up to the range's first picture";
        // The key picture of 12:00:58.800 and the next one readable, the rest cut.
        QTest::newRow("its key picture readable, the later pictures cut")
            << "data cut" << 301 << 49 << late << "(picture 2 of 6 cannot be read)";
        // Cut to 95 %, inside picture 285: its last key picture (294) and
        // the one before (287) are past the cut; the lead's key picture is
        // found unreadable as the decoder is set up, before any picture.
        QTest::newRow("its data cut to 95 %, its last key pictures gone")
            << "data cut to 95" << 301 << 49 << late << "(its key picture cannot be read)";
    }
    void a_lead_that_does_not_reach_the_start_costs_the_lead_alone()
    {
        QFETCH(QString, damage);
        QFETCH(int, source_index);
        QFETCH(int, frames);
        QFETCH(QString, told);
        QFETCH(QString, why);
        QTemporaryDir copy;
        QVERIFY(QDir().mkpath(copy.path() + "/day"));
        const QString before = copy.path() + "/day/" + QFileInfo(m_fx->videoFiles().at(0)).fileName();
        const QString before_index = copy.path() + "/day/" + QFileInfo(m_fx->seekFiles().at(0)).fileName();
        const QString first = copy.path() + "/day/" + QFileInfo(m_fx->videoFiles().at(1)).fileName();
        QVERIFY(QFile::copy(m_fx->videoFiles().at(0), before) && QFile::copy(m_fx->seekFiles().at(0), before_index));
        QVERIFY(QFile::copy(m_fx->videoFiles().at(1), first)
                && QFile::copy(m_fx->seekFiles().at(1), QString(first).replace(".kwvideo", ".kwseek")));
        if (damage == "index cut") {
            QVERIFY(RecordingFixture::cutIndex(before_index, 150));
        } else if (damage == "data cut") {
            // Inside picture 296, two after the lead's key picture (294).
            const auto lines = m_fx->lines("1");
            QVERIFY(lines.size() >= 300 && lines.at(294).key && !lines.at(296).key);
            QFile data(before);
            QVERIFY(data.resize(lines.at(296).offset + lines.at(296).size / 2));
        } else if (damage == "data cut to 95") {
            QFile data(before);
            const auto lines = m_fx->lines("1");
            QVERIFY(lines.size() >= 300 && lines.at(287).key && lines.at(294).key);
            const qint64 cut = data.size() * 95 / 100;
            QVERIFY(cut > lines.at(280).offset + lines.at(280).size && cut < lines.at(287).offset);
            QVERIFY(data.resize(cut));
        }

        const QString out = m_dir.filePath("lead_" + damage.replace(' ', '_') + ".mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setType(QStringLiteral("kwplayer"));
        row.set_exporter(player_export({QFileInfo(first)}, QFileInfo(before), "120100", "120110", out));
        ostrel::test::LogCapture logs;
        row.start_downloading_item();
        QVERIFY(ostrel::test::waitUntil([&] { return row.isFinished(); }, 120000));
        QVERIFY2(!row.isInError(), qPrintable(row.status_text()));
        QCOMPARE(row.status_text(), told);
        const QStringList given_up = logs.matching("the pictures leading up to the start");
        QCOMPARE(given_up.size(), why.isEmpty() ? 0 : 1);
        if (!why.isEmpty())
            QVERIFY2(given_up.first().contains(why), qPrintable(given_up.first()));

        // What stands on disk is what the row told: from the range's first
        // key picture when the lead was dropped, every picture as the source.
        QCOMPARE(MediaFixtures::probe(out, true).frames, frames);
        const auto decoded = MediaFixtures::decodeBgra(out);
        QCOMPARE(decoded.frames.size(), frames);
        double worst = 100;
        int worst_at = -1;
        for (int i = 0; i < decoded.frames.size(); ++i) {
            const double psnr = MediaFixtures::psnrBgra(decoded.frames.at(i), m_fx->reference(source_index + i));
            if (psnr < worst) {
                worst = psnr;
                worst_at = i;
            }
        }
        // The export's own encoding costs a few dB; pictures built on the
        // wrong references fall well below.
        QVERIFY2(worst >= 35, qPrintable(QStringLiteral("picture %1 at %2 dB").arg(worst_at).arg(worst, 0, 'f', 1)));
    }

    // A lead that runs up to the start with steps of its own kind is kept
    // and the export begins on time, every picture as the source: a camera
    // at one picture a second or one every two seconds (a night mode; there
    // the lead may be its key picture alone, two seconds before the start),
    // and the spring clock change between the lead and the start
    // (Europe/Paris, 2024-03-31: 01:59:59.800 is followed by 03:00:00.000,
    // a fifth of a second later), where the recorder's clock readings leap
    // an hour. Under a zone without that change the readings do not leap
    // and the row holds all the same.
    void a_lead_with_steps_of_its_own_kind_leads_up_to_the_start_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("divisor");
        QTest::addColumn<int>("gop");
        QTest::addColumn<QDateTime>("recorded");
        QTest::addColumn<int>("frames");
        const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0, 0));
        // The key picture of 12:00:56, four pictures before the start.
        QTest::newRow("one picture a second") << 1 << 1 << 7 << noon << 10;
        // The key picture of 12:00:58 alone.
        QTest::newRow("one picture every two seconds") << 1 << 2 << 29 << noon << 5;
        QTest::newRow("over the spring clock change")
            << 5 << 1 << 7 << QDateTime(QDate(2024, 3, 31), QTime(1, 59, 0)) << 50;
    }
    void a_lead_with_steps_of_its_own_kind_leads_up_to_the_start()
    {
        QFETCH(int, fps);
        QFETCH(int, divisor);
        QFETCH(int, gop);
        QFETCH(QDateTime, recorded);
        QFETCH(int, frames);
        QTemporaryDir folder;
        RecordingFixture fx(folder.path());
        RecordingRecipe recipe;
        recipe.fps = fps;
        recipe.fpsDivisor = divisor;
        recipe.gop = gop;
        recipe.start = recorded;
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        const QStringList videos = fx.videoFiles();
        QCOMPARE(videos.size(), 2);
        const int per_minute = 60 * fps / divisor;
        QVERIFY(!fx.lines("1").at(per_minute).key);
        const QString start = QFileInfo(videos.at(1)).fileName().section('_', 2, 2).left(6);
        const QString end = start.left(4) + "10";
        const QString out = m_dir.filePath("lead_" + QString(QTest::currentDataTag()).replace(' ', '_') + ".mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setType(QStringLiteral("kwplayer"));
        row.set_exporter(player_export({QFileInfo(videos.at(1))}, QFileInfo(videos.at(0)), start, end, out));
        row.start_downloading_item();
        QVERIFY(ostrel::test::waitUntil([&] { return row.isFinished(); }, 120000));
        QVERIFY2(!row.isInError(), qPrintable(row.status_text()));
        QCOMPARE(row.status_text(), QStringLiteral("Exportation terminée."));
        const auto decoded = MediaFixtures::decodeBgra(out);
        QCOMPARE(decoded.frames.size(), frames);
        for (int i = 0; i < decoded.frames.size(); ++i) {
            const double psnr = MediaFixtures::psnrBgra(decoded.frames.at(i), fx.reference(per_minute + i));
            QVERIFY2(psnr >= 35, qPrintable(QStringLiteral("picture %1 at %2 dB").arg(i).arg(psnr, 0, 'f', 1)));
        }
    }

    // Stop pressed as an export ends: the exporter decides, and the row
    // says what stands on disk. Pressed in the middle, it is stopped and
    // nothing stands; pressed once its thread has ended (its file named,
    // its end not yet told to the row), it is whole; pressed as the last
    // picture is written, either, as long as the row and the disk agree.
    void a_stop_as_the_export_ends_is_told_as_it_stands_on_disk_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("expected"); // "stopped", "whole", "either"
        QTest::newRow("at picture 25 of 50") << "picture 25" << "stopped";
        QTest::newRow("at the last picture") << "picture 50" << "either";
        QTest::newRow("as its thread ends") << "thread end" << "whole";
    }
    void a_stop_as_the_export_ends_is_told_as_it_stands_on_disk()
    {
        QFETCH(QString, moment);
        QFETCH(QString, expected);
        const QString out = m_dir.filePath("stop_" + QString(moment).replace(' ', '_') + ".mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setType(QStringLiteral("kwplayer"));
        ff_export *exporter = player_export({QFileInfo(m_fx->videoFiles().at(1))},
                                            QFileInfo(m_fx->videoFiles().at(0)), "120100", "120110", out);
        row.set_exporter(exporter);
        // In the exporter's thread: the Stop is posted to the GUI thread,
        // which presses it while the exporter goes on (or has ended). Made
        // before the row's own connections, so pressed before the row hears
        // of the end.
        const auto press = [&row] {
            QMetaObject::invokeMethod(&row, &EncodeItem_Presentation::stop, Qt::QueuedConnection);
        };
        std::atomic<int> written{0};
        const int at = moment == "picture 25" ? 25 : moment == "picture 50" ? 50 : -1;
        connect(exporter, &ff_export::frame_downloaded_encoded, exporter,
                [&] {
                    if (++written == at)
                        press();
                },
                Qt::DirectConnection);
        if (moment == "thread end")
            connect(exporter, &QThread::finished, exporter, press, Qt::DirectConnection);
        row.start_downloading_item();
        QVERIFY(ostrel::test::waitUntil([&] { return row.isFinished(); }, 120000));
        const bool whole = QFile::exists(out);
        if (expected != "either")
            QCOMPARE(whole, expected == "whole");
        if (whole) {
            QVERIFY2(!row.isInError(), qPrintable(row.status_text()));
            QCOMPARE(row.status_text(), QStringLiteral("Exportation terminée."));
            QCOMPARE(MediaFixtures::probe(out, true).frames, 50);
        } else {
            QVERIFY(row.isInError());
            QCOMPARE(row.status_text(), QStringLiteral("Arrêt de l'utilisateur."));
        }
        QVERIFY(working_files(out).isEmpty());
    }

    // Two exports to one name at once (two players, the same range asked
    // twice): each stands whole under a name of its own, and each row
    // names, and opens, its own.
    void two_exports_to_one_name_at_once_each_keep_their_own()
    {
        const QString out = m_dir.filePath("twice.mp4");
        const QString numbered = m_dir.filePath("twice (2).mp4");
        EncodeItem_Presentation first(nullptr, out);
        EncodeItem_Presentation second(nullptr, out);
        for (EncodeItem_Presentation *row : {&first, &second}) {
            row->setType(QStringLiteral("kwplayer"));
            row->set_exporter(player_export({QFileInfo(m_fx->videoFiles().at(1))},
                                            QFileInfo(m_fx->videoFiles().at(0)), "120100", "120110", out));
        }
        first.start_downloading_item();
        second.start_downloading_item();
        QVERIFY(ostrel::test::waitUntil([&] { return first.isFinished() && second.isFinished(); }, 120000));
        QVERIFY2(!first.isInError(), qPrintable(first.status_text()));
        QVERIFY2(!second.isInError(), qPrintable(second.status_text()));
        QCOMPARE(QSet<QString>({first.fileName(), second.fileName()}), QSet<QString>({out, numbered}));
        QCOMPARE(MediaFixtures::probe(out, true).frames, 50);
        QCOMPARE(MediaFixtures::probe(numbered, true).frames, 50);
        QVERIFY(working_files(out).isEmpty());
        QVERIFY(working_files(numbered).isEmpty());
    }

    // Once Stop is pressed the row says it is stopping until the exporter's
    // end, even as pictures the exporter wrote before it saw the stop are
    // still told to it: here picture 25's progress comes after the press.
    void a_stopping_row_is_not_told_encoding_again()
    {
        const QString out = m_dir.filePath("stopping.mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setType(QStringLiteral("kwplayer"));
        ff_export *exporter = player_export({QFileInfo(m_fx->videoFiles().at(1))},
                                            QFileInfo(m_fx->videoFiles().at(0)), "120100", "120110", out);
        row.set_exporter(exporter);
        QSemaphore pressed;
        QSemaphore looked;
        QString told;
        std::atomic<int> before{0};
        std::atomic<int> after{0};
        // Before the row's own connection: the press, done before the row
        // hears of picture 25.
        connect(exporter, &ff_export::frame_downloaded_encoded, exporter,
                [&] {
                    if (++before != 25)
                        return;
                    QMetaObject::invokeMethod(
                        &row,
                        [&] {
                            row.stop();
                            pressed.release();
                        },
                        Qt::QueuedConnection);
                    // Bounded: a row that never presses fails on what it told.
                    (void)pressed.tryAcquire(1, 60000);
                },
                Qt::DirectConnection);
        row.start_downloading_item();
        // After it: what the row says once it has heard of picture 25.
        connect(exporter, &ff_export::frame_downloaded_encoded, exporter,
                [&] {
                    if (++after != 25)
                        return;
                    QMetaObject::invokeMethod(
                        &row,
                        [&] {
                            told = row.status_text();
                            looked.release();
                        },
                        Qt::QueuedConnection);
                    (void)looked.tryAcquire(1, 60000);
                },
                Qt::DirectConnection);
        QVERIFY(ostrel::test::waitUntil([&] { return row.isFinished(); }, 120000));
        QCOMPARE(told, QStringLiteral("Arrêt en cours…"));
        QCOMPARE(row.status_text(), QStringLiteral("Arrêt de l'utilisateur."));
        QVERIFY(!QFile::exists(out));
    }
};

OSTREL_TEST(TestExportLead)
#include "tst_export_lead.moc"
