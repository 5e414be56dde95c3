#include "app/JSONparser.h"
#include "bridge/VideoPlugin.h"
#include "canvas/Canvas.h"
#include "support/TestRegistry.h"

#include <QJsonObject>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QtTest>

#include <memory>

// Page coordinates and sizes are numbers of any size the page likes; once
// read they convert to screen pixels without overflowing, and the window made
// from them is no larger than the screens show.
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
        // The window made from them fits the screens' available area, from
        // any tab position, and lies no further off it than its own size.
        QRect area;
        for (QScreen *screen : QGuiApplication::screens())
            area |= screen->availableGeometry();
        QVERIFY(!area.isEmpty());
        for (const int origin : {0, -32768, 32767}) {
            const std::unique_ptr<VideoPlugin> shown(JSONparser().create_video_plugin(load, QStringLiteral("S")));
            shown->create_display(nullptr, QRect(origin, origin, 1024, 700));
            const QRect window = shown->canvas()->geometry();
            QVERIFY2(window.width() <= area.width() && window.height() <= area.height(),
                     qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
            QVERIFY(window.width() >= 0 && window.height() >= 0);
            QVERIFY(window.left() >= area.left() - window.width() && window.left() <= area.right() + 1);
            QVERIFY(window.top() >= area.top() - window.height() && window.top() <= area.bottom() + 1);
            // Sizes the screens hold are kept as asked.
            if (sent > 0 && sent <= 400 && origin == 0)
                QCOMPARE(window.size(), QSize(int(sent), int(sent)));
        }

        // A position message reads them the same way.
        const QJsonObject entry{{"id", 1}, {"left", sent}};
        QCOMPARE(JSONparser::read_page_number(entry, QStringLiteral("left"), -1), read);
        QCOMPARE(JSONparser::read_page_number(entry, QStringLiteral("top"), -1), -1.0);
    }
};

OSTREL_TEST(TestPageGeometry)
#include "tst_page_geometry.moc"
