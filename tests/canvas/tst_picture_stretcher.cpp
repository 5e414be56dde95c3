#include "canvas/PictureStretcher.h"
#include "support/TestRegistry.h"

#include <QColor>
#include <QtTest>

#include <vector>

namespace {

// A picture over a buffer of exactly its rows (line bytes apart), left half
// red and right half blue (all red when one column wide): a read or write
// past its last row lands outside the buffer, where the address sanitizer
// sees it.
struct SourcePicture
{
    std::vector<uchar> bytes;
    QImage image;
    SourcePicture(int w, int h, int line)
        : bytes(size_t(line) * size_t(h), 0x55)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uchar *p = bytes.data() + size_t(y) * line + 4 * x;
                const bool left = w == 1 || x < w / 2;
                p[0] = left ? 0 : 255; // B
                p[1] = 0;
                p[2] = left ? 255 : 0; // R
                p[3] = 255;
            }
        if (w > 0 && h > 0)
            image = QImage(bytes.data(), w, h, line, QImage::Format_RGB32);
    }
};

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8
        && std::abs(a.blue() - b.blue()) <= 8;
}

} // namespace

// The canvas's small pictures stretched to their tile, at the sizes tiles
// and cameras really give: one pixel, odd widths, rows padded past the
// picture, a picture larger than its widget, a widget of no size.
class TestPictureStretcher : public QObject
{
    Q_OBJECT
private slots:
    void stretches_any_size_it_is_given_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("padding"); // bytes past each row
        QTest::addColumn<QSize>("target");
        QTest::newRow("one pixel grown to a strip tile") << QSize(1, 1) << 0 << QSize(160, 160);
        QTest::newRow("one pixel to one pixel of another shape") << QSize(1, 1) << 0 << QSize(1, 3);
        QTest::newRow("odd sizes grown") << QSize(161, 91) << 0 << QSize(163, 97);
        QTest::newRow("odd sizes shrunk to one pixel") << QSize(7, 3) << 0 << QSize(1, 1);
        QTest::newRow("one column grown") << QSize(1, 90) << 0 << QSize(3, 160);
        QTest::newRow("one row grown") << QSize(160, 1) << 0 << QSize(161, 2);
        QTest::newRow("rows padded past the picture") << QSize(161, 91) << 12 << QSize(160, 160);
        QTest::newRow("odd rows padded, shrunk") << QSize(33, 17) << 4 << QSize(11, 3);
        QTest::newRow("picture larger than its widget") << QSize(352, 288) << 0 << QSize(100, 50);
        QTest::newRow("widget of no size") << QSize(160, 90) << 0 << QSize(0, 0);
        QTest::newRow("widget of no height") << QSize(160, 90) << 0 << QSize(160, 0);
        QTest::newRow("no picture") << QSize(0, 0) << 0 << QSize(160, 90);
    }
    void stretches_any_size_it_is_given()
    {
        QFETCH(QSize, source);
        QFETCH(int, padding);
        QFETCH(QSize, target);
        SourcePicture picture(source.width(), source.height(), 4 * source.width() + padding);
        PictureStretcher stretcher;
        for (int pass = 0; pass < 2; ++pass) {
            const QImage &out = stretcher.stretch(picture.image, target);
            if (picture.image.isNull() || target.isEmpty()) {
                QVERIFY(out.isNull());
                continue;
            }
            QCOMPARE(out.size(), target);
            QCOMPARE(out.format(), QImage::Format_RGB32);
            const int mid = target.height() / 2;
            if (source.width() == 1) {
                for (int y = 0; y < target.height(); ++y)
                    for (int x = 0; x < target.width(); ++x)
                        QVERIFY2(near(out.pixelColor(x, y), Qt::red),
                                 qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(out.pixelColor(x, y).name())));
            } else if (target.width() >= 4) {
                QVERIFY2(near(out.pixelColor(0, mid), Qt::red), qPrintable(out.pixelColor(0, mid).name()));
                QVERIFY2(near(out.pixelColor(target.width() - 1, mid), Qt::blue),
                         qPrintable(out.pixelColor(target.width() - 1, mid).name()));
            }
        }
        // A size it cannot make leaves nothing behind, and the next size is
        // made afresh.
        QVERIFY(stretcher.stretch(picture.image, QSize()).isNull());
        if (!picture.image.isNull())
            QCOMPARE(stretcher.stretch(picture.image, QSize(9, 7)).size(), QSize(9, 7));
    }

    // The next picture of the same size is drawn into the picture it keeps,
    // not a new one; a picture of its own the caller still holds is left as
    // it was.
    void keeps_one_picture_and_never_rewrites_a_shared_one()
    {
        SourcePicture red(160, 90, 640);
        SourcePicture other(161, 91, 644);
        PictureStretcher stretcher;
        const uchar *first = stretcher.stretch(red.image, QSize(160, 160)).constBits();
        QVERIFY(first);
        QCOMPARE(stretcher.stretch(other.image, QSize(160, 160)).constBits(), first);
        const QImage kept = stretcher.picture();
        const QImage before = kept.copy();
        stretcher.stretch(red.image, QSize(160, 160));
        QCOMPARE(kept, before);
        stretcher.clear();
        QVERIFY(stretcher.picture().isNull());
    }
};

OSTREL_TEST(TestPictureStretcher)
#include "tst_picture_stretcher.moc"
