/*
 * Exercises the conversion of a picture file into a JPEG fitted to a transmission profile. The
 * tests draw or write their own pictures in a temporary folder, pass the path, a profile text and
 * a work folder to convert_jpeg, then read the returned file back to check its name, size and
 * pixels. They cover the size read from the profile, the fit into that size, the turn asked for by
 * an orientation tag, and equal file names from different folders. An empty returned path stands
 * for failure. No state is shared between the tests, so they can run in any order.
 */
#include "transmission/KW_Transcode_log.h"
#include "transmission_pages/KW_PictureConversion.h"

#include "TaggedJpeg.h"
#include "tests/support/TestRegistry.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>


// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. QFETCH finds a column by its name, so column names
// and types must agree in both.
class TestPictureConversion : public QObject
{
    Q_OBJECT

private slots:
    void profiles_give_sizes_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QSize>("size");
        QTest::newRow("medium") << "MEDIUM (1280x960)" << QSize(1280, 960);
        QTest::newRow("original") << QString::fromUtf8("Qualité originale") << QSize(-1, -1);
        // Without an "x" the text gives no size at all, the same result as a profile that names
        // none. With an "x", the two sides are judged apart: an empty side gives -1, a side that
        // is no number gives 0.
        QTest::newRow("no x") << "ODD (1280)" << QSize(-1, -1);
        QTest::newRow("empty height") << "ODD (1280x)" << QSize(1280, -1);
        QTest::newRow("not a number") << "ODD (abcx960)" << QSize(0, 960);
    }

    void profiles_give_sizes()
    {
        QFETCH(QString, profile);
        QFETCH(QSize, size);
        QCOMPARE(KW_PictureConversion::target_size(profile), size);
    }

    void pictures_are_fitted_and_written_as_jpeg_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("output");
        QTest::newRow("landscape into medium") << "a.png" << QSize(4000, 3000) << "MEDIUM (1280x960)" << "a_1280x960.jpeg";
        // The proportions are kept, so the tighter side decides: 960/4000 = 0.24 is less than
        // 1280/3000, and 3000 x 0.24 = 720, hence 720x960.
        QTest::newRow("portrait into medium") << "b.png" << QSize(3000, 4000) << "MEDIUM (1280x960)" << "b_720x960.jpeg";
        QTest::newRow("original size") << "c.tif" << QSize(320, 200) << QString::fromUtf8("Qualité originale")
                                       << "c_320x200.jpeg";
        // The profile is a target and not just an upper limit: 64x48 is scaled up ten times to
        // 640x480.
        QTest::newRow("smaller picture enlarged") << "d.jpg" << QSize(64, 48) << "LOW (640x480)" << "d_640x480.jpeg";
    }

    void pictures_are_fitted_and_written_as_jpeg()
    {
        QFETCH(QString, name);
        QFETCH(QSize, picture);
        QFETCH(QString, profile);
        QFETCH(QString, output);
        QTemporaryDir dir;
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        QVERIFY(image.save(path));
        // The work folder is not created here, so the conversion has to make it before it can
        // write.
        const QString work = dir.filePath("work/");
        const QString converted = KW_PictureConversion::convert_jpeg(path, profile, work);
        QCOMPARE(converted, QDir(work).filePath(output));
        QImageReader reader(converted);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // The expected width is cut from the output name: "b_720x960.jpeg" gives "720x960.jpeg"
        // after the underscore, then "720" before the "x". Picture names in the table must
        // therefore hold no underscore.
        QCOMPARE(reader.size().width(), output.section('_', 1).section('x', 0, 0).toInt());
        QVERIFY(QFile::exists(path)); // the chosen picture stays as it was
    }

    void same_names_from_two_sources_never_collide()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("one")) && QDir().mkpath(dir.filePath("two")));
        QStringList outputs;
        // Both pictures have the same name and size, so their output names would be equal too.
        // Only the work folder, derived from the full source path, can keep them apart.
        for (const char *folder : {"one", "two"}) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(QString::fromLatin1(folder) == "one" ? Qt::red : Qt::blue);
            const QString path = dir.filePath(QString::fromLatin1(folder) + "/IMG_0001.png");
            QVERIFY(image.save(path));
            const QString work = dir.filePath("work/")
                + KW_Transcode_log::work_folder_name("127.0.0.1", "443", "K3Y", path) + "/";
            outputs << KW_PictureConversion::convert_jpeg(path, QString::fromUtf8("Qualité originale"), work);
        }
        // Checked first, because one failed conversion would also make the two paths differ.
        QVERIFY(!outputs[0].isEmpty() && !outputs[1].isEmpty());
        QVERIFY(outputs[0] != outputs[1]);
        // Read only after both conversions, so a second output written over the first would show
        // up as blue here. The limit of 200 instead of 255 leaves room for JPEG loss.
        QCOMPARE(QImage(outputs[0]).pixelColor(5, 5).red() > 200, true);
        QCOMPARE(QImage(outputs[1]).pixelColor(5, 5).blue() > 200, true);
    }

    // The picture sent is the one the phone shows: turned upright, its
    // width and height swapped for a quarter turn.
    void tagged_pictures_are_sent_upright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        // Names the side that must be light in the result. The stored picture is light on its
        // left: a half turn moves that to the right, a quarter turn clockwise (6) to the top, and
        // one the other way (8) to the bottom.
        QTest::addColumn<QString>("white");
        QTest::newRow("upright") << 1 << QSize(64, 48) << "left";
        QTest::newRow("turned half a turn") << 3 << QSize(64, 48) << "right";
        QTest::newRow("portrait, turned right (6)") << 6 << QSize(48, 64) << "top";
        QTest::newRow("portrait, turned left (8)") << 8 << QSize(48, 64) << "bottom";
        // Values no camera writes: the picture goes as it is stored.
        QTest::newRow("no orientation (0)") << 0 << QSize(64, 48) << "left";
        QTest::newRow("past the last orientation (9)") << 9 << QSize(64, 48) << "left";
        QTest::newRow("largest value (65535)") << 65535 << QSize(64, 48) << "left";
    }

    void tagged_pictures_are_sent_upright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QString, white);
        QTemporaryDir dir;
        const QString path = dir.filePath("phone.jpg");
        QVERIFY(make_tagged_jpeg(path, orientation));
        const QString converted = KW_PictureConversion::convert_jpeg(path, QString::fromUtf8("Qualité originale"), dir.filePath("w/"));
        QVERIFY(!converted.isEmpty());
        QImageReader reader(converted);
        // The pixels are read as stored. Otherwise an orientation tag left in the output could
        // turn the picture on reading and hide that its pixels were never turned.
        reader.setAutoTransform(false);
        const QImage out = reader.read();
        QCOMPARE(out.size(), size);
        const int w = out.width();
        const int h = out.height();
        // The samples lie an eighth of the side in from the edge: for a width of 64, x is 8 on the
        // left and 64 - 1 - 8 = 55 on the right.
        const QHash<QString, QPoint> at{{"left", QPoint(w / 8, h / 2)},
                                        {"right", QPoint(w - 1 - w / 8, h / 2)},
                                        {"top", QPoint(w / 2, h / 8)},
                                        {"bottom", QPoint(w / 2, h - 1 - h / 8)}};
        const QHash<QString, QString> opposite{{"left", "right"}, {"right", "left"}, {"top", "bottom"}, {"bottom", "top"}};
        QVERIFY2(qGray(out.pixel(at.value(white))) > 200, qPrintable(white));
        // The opposite side must be dark as well, or an all-white picture would pass.
        QVERIFY2(qGray(out.pixel(at.value(opposite.value(white)))) < 60, qPrintable(opposite.value(white)));
    }

    void unreadable_pictures_give_nothing()
    {
        QTemporaryDir dir;
        QFile bad(dir.filePath("bad.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a picture");
        // Closing writes out the buffered bytes before the converter opens the file.
        bad.close();
        QVERIFY(KW_PictureConversion::convert_jpeg(bad.fileName(), "MEDIUM (1280x960)", dir.filePath("w/")).isEmpty());
        QVERIFY(KW_PictureConversion::convert_jpeg(dir.filePath("missing.png"), "", dir.filePath("w/")).isEmpty());
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(dir.filePath("zero.png")));
        // The picture itself is good here, so only the zero size can make the conversion fail.
        QVERIFY(KW_PictureConversion::convert_jpeg(dir.filePath("zero.png"), "ZERO (0x0)", dir.filePath("w/")).isEmpty());
    }
};

OSTREL_TEST(TestPictureConversion)
#include "tst_picture_conversion.moc"
