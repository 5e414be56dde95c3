/*
 * Drives the alarm list without a view: a model filled with hand-made vignettes, and a delegate
 * that is handed its painter, mouse events and indexes directly. A vignette's name and preset time
 * go in; the displayed text, the emitted signals and the painted pixels are checked. Painting has
 * an order to respect: the first paint only starts the decoding, so the picture is looked for in a
 * second paint, once the delegate has nothing left to decode.
 */
#include "player/AlarmItemDelegate.h"
#include "player/AlarmModel.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Reaches rows the view would never ask for.
struct OpenAlarmModel : AlarmModel
{
    using AlarmModel::AlarmModel;
    using AlarmModel::createIndex;
};

} // namespace

// The alarm list of the players: the vignette's time text, the model's
// roles and the tile's painting and hit areas.
class TestAlarmList : public QObject
{
    Q_OBJECT

    static Vignette named(const QString &fileName, const QString &timeText = QString())
    {
        // An empty time_text leaves the time to be read from the file name. A test that needs the
        // picture sets file_path itself.
        Vignette v;
        v.file_name = fileName;
        v.time_text = timeText;
        return v;
    }

private slots:
    void displayTime_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("timeText");
        QTest::addColumn<QString>("shown");
        // The day and the time are the two parts ahead of "-thumb": 20240131 and 142501 give
        // 2024-01-31 14:25:01. What stands before them, a camera alone or a camera and an alarm,
        // does not change the text.
        QTest::newRow("camera day time") << "12_20240131_142501-thumb.jpg" << "" << "2024-01-31 14:25:01";
        QTest::newRow("with alarm name") << "12_Intrusion_20240131_142501-thumb.jpg" << "" << "2024-01-31 14:25:01";
        // The preset time is taken although the name holds a readable one of 2024; the next row
        // has no name to fall back on.
        QTest::newRow("preset time wins") << "12_20240131_142501-thumb.jpg" << "20230102030405" << "2023-01-02 03:04:05";
        QTest::newRow("tag with time only") << "" << "20240101120000" << "2024-01-01 12:00:00";
        // The last four names have no readable pair of day and time, and give an empty text rather
        // than a partial one: 12_20240131.jpg has a day but no time, and 2024x131 is no day.
        QTest::newRow("empty day part") << "12__142501-thumb.jpg" << "" << "";
        QTest::newRow("empty time part") << "12_20240131_-thumb.jpg" << "" << "";
        QTest::newRow("too few parts") << "12_20240131.jpg" << "" << "";
        QTest::newRow("not a date") << "12_2024x131_142501-thumb.jpg" << "" << "";
    }
    void displayTime()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, timeText);
        QFETCH(QString, shown);
        AlarmModel model({named(fileName, timeText)});
        // toString() gives an empty string for an invalid variant as well, so the rows without a
        // time accept either answer.
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), shown);
    }

    void modelRolesAndRows()
    {
        Vignette v = named("3_10_20240101_120000-thumb.jpg");
        v.file_path = "/rec/3_10_20240101_120000-thumb.jpg";
        OpenAlarmModel model({v, named("4_20240101_130000-thumb.jpg")});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 1);
        QCOMPARE(model.data(model.index(0), AlarmModel::PicturePathRole).toString(), v.file_path);
        QVERIFY(!model.data(model.index(0), Qt::ToolTipRole).isValid());
        // A row at the end of the list has no data at all.
        QVERIFY(!model.data(model.createIndex(2, 0), Qt::DisplayRole).isValid());
        // Row -1 makes an index that isValid() refuses, whereas row 2 above makes one that looks
        // valid and has to be checked against the row count.
        QVERIFY(!model.data(model.createIndex(-1, 0), AlarmModel::PicturePathRole).isValid());
        QCOMPARE(model.vignette_at(model.index(1)).file_name, QString("4_20240101_130000-thumb.jpg"));
        // fromName() finds only types registered under that exact name, so this fails if Vignette
        // is left unregistered.
        QCOMPARE(QMetaType::fromName("Vignette"), QMetaType::fromType<Vignette>());
    }

    // Known to the meta-type system by its name, which makes one without a
    // parent.
    void delegateCreatedByTypeName()
    {
        // The star is part of the name: the pointer type is what is registered, and its
        // metaObject() is that of the class pointed to.
        const QMetaType type = QMetaType::fromName("AlarmItemDelegate*");
        QVERIFY(type.isValid());
        QVERIFY(type.metaObject());
        // newInstance() returns null unless the class has an invokable constructor that can be
        // called without arguments. The object has no parent, so the unique_ptr is its sole owner.
        std::unique_ptr<QObject> made(type.metaObject()->newInstance());
        auto *delegate = qobject_cast<AlarmItemDelegate *>(made.get());
        QVERIFY(delegate);
        QVERIFY(!delegate->parent());
        QSignalSpy pressed(delegate, &AlarmItemDelegate::cellButtonClicked);
        QVERIFY(pressed.isValid());
    }

    void pressAreas_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<bool>("download");
        // Tile (10,20)-(209,139): the button square is x 186..210, y 21..44.
        QTest::newRow("inside the square") << QPointF(200, 30) << true;
        QTest::newRow("square's left edge") << QPointF(186, 21) << true;
        QTest::newRow("one pixel left of it") << QPointF(185, 30) << false;
        // The square starts one row below the tile's top, so y 20 is on the tile but not on the
        // button. In the next row, y 45 is just past the square's last row, 44.
        QTest::newRow("top row of the tile") << QPointF(200, 20) << false;
        QTest::newRow("below the square") << QPointF(200, 45) << false;
        // Whole pixels decide: 185.5 rounds to 186, the first column of the square, while 185
        // stays outside.
        QTest::newRow("half rounds up into it") << QPointF(185.5, 30) << true;
        QTest::newRow("middle of the tile") << QPointF(100, 80) << false;
    }
    void pressAreas()
    {
        QFETCH(QPointF, at);
        QFETCH(bool, download);
        ostrel::test::LogCapture logs;
        AlarmModel model({named("1_20240101_120000-thumb.jpg")});
        AlarmItemDelegate delegate;
        QSignalSpy onButton(&delegate, &AlarmItemDelegate::cellDownloadButtonClicked);
        QSignalSpy onTile(&delegate, &AlarmItemDelegate::cellButtonClicked);
        QStyleOptionViewItem option;
        option.rect = QRect(10, 20, 200, 120);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The return value is true for the button alone. A press elsewhere on the tile is
        // announced by its signal, yet returns false.
        const bool taken = delegate.editorEvent(&press, &model, option, model.index(0));
        QCOMPARE(taken, download);
        QCOMPARE(onButton.count(), download ? 1 : 0);
        QCOMPARE(onTile.count(), download ? 0 : 1);
        // One of the spies is sure to hold a signal here, since the counts above end the test on a
        // mismatch; first() must not be called on an empty list.
        QCOMPARE(onButton.isEmpty() ? onTile.first().first().toModelIndex().row() : onButton.first().first().toModelIndex().row(), 0);
        QVERIFY(logs.contains("[INFO] AlarmItemDelegate :: Mouse MouseButtonPress"));

        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // The release must be left alone, or one click would be announced twice: the total stays
        // at the one signal of the press.
        QVERIFY(!delegate.editorEvent(&release, &model, option, model.index(0)));
        QCOMPARE(onButton.count() + onTile.count(), 1);
    }

    void tilePaintsPictureStretchedAndHover()
    {
        QTemporaryDir tmp;
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString path = tmp.filePath("5_20240101_120000-thumb.jpg");
        // Saved under a misleading suffix: the format comes from the contents.
        QVERIFY(red.save(tmp.filePath("x.png"), "PNG"));
        QVERIFY(QFile::rename(tmp.filePath("x.png"), path));
        Vignette v = named("5_20240101_120000-thumb.jpg");
        v.file_path = path;
        OpenAlarmModel model({v});
        AlarmItemDelegate delegate;

        // The tile is 145 high: 25 rows above the picture and 120 for the picture itself.
        QImage canvas(200, 145, QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 200, 145);
        {
            // The block ends the painter, and with it the drawing, before pixels are read from the
            // canvas.
            QPainter p(&canvas);
            delegate.paint(&p, option, model.index(0));
        }
        // The first paint never waits for the picture: a placeholder, the
        // picture decoded off the GUI thread, at the tile's size.
        QVERIFY(QColor(canvas.pixel(5, 30)) != QColor(Qt::red));
        QSignalSpy ready(&delegate, &AlarmItemDelegate::thumbnailReady);
        QVERIFY(ostrel::test::waitUntil([&] { return delegate.decoding() == 0; }, 10000));
        QCOMPARE(ready.count(), 1);
        // 200 x 120 pixels at 4 bytes make 96000 bytes, the most this picture may take when it is
        // kept at the size it is drawn.
        QVERIFY(delegate.cached_bytes() > 0 && delegate.cached_bytes() <= 200 * 120 * 4);
        {
            QPainter p(&canvas);
            delegate.paint(&p, option, model.index(0));
        }
        // The picture fills the tile below y = 25, whatever its own ratio.
        QCOMPARE(QColor(canvas.pixel(5, 30)), QColor(Qt::red));
        // y = 144 is the last row, so the picture reaches the bottom edge. With its 4:3 ratio kept
        // it would be 160 x 120 and leave 40 of the 200 columns bare.
        QCOMPARE(QColor(canvas.pixel(100, 144)), QColor(Qt::red));
        // Row 24 is the last one above the picture and must stay free of its red.
        QCOMPARE(QColor(canvas.pixel(5, 24)).red(), 0);

        QImage hovered(200, 145, QImage::Format_ARGB32);
        hovered.fill(Qt::black);
        option.state |= QStyle::State_MouseOver;
        {
            QPainter p(&hovered);
            delegate.paint(&p, option, model.index(0));
        }
        const QColor veil(hovered.pixel(5, 24));
        // On a black canvas, equal red and green above 40 can come from a light veil but not from
        // the red picture.
        QVERIFY2(veil.red() > 40 && veil.red() == veil.green(), qPrintable(veil.name()));

        // A row past the end draws only the button: nothing else is touched.
        QImage empty(200, 145, QImage::Format_ARGB32);
        empty.fill(Qt::black);
        // The hover flag is still set from the paint before and is cleared, so that no veil is
        // expected here.
        option.state = QStyle::State_None;
        {
            QPainter p(&empty);
            delegate.paint(&p, option, model.createIndex(1, 0));
        }
        QCOMPARE(QColor(empty.pixel(100, 100)), QColor(Qt::black));
    }
};

OSTREL_TEST(TestAlarmList)
#include "tst_alarmlist.moc"
