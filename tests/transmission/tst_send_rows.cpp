/*
 * Checks the row widget of the transmission pages in its two forms. A file row gets an editable
 * start taken from the file's name, its index or its modification time; a folder row shows a
 * camera and a period as plain labels. Each test builds its files in a temporary folder,
 * constructs the widget on them and reads back its child widgets. The last test answers the delete
 * question and counts the signals that follow.
 */
#include "transmission_pages/KWFile_presentation_widget.h"

#include "tests/support/DialogAnswerer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A date that no file name or index line below contains, so a start equal to it can only come from
// the modification time.
const QDateTime kFileTime(QDate(2023, 11, 2), QTime(23, 41, 12));

// Creates the file and any folder named in `relative`, and returns its full path. The path comes
// back even if the file could not be opened.
QString make_file(const QTemporaryDir &dir, const QString &relative, const QByteArray &content = {})
{
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
        // setFileTime works on an open file, so it is called before `file` goes out of scope.
        file.setFileTime(kFileTime, QFileDevice::FileModificationTime);
    }
    return path;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestSendRows : public QObject
{
    Q_OBJECT

private slots:
    void file_rows_take_their_start_from_the_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("seek");
        QTest::addColumn<QDateTime>("start");
        const QDateTime day(QDate(2024, 3, 15), QTime(10, 11, 12));
        QTest::newRow("camera, day, time") << "cam1_20240315_101112.jpg" << QByteArray() << day;
        QTest::newRow("four parts") << "front_door_20240315_101112.png" << QByteArray() << day;
        QTest::newRow("a fourteen-digit part wins") << "clip_20240315101112_x.mp4" << QByteArray() << day;
        // Both parts read as valid dates, so stopping at the first would give 2020.
        QTest::newRow("the later valid part wins")
            << "a_20200101000000_20240315101112_b.mp4" << QByteArray() << day;
        // 101112500 is 10:11:12 followed by 500 milliseconds.
        QTest::newRow("seven-character time keeps its digits")
            << "cam1_20240315_101112500.jpg" << QByteArray() << day.addMSecs(500);
        QTest::newRow("tif extension removed") << "clip_20240315_101112.tif" << QByteArray() << day;
        QTest::newRow("phone video") << "VID_20240315_101112.mp4" << QByteArray() << day;
        QTest::newRow("camera video with milliseconds") << "cam2_20240315_101112500.mkv" << QByteArray()
                                                        << day.addMSecs(500);
        // The digits are readable, but the trailing "x" means the date and time are no longer the
        // last two parts.
        QTest::newRow("unreadable name: file time") << "cam_20240315_101112_x.jpg" << QByteArray() << kFileTime;
        QTest::newRow("words between underscores: file time") << "my_holiday_video.mp4" << QByteArray() << kFileTime;
        QTest::newRow("folder named like a picture") << "Export.jpg/clip_20240315_101112.mp4" << QByteArray() << day;
        QTest::newRow("no underscore: file time") << "photo.jpg" << QByteArray() << kFileTime;
        // The date in the name (2020) must lose to the index. The audio line at .000 is passed
        // over for the first video line at .040, hence 40 ms.
        QTest::newRow("own recording: first index line")
            << "kwvideo_dir/1_20200101_000000.kwvideo"
            << QByteArray("20240315101112000:audio1:audio/aac:100\n20240315101112040:video1:frame/h264:96x64:1:300\n")
            << day.addMSecs(40);
        QTest::newRow("own recording without index line: file time")
            << "2_20200101_000000.kwvideo" << QByteArray("garbage\n") << kFileTime;
    }

    void file_rows_take_their_start_from_the_file()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, seek);
        QFETCH(QDateTime, start);
        QTemporaryDir dir;
        const QString path = make_file(dir, name);
        if (!seek.isEmpty()) {
            // Beside the file, in a folder whose own name holds "kwvideo".
            QString seek_path = path;
            // Drops the 7 letters of "kwvideo" and keeps the dot. Replacing the word throughout
            // the path would also change the folder "kwvideo_dir".
            seek_path.chop(7);
            make_file(dir, QDir(dir.path()).relativeFilePath(seek_path + "kwseek"), seek);
        }
        KWFile_presentation_widget row{QFileInfo(path), 600};
        QVERIFY(row.get_datetime_edit());
        QCOMPARE(row.get_datetime_edit()->dateTime(), start);
        QCOMPARE(row.get_datetime_edit()->displayFormat(), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        QCOMPARE(row.windowFilePath(), QFileInfo(path).absoluteFilePath());
        QCOMPARE(row.findChild<QLabel *>()->text(), QFileInfo(path).fileName());
        // The whole date and time is shown, seconds included.
        row.show();
        // The field has its real width only once the window is laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QLineEdit *text = row.get_datetime_edit()->findChild<QLineEdit *>();
        QVERIFY(text);
        QVERIFY2(text->fontMetrics().horizontalAdvance(text->displayText()) < text->contentsRect().width(),
                 qPrintable(text->displayText() + " in " + QString::number(text->contentsRect().width())));
    }

    void folder_rows_show_camera_and_period()
    {
        QTemporaryDir dir;
        KWFile_presentation_widget row(QFileInfo(dir.path()), "3", "20240315083000", "20240315101500", 600);
        QVERIFY(!row.get_datetime_edit());
        QStringList texts;
        for (QLabel *label : row.findChildren<QLabel *>())
            texts << label->text();
        // The day appears once, followed by both times; the list also fixes the order of the two
        // labels.
        QCOMPARE(texts, QStringList({"Camera 3", "[ 2024-03-15 / 08:30:00-10:15:00 ]"}));
        QCOMPARE(row.get_camera(), QStringLiteral("3"));
        QCOMPARE(row.get_first_timestamp(), QStringLiteral("20240315083000"));
        QVERIFY(!row.findChild<QPushButton *>()->icon().isNull());
        // A pixmap is null when its resource path cannot be loaded.
        QVERIFY(!QPixmap(":/imgs/arrow_up_white.png").isNull() && !QPixmap(":/imgs/arrow_down_white.png").isNull());
    }

    void deleting_asks_first_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("emitted");
        QTest::newRow("yes") << "Oui" << 1;
        QTest::newRow("no") << "Non" << 0;
    }

    void deleting_asks_first()
    {
        QFETCH(QString, answer);
        QFETCH(int, emitted);
        QTemporaryDir dir;
        const QString path = make_file(dir, "a.mp4");
        KWFile_presentation_widget row{QFileInfo(path), 600};
        QSignalSpy deleted(&row, &KWFile_presentation_widget::delete_kwfile_presentation);
        ostrel::test::DialogAnswerer answerer;
        // The answer is set up before delete_current, since a modal question would block there
        // until a button is pressed.
        answerer.pressButton(answer);
        row.delete_current();
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Attention"));
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Confirmer la suppression ?"));
        QCOMPARE(answerer.seen().first().buttons, QStringList({"Oui", "Non"}));
        QCOMPARE(deleted.count(), emitted);
        // After "Non" the spy is empty, and first() on an empty list is invalid.
        if (emitted)
            QCOMPARE(deleted.first().first().toString(), QFileInfo(path).absoluteFilePath());
    }
};

OSTREL_TEST(TestSendRows)
#include "tst_send_rows.moc"
