#include "PlayerExportRow.h"
#include "downloads/export_error.h"
#include "export/EncodeItem_Presentation.h"
#include "export/ff_export.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ostrel::test::MediaFixtures;
using ostrel::test::RecordingFixture;
using ostrel::test::RecordingRecipe;

namespace {

// The minute's index with the times of its pictures [from, to) rewritten:
// `stall` stamps them all with the first one's time (a recorder's clock
// that stood), otherwise each is `shift_ms` off (a clock set back when
// negative). -1 for `to`: up to the minute's end.
bool rewrite_times(const QString &seek, int from, int to, bool stall, int shift_ms)
{
    QFile f(seek);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    QByteArray stood;
    int picture = 0;
    for (QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (picture >= from && (to < 0 || picture < to)) {
            if (stall) {
                if (stood.isEmpty())
                    stood = line.left(colon);
            } else {
                const QDateTime t = QDateTime::fromString(QString::fromLatin1(line.left(colon)), "yyyyMMddHHmmsszzz");
                stood = t.addMSecs(shift_ms).toString("yyyyMMddHHmmsszzz").toLatin1();
            }
            line = stood + line.mid(colon);
            if (!stall)
                stood.clear();
        }
        ++picture;
    }
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(lines.join('\n')) > 0;
}

// The minute's first `count` pictures taken out, from its index and its
// data (a minute whose recording began between two key pictures).
bool drop_first_pictures(const QString &seek, const QString &video, int count)
{
    QFile index(seek);
    QFile data(video);
    if (!index.open(QIODevice::ReadOnly) || !data.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = index.readAll().split('\n');
    QByteArray payloads = data.readAll();
    index.close();
    data.close();
    qint64 bytes = 0;
    for (int i = 0; i < count && i < lines.size(); ++i)
        bytes += lines.at(i).mid(lines.at(i).lastIndexOf(':') + 1).toLongLong();
    lines.remove(0, qMin<qsizetype>(count, lines.size()));
    payloads.remove(0, bytes);
    return index.open(QIODevice::WriteOnly | QIODevice::Truncate) && index.write(lines.join('\n')) > 0
        && data.open(QIODevice::WriteOnly | QIODevice::Truncate) && data.write(payloads) == payloads.size();
}

} // namespace

// A player export whose range's index times stand still or run back (a
// recorder's clock stepped): its pictures go out in their recorded order,
// every one of them, at the rate of the times that do run, and the row
// says how the clock was evened out; a range whose times give no rate at
// all ends as such, with no file.
class TestExportIndexTimes : public QObject
{
    Q_OBJECT
    ExportSuiteFolders m_folders;
    RecordingFixture *m_fx = nullptr;

    // The minute 12:01 copied beside the row's file, its index to be rewritten.
    bool copy_recorded_minute(const EncodeItem_Presentation &row, QString *video, QString *seek)
    {
        const QString folder = m_folders.out.filePath(row.objectName() + "_recorded");
        *video = folder + "/" + QFileInfo(m_fx->videoFiles().at(1)).fileName();
        *seek = QString(*video).replace(".kwvideo", ".kwseek");
        return QDir().mkpath(folder) && QFile::copy(m_fx->videoFiles().at(1), *video)
               && QFile::copy(m_fx->seekFiles().at(1), *seek);
    }

    // The minute 12:01 copied, its index times rewritten (rewrite_times),
    // and its 10 first seconds exported by a row of the downloads panel.
    bool export_rewritten(EncodeItem_Presentation &row, int from, int to, bool stall, int shift_ms,
                          int then_ms = 0, const QString &end = QStringLiteral("120110"))
    {
        QString video, seek;
        if (!copy_recorded_minute(row, &video, &seek) || !rewrite_times(seek, from, to, stall, shift_ms)
            || (then_ms != 0 && !rewrite_times(seek, to, -1, false, then_ms)))
            return false;
        return run_in_row(row, player_export({QFileInfo(video)}, QFileInfo(), "120100", end,
                                             m_folders.out.filePath(row.objectName())));
    }

private slots:
    void initTestCase()
    {
        // Two minutes at 5 pictures a second, a key picture every 10.
        QVERIFY2(m_folders.build(RecordingRecipe()), qPrintable(m_folders.fx->error()));
        m_fx = m_folders.fx.get();
    }

    void stalled_or_backward_times_keep_every_picture_in_order_data()
    {
        QTest::addColumn<int>("from"); // the pictures of 12:01 rewritten
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<int>("shift_ms");
        QTest::addColumn<int>("then_ms"); // the pictures after `to` shifted so
        QTest::addColumn<int>("frames"); // pictures of 12:01:00-12:01:10 then
        QTest::addColumn<QString>("told");
        // 12:01:02.000 to 12:01:06.800 all stamped 12:01:02.000.
        QTest::newRow("the clock stood 5 s") << 10 << 35 << true << 0 << 0 << 50
                                             << "Exportation terminée. L'heure des images enregistrées s'arrête ou "
                                                "recule par endroits : 24 image(s) placée(s) à la suite des "
                                                "précédentes, à la cadence de l'enregistrement.";
        // From 12:01:05 on, 3 s back: 12:01:02.000 follows 12:01:04.800,
        // and 12:01:09.800 is then the picture of 12:01:12.800.
        QTest::newRow("the clock set back 3 s") << 25 << -1 << false << -3000 << 0 << 65
                                                << "Exportation terminée. L'heure des images enregistrées s'arrête "
                                                   "ou recule par endroits : 1 image(s) placée(s) à la suite des "
                                                   "précédentes, à la cadence de l'enregistrement.";
        // A second back: within the picture clock's reach.
        QTest::newRow("the clock set back 1 s") << 25 << -1 << false << -1000 << 0 << 55
                                                << "Exportation terminée. L'heure des images enregistrées s'arrête "
                                                   "ou recule par endroits : 1 image(s) placée(s) à la suite des "
                                                   "précédentes, à la cadence de l'enregistrement.";
        // 12:01:02.000 to 12:01:06.800 stamped 12:01:02.000, and the clock
        // then going on from where it stood (12:01:07.000 is 12:01:02.000,
        // then 12:01:02.200 ...): no jump ends the stood run.
        QTest::newRow("the clock stood 5 s and went on from there")
            << 10 << 35 << true << 0 << -5000 << 75
            << "Exportation terminée. L'heure des images enregistrées s'arrête ou recule par endroits : 25 image(s) "
               "placée(s) à la suite des précédentes, à la cadence de l'enregistrement.";
    }
    void stalled_or_backward_times_keep_every_picture_in_order()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, stall);
        QFETCH(int, shift_ms);
        QFETCH(int, then_ms);
        QFETCH(int, frames);
        QFETCH(QString, told);
        const QString out = m_folders.out.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + ".mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setObjectName(QFileInfo(out).fileName());
        QVERIFY(export_rewritten(row, from, to, stall, shift_ms, then_ms));
        QVERIFY2(!row.isInError(), qPrintable(row.status_text()));

        // Every picture of the range, in the order it was recorded, each
        // a fifth of a second after the one before.
        const auto probed = MediaFixtures::probe(out, true);
        QCOMPARE(probed.frames, frames);
        QVERIFY2(qAbs(probed.duration - frames / 5.0) < 0.5, qPrintable(QString::number(probed.duration)));
        const auto decoded = MediaFixtures::decodeBgra(out);
        QCOMPARE(decoded.frames.size(), frames);
        for (int i = 0; i < decoded.frames.size(); ++i) {
            const double psnr = MediaFixtures::psnrBgra(decoded.frames.at(i), m_fx->reference(300 + i));
            QVERIFY2(psnr > 30, qPrintable(QString("picture %1: %2 dB").arg(i).arg(psnr)));
        }
        QCOMPARE(row.status_text(), told);
    }

    // A minute whose first pictures are no key picture's (its recording
    // began between two) and whose clock stood over them: the export begins
    // at its first key picture, later than the range's first picture though
    // both read the same time, and its row says it begins late; told whole
    // on time, the pictures before it were gone unsaid.
    void a_late_start_under_a_clock_that_stood_is_told()
    {
        const QString out = m_folders.out.filePath("late_under_a_stood_clock.mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setObjectName(QFileInfo(out).fileName());
        QString video, seek;
        QVERIFY(copy_recorded_minute(row, &video, &seek));
        // From picture 3 (12:01:00.600), its pictures up to the key picture
        // of 12:01:02.000 all stamped 12:01:00.600.
        QVERIFY(drop_first_pictures(seek, video, 3));
        QVERIFY(rewrite_times(seek, 0, 8, true, 0));
        QVERIFY(run_in_row(row, player_export({QFileInfo(video)}, QFileInfo(), "120100", "120110", out)));
        QVERIFY2(!row.isInError(), qPrintable(row.status_text()));
        // Both read 12:01:00.600: the row tells the pictures between them
        // (12:01:00.600 to 12:01:01.800 as recorded), not the same time twice.
        QCOMPARE(row.status_text(),
                 QString("Exportation terminée. Elle commence à 12:01:00.600, 7 image(s) après la première de "
                         "l'intervalle, enregistrée à la même heure : les premières images ne peuvent pas être "
                         "décodées, aucune image clé lisible ne les précède dans les enregistrements."));
        // From the key picture of 12:01:02.000 on: 40 pictures. The stood
        // reading it carries puts the next one 1.6 s after it, a hole the
        // file keeps as the index tells it.
        QCOMPARE(MediaFixtures::probe(out, true).frames, 40);
        const auto decoded = MediaFixtures::decodeBgra(out);
        QVERIFY(!decoded.frames.isEmpty());
        QVERIFY(MediaFixtures::psnrBgra(decoded.frames.first(), m_fx->reference(310)) > 30);
    }

    // A recorder's clock coarser than its camera stamps pictures two by two
    // (12:01:00.000 twice, 12:01:00.400 twice, ...): a clock that runs, the
    // recording's own, nothing evened out nor told.
    void a_clock_stamping_pictures_in_pairs_is_told_whole()
    {
        const QString out = m_folders.out.filePath("pairs.mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setObjectName(QFileInfo(out).fileName());
        QString video, seek;
        QVERIFY(copy_recorded_minute(row, &video, &seek));
        for (int p = 0; p < 300; p += 2)
            QVERIFY(rewrite_times(seek, p, p + 2, true, 0));
        QVERIFY(run_in_row(row, player_export({QFileInfo(video)}, QFileInfo(), "120100", "120110",
                                              m_folders.out.filePath(row.objectName()))));
        QVERIFY2(!row.isInError(), qPrintable(row.status_text()));
        const auto probed = MediaFixtures::probe(out, true);
        QCOMPARE(probed.frames, 50);
        QVERIFY2(qAbs(probed.duration - 10.0) < 0.5, qPrintable(QString::number(probed.duration)));
        QCOMPARE(row.status_text(), QString("Exportation terminée."));
    }

    // A range of three pictures with a pause between two: the pause says
    // nothing of the rate, the usual step does. Pictures of 12:01 from the
    // third on 5.4 s later: [12:01:00, 12:01:06) holds 12:01:00.000, 00.200
    // and 05.800, at 5 a second as recorded, the pause not played.
    void three_pictures_with_a_pause_keep_the_recording_rate()
    {
        const QString out = m_folders.out.filePath("three_pictures_and_a_pause.mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setObjectName(QFileInfo(out).fileName());
        QVERIFY(export_rewritten(row, 2, -1, false, 5400, 0, "120106"));
        QVERIFY2(!row.isInError(), qPrintable(row.status_text()));
        const auto probed = MediaFixtures::probe(out, true);
        QCOMPARE(probed.frames, 3);
        QVERIFY2(qAbs(probed.fps - 5.0) < 0.01, qPrintable(QString::number(probed.fps)));
        QVERIFY2(qAbs(probed.duration - 0.6) < 0.01, qPrintable(QString::number(probed.duration)));
        QCOMPARE(row.status_text(), QString("Exportation terminée."));
    }

    // Every time of the range alike: no interval says its rate, and a rate
    // made up would squeeze or stretch the pictures. No file, and why.
    void a_range_whose_times_are_all_alike_has_no_rate()
    {
        const QString out = m_folders.out.filePath("all_alike.mp4");
        EncodeItem_Presentation row(nullptr, out);
        row.setObjectName(QFileInfo(out).fileName());
        QVERIFY(export_rewritten(row, 0, -1, true, 0));
        QVERIFY(row.isInError());
        QVERIFY2(row.status_text().contains(export_error::error_message(export_error::kNoRate)),
                 qPrintable(row.status_text()));
        QVERIFY(!QFile::exists(out));
    }
};

OSTREL_TEST(TestExportIndexTimes)
#include "tst_export_index_times.moc"
