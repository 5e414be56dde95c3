/*
 * Exercises a single favourite tile without the page around it: how it reads its list of values,
 * what it paints, which signal a click sends and what its right-click menu deletes. The tile is
 * built from a string list in a fixed order, and signal spies must be attached before the click
 * they observe. Painting is checked by looking for light pixels in an off-screen image. The delete
 * test also needs a Deployment, as it compares the store before and after.
 */
#include "PageFixture.h"

#include "connection/favorisToolbar.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace pagetest;

namespace {
QImage render(favorisToolbar &tile)
{
    tile.resize(tile.sizeHint());
    QImage image(tile.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    // DrawWindowBackground is left out of the flags, so the black fill stays behind the text and
    // has_white() can pick the text out.
    tile.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Both edges are included, as QRect::right() and bottom() lie inside the rectangle, and the area
// must fit in the image. Blue is not looked at, so yellowish pixels count too.
bool has_white(const QImage &image, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) > 200)
                return true;
    return false;
}

// Answers the tile's context menu once it is open: the first entry, or
// nothing (a click outside closes it).
void answer_menu(bool choose)
{
    // Must be queued before the right click: the click does not return until the menu has closed,
    // so the answer has to come from the event loop that runs meanwhile.
    QTimer::singleShot(0, [choose] {
        ostrel::test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // If no menu opens within 3 seconds, nothing is pressed and the caller's own checks decide
        // the result.
        if (!menu)
            return;
        if (choose) {
            // A menu that has just opened has no entry highlighted, so Down moves to the first one
            // and Return triggers it.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
}
} // namespace

// The favourite tile: what it shows, what a click asks for, and the delete
// menu of a right click.
class TestFavorisToolbar : public QObject
{
    Q_OBJECT
private slots:
    // The flag is true when the text contains "true", with case respected: "istrue" passes and
    // "TRUE" does not.
    void the_https_flag_is_read_by_containment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("https");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("upper case") << "TRUE" << false;
        QTest::newRow("istrue") << "istrue" << true;
        QTest::newRow("false") << "false" << false;
    }

    void the_https_flag_is_read_by_containment()
    {
        QFETCH(QString, text);
        QFETCH(bool, https);
        favorisToolbar tile({"ops", "pw", "127.0.0.2", "443", "", text});
        QCOMPARE(tile.get_https(), https);
        QCOMPARE(tile.sizeHint(), QSize(130, 110));
    }

    void a_click_asks_for_the_old_connection_without_an_address()
    {
        // The values are login, password, ip, port, name and https flag. The seventh, the address,
        // is absent here, and that selects the old signal, whose arguments come in another order:
        // ip, port, login, password, https.
        favorisToolbar tile({"ops", "pw", "127.0.0.2", "8443", "", "true"});
        QSignalSpy old(&tile, &favorisToolbar::_old_favorisconnect);
        QSignalSpy byUrl(&tile, &favorisToolbar::favorisconnect);
        QTest::mouseClick(&tile, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QCOMPARE(byUrl.count(), 0);
        QCOMPARE(old.count(), 1);
        QCOMPARE(old.first(), QVariantList({"127.0.0.2", "8443", "ops", "pw", true}));

        // The ip is shown at (10, 20) when there is no name, the login at (15, 40).
        const QImage image = render(tile);
        // The y of a drawn text is its baseline, so the letters stand above it: rows 6 to 20 are
        // searched for the ip and 28 to 40 for the login.
        QVERIFY(has_white(image, QRect(10, 6, 60, 15)));
        QVERIFY(has_white(image, QRect(15, 28, 30, 13)));
        QVERIFY(!has_white(image, QRect(0, 0, 9, 110)));
        QVERIFY(!has_white(image, QRect(0, 45, 130, 65)));
    }

    void a_click_with_an_address_asks_for_that_address_only()
    {
        ostrel::test::LogCapture logs;
        favorisToolbar tile({"ops", "pw", "127.0.0.2", "443", "Quai", "true", "https://127.0.0.2/index.php?key=0123456789abcdef"});
        QSignalSpy old(&tile, &favorisToolbar::_old_favorisconnect);
        QSignalSpy byUrl(&tile, &favorisToolbar::favorisconnect);
        // The middle button connects just as the left one does in the test above.
        QTest::mouseClick(&tile, Qt::MiddleButton, Qt::NoModifier, QPoint(20, 20));
        QCOMPARE(old.count(), 0);
        QCOMPARE(byUrl.count(), 1);
        QCOMPARE(byUrl.first().at(0).toString(), QStringLiteral("https://127.0.0.2/index.php?key=0123456789abcdef"));
        QVERIFY(logs.contains("Main Windows::url_auto_connect + https://127.0.0.2/index.php"));
        // The address is logged up to index.php, while the signal still carries the whole of it,
        // key included.
        QVERIFY(!logs.contains("0123456789abcdef"));
    }

    void a_short_list_reads_the_missing_values_as_empty()
    {
        // Port, name, flag and address are missing. An empty flag does not contain "true", so
        // https is false, and the missing address leads to the old signal.
        favorisToolbar tile({"ops", "pw", "127.0.0.2"});
        QCOMPARE(tile.get_port(), QString());
        QCOMPARE(tile.get_hostname(), QString());
        QCOMPARE(tile.get_url(), QString());
        QVERIFY(!tile.get_https());
        QSignalSpy old(&tile, &favorisToolbar::_old_favorisconnect);
        QTest::mouseClick(&tile, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QCOMPARE(old.count(), 1);
        QCOMPARE(old.first(), QVariantList({"127.0.0.2", "", "ops", "pw", false}));
        // Braces are needed: with parentheses this line would declare a function.
        favorisToolbar empty{QStringList()};
        QCOMPARE(empty.get_ip(), QString());
    }

    void the_right_click_menu_deletes_only_when_chosen()
    {
        Deployment home;
        home.write_store("[favoris]\n127.0.0.2-ops\\serv_ip=127.0.0.2\n127.0.0.3-ops\\serv_ip=127.0.0.3\n");
        favorisToolbar tile({"ops", "pw", "127.0.0.2", "443", "Quai", "true"});
        tile.show();
        QSignalSpy reloads(&tile, &favorisToolbar::reloadfavoris);

        // Closing the menu without a choice must neither ask for a reload nor touch the store.
        answer_menu(false);
        QTest::mouseClick(&tile, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
        QCOMPARE(reloads.count(), 0);
        QCOMPARE(home.read_store().subgroups("favoris"), QStringList({"127.0.0.2-ops", "127.0.0.3-ops"}));

        answer_menu(true);
        QTest::mouseClick(&tile, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
        QCOMPARE(reloads.count(), 1);
        QCOMPARE(home.read_store().subgroups("favoris"), QStringList({"127.0.0.3-ops"}));
    }
};

OSTREL_TEST(TestFavorisToolbar)
#include "tst_favoris_toolbar.moc"
