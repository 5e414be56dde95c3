/*
 * Tests the dialog that asks what to send from a folder, in its two forms: one box per kind of
 * file when no day folder is given, one row per day otherwise. The helpers write recordings named
 * by camera and start time, with small text indexes beside them. The dialog takes a period's start
 * from a file name and its end from the last frame of an index, and its date and timestamps follow
 * whichever row was updated last, so the order of steps matters in these tests.
 */
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"

#include "tests/support/TestRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QtTest>

namespace {

// Makes the folders on the way. A file that cannot be opened is not reported here and shows up
// only as a later mismatch.
QFileInfo make_file(const QTemporaryDir &dir, const QString &relative, const QByteArray &content = {})
{
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return QFileInfo(path);
}

// An index whose last frame is at `last` ("yyyyMMddHHmmsszzz").
QByteArray seek_ending_at(const QString &last)
{
    // The last field is the frame's size: the first frame takes 300 bytes, so the last one starts
    // at offset 300 and has 120. The line between is no frame and must be skipped without moving
    // the offset.
    return "20240315080000000:video1:frame/h264:96x64:1:300\n"
           "not a frame line\n"
        + last.toLatin1() + ":video1:frame/h264:96x64:0:120\n";
}

// Two cameras on the first day, one on the second. Only the recordings are returned; the dialog
// has to find the indexes on disk. Each index opens with the same 08:00:00 frame, so a start of
// 10:00:00 or 12:00:00 can only come from the file name.
QFileInfoList own_recordings(const QTemporaryDir &dir)
{
    QFileInfoList files;
    files << make_file(dir, "2024-03-15/3_20240315_080000.kwvideo")
          << make_file(dir, "2024-03-15/3_20240315_090000.kwvideo")
          << make_file(dir, "2024-03-15/7_20240315_100000.kwvideo")
          << make_file(dir, "2024-03-16/3_20240316_120000.kwvideo");
    make_file(dir, "2024-03-15/3_20240315_080000.kwseek", seek_ending_at("20240315085959000"));
    make_file(dir, "2024-03-15/3_20240315_090000.kwseek", seek_ending_at("20240315095958123"));
    make_file(dir, "2024-03-15/7_20240315_100000.kwseek", seek_ending_at("20240315103000000"));
    make_file(dir, "2024-03-16/3_20240316_120000.kwseek", seek_ending_at("20240316121500000"));
    return files;
}

} // namespace

class TestFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void day_row_starts_empty_and_forwards_camera_changes()
    {
        KWDialog_date row;
        QVERIFY(!row.m_checkbox->isChecked());
        QCOMPARE(row.m_camera_combobox->count(), 0);
        // Compared with a fresh editor, so the row is shown to leave Qt's default time alone.
        QCOMPARE(row.m_start_time->time(), QTimeEdit().time());
        QSignalSpy spy(&row, &KWDialog_date::camera_text_changed);
        row.m_camera_combobox->addItems({"3", "7"});
        // Filling an empty combo box selects its first entry, which may already signal a change;
        // only the switch to 7 is to be counted.
        spy.clear();
        row.m_camera_combobox->setCurrentIndex(1);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("7"));
    }

    void kinds_form_offers_one_ticked_box_per_kind_present_data()
    {
        QTest::addColumn<int>("videos");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("own");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("pictures only") << 0 << 12 << 0 << QStringList{"12 images"};
        QTest::newRow("own files without day folders") << 0 << 0 << 2 << QStringList{"2 fichiers ostrel"};
        QTest::newRow("all kinds, own first") << 3 << 1 << 2
                                              << QStringList{"2 fichiers ostrel", "3 vidéos", "1 images"};
    }
    void kinds_form_offers_one_ticked_box_per_kind_present()
    {
        QFETCH(int, videos);
        QFETCH(int, images);
        QFETCH(int, own);
        QFETCH(QStringList, texts);
        // The number goes after the extension (v.mp40, v.mp41) and the files do not exist: the
        // kind comes from the list a file is in, not from its name or the disk.
        const auto list = [](int n, const QString &name) {
            QFileInfoList files;
            for (int i = 0; i < n; ++i)
                files << QFileInfo(QStringLiteral("/nowhere/%1%2").arg(name).arg(i));
            return files;
        };
        KWFile_dialog dialog(list(videos, "v.mp4"), list(images, "p.jpg"), list(own, "1_20240315_080000.kwvideo"), {});
        QStringList shown;
        for (QCheckBox *box : {dialog.get_kwfiles_checkbox(), dialog.get_videos_checkbox(), dialog.get_images_checkbox()}) {
            // A kind with no files has no box, and its getter gives null.
            if (!box)
                continue;
            QVERIFY(box->isChecked());
            shown << box->text();
        }
        QCOMPARE(shown, texts);
        QVERIFY(dialog.get_dialog_dates().isEmpty());
        // The answers are in French, whatever translations Qt has.
        QStringList buttons;
        for (const QAbstractButton *button : dialog.findChild<QDialogButtonBox *>()->buttons())
            buttons << button->text();
        QCOMPARE(buttons, QStringList({"Oui", "Non"}));
    }

    void day_form_prefills_camera_and_period_from_the_recordings()
    {
        QTemporaryDir dir;
        const QFileInfoList own = own_recordings(dir);
        const QFileInfoList days{QFileInfo(dir.filePath("2024-03-15")), QFileInfo(dir.filePath("2024-03-16")),
                                 QFileInfo(dir.filePath("2024-03-17"))};
        // Videos and pictures are not offered in this form.
        KWFile_dialog dialog({QFileInfo(dir.filePath("a.mp4"))}, {QFileInfo(dir.filePath("b.jpg"))}, own, days);
        QVERIFY(!dialog.get_videos_checkbox() && !dialog.get_images_checkbox() && !dialog.get_kwfiles_checkbox());
        const QList<KWDialog_date *> &rows = dialog.get_dialog_dates();
        QCOMPARE(rows.size(), 2); // the missing day folder gets no row
        QCOMPARE(rows.at(0)->m_checkbox->text(), QStringLiteral("2024-03-15"));
        QVERIFY(!rows.at(0)->m_checkbox->isChecked() && !rows.at(1)->m_checkbox->isChecked());
        // Three recordings that day but two entries, as camera 3 is listed once.
        QCOMPARE(rows.at(0)->m_camera_combobox->count(), 2);
        QCOMPARE(rows.at(0)->m_camera_combobox->itemText(1), QStringLiteral("7"));
        QCOMPARE(rows.at(0)->m_start_time->time(), QTime(8, 0, 0));
        // The end is the 09:00 file's last frame, 09:59:58.123, with the milliseconds dropped.
        QCOMPARE(rows.at(0)->m_end_time->time(), QTime(9, 59, 58));
        QCOMPARE(rows.at(1)->m_start_time->time(), QTime(12, 0, 0));
        QCOMPARE(rows.at(1)->m_end_time->time(), QTime(12, 15, 0));
        // The latest update was the last row's; a camera change rewrites it.
        QCOMPARE(dialog.get_date(), QStringLiteral("20240316"));
        QCOMPARE(dialog.get_last_timestamp(), QStringLiteral("20240316121500"));
        // Camera 7 has one recording that day, from 10:00:00 to 10:30:00. The switch rewrites the
        // row's period and also moves the dialog's date back from the 16th to the 15th.
        rows.at(0)->m_camera_combobox->setCurrentIndex(1);
        QCOMPARE(dialog.get_date(), QStringLiteral("20240315"));
        QCOMPARE(dialog.get_first_timestamp(), QStringLiteral("20240315100000"));
        QCOMPARE(rows.at(0)->m_end_time->time(), QTime(10, 30, 0));
    }

    void period_end_falls_back_to_an_earlier_file_with_an_index()
    {
        QTemporaryDir dir;
        const QFileInfoList own = own_recordings(dir);
        QVERIFY(QFile::remove(dir.filePath("2024-03-15/3_20240315_090000.kwseek")));
        KWFile_dialog dialog({}, {}, own, {QFileInfo(dir.filePath("2024-03-15"))});
        // The 09:00 recording has lost its index, so the end comes from the 08:00 one, whose last
        // frame is at 08:59:59.
        QCOMPARE(dialog.get_dialog_dates().at(0)->m_end_time->time(), QTime(8, 59, 59));

        // No index at all: no date, no end, and the end editor untouched.
        QVERIFY(QFile::remove(dir.filePath("2024-03-15/3_20240315_080000.kwseek")));
        QTimeEdit start, end;
        end.setTime(QTime(1, 2, 3));
        // The indexes of camera 7 and of the 16th are still on disk. An empty result therefore
        // also shows that only the given camera and day are looked at.
        dialog.set_duration_from_kwfiles(own, "3", &start, &end, "2024-03-15");
        QCOMPARE(dialog.get_date(), QString());
        QCOMPARE(dialog.get_last_timestamp(), QString());
        // With no date to put in front, only the six digits of the time are left.
        QCOMPARE(dialog.get_first_timestamp(), QStringLiteral("080000"));
        QCOMPARE(end.time(), QTime(1, 2, 3));
        QCOMPARE(start.time(), QTime(8, 0, 0));
    }

    void last_frame_of_an_index_carries_its_offset()
    {
        QTemporaryDir dir;
        const QString path = make_file(dir, "x.kwseek", seek_ending_at("20240315095958123")).absoluteFilePath();
        const KWFrame last = KWFile_dialog::get_seek_last_frame(path);
        QCOMPARE(last.timestamp(), QStringLiteral("20240315095958123"));
        QCOMPARE(last.offset(), 300);
        QCOMPARE(last.size(), 120);
        // A missing index gives a frame with offset -1 and no timestamp, which callers can tell
        // from a first frame at offset 0.
        const KWFrame missing = KWFile_dialog::get_seek_last_frame(dir.filePath("none.kwseek"));
        QCOMPARE(missing.offset(), -1);
        QVERIFY(missing.timestamp().isEmpty());
        QCOMPARE(KWFile_dialog::get_seek_first_frame(path).timestamp(), QStringLiteral("20240315080000000"));
    }
};

OSTREL_TEST(TestFolderDialog)
#include "tst_folder_dialog.moc"
