#include "app/JSONparser.h"
#include "bridge/VideoPlugin.h"
#include "support/TestRegistry.h"

#include <QJsonObject>
#include <QRect>
#include <QtTest>

#include <climits>
#include <memory>

// Page coordinates and sizes are numbers of any size the page likes; once
// read they convert to screen pixels without overflowing.
class TestPageGeometry : public QObject
{
    Q_OBJECT
private slots:
    void page_numbers_are_bounded_before_any_conversion_data()
    {
        QTest::addColumn<double>("sent");
        QTest::addColumn<double>("read");
        const double bound = JSONparser::kMaxPagePixels;
        QTest::newRow("ordinary, fraction kept") << 30.7 << 30.7;
        QTest::newRow("negative, as pages send to hide") << -400.0 << -400.0;
        QTest::newRow("at the bound") << bound << bound;
        QTest::newRow("past int") << 3e9 << bound;
        QTest::newRow("largest double") << 1e308 << bound;
        QTest::newRow("most negative") << -1e308 << -bound;
        QTest::newRow("just past the bound") << bound + 0.5 << bound;
    }
    void page_numbers_are_bounded_before_any_conversion()
    {
        QFETCH(double, sent);
        QFETCH(double, read);
        const QJsonObject load{{"mesg_type", "video_overlay_load"}, {"codec", "mjpeg"}, {"ip", "127.0.0.1"},
                               {"proto", "http"}, {"url", "/mjpeg"}, {"video_id", 1}, {"videoport", 80},
                               {"left", sent}, {"top", sent}, {"width", sent}, {"height", sent}};
        const std::unique_ptr<VideoPlugin> plugin(JSONparser().create_video_plugin(load, QStringLiteral("S")));
        QVERIFY(plugin);
        QCOMPARE(plugin->left(), read);
        QCOMPARE(plugin->top(), read);
        QCOMPARE(plugin->width(), read);
        QCOMPARE(plugin->height(), read);
        // What the windows' placement computes from them stays an int,
        // from any screen position.
        for (const int origin : {0, -32768, 32767}) {
            const double x = origin + plugin->left();
            QVERIFY2(x > double(INT_MIN) && x < double(INT_MAX), qPrintable(QString::number(x)));
        }

        // A position message reads them the same way.
        const QJsonObject entry{{"id", 1}, {"left", sent}};
        QCOMPARE(JSONparser::read_page_number(entry, QStringLiteral("left"), -1), read);
        QCOMPARE(JSONparser::read_page_number(entry, QStringLiteral("top"), -1), -1.0);
    }
};

OSTREL_TEST(TestPageGeometry)
#include "tst_page_geometry.moc"
