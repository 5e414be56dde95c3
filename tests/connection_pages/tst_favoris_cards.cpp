/*
 * Checks how favourites look as cards and how they react to the mouse. The card tests load a model
 * from a written store and read single pixels of a painted picture, or open a page and watch the
 * signals of its delegate. The drop tests press a card, which leaves its key with the page, then
 * send drag events to a table, a title or the free space. They compare the signal's arguments and,
 * after settle, the lists found in the settings. Each test writes its own store in a fresh
 * Deployment before it loads a model or opens a page.
 */
#include "PageFixture.h"

#include "connection/DropableScrollArea.h"
#include "connection/FavorisItemDelegate.h"
#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "connection/TitleDropWidget.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDataStream>
#include <QFontMetrics>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace pagetest;

namespace {
// Equal channels give the background a greenness of 0, and 85 is well under the 200 that is_white
// asks for, so neither check can be set off by it.
const QColor kBackground(85, 85, 85);

// One card painted by the delegate into a 260 x 100 picture over an opaque
// background, as a table cell at (0, 0).
QImage paint_card(const FavorisModel &model, const QModelIndex &index, bool hovered = false)
{
    // The size of a table cell on the page, so pixel positions in the picture are also positions
    // in a cell whose corner is at (0, 0).
    QImage image(260, 100, QImage::Format_ARGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 260, 100);
    option.state = QStyle::State_Enabled;
    if (hovered)
        option.state |= QStyle::State_MouseOver;
    // The constructor takes a model that is not const, while the tests hand over a const
    // reference.
    FavorisItemDelegate delegate(const_cast<FavorisModel *>(&model), nullptr);
    delegate.paint(&painter, option, index);
    // The painter has to let go of the picture before a caller reads its pixels.
    painter.end();
    return image;
}

bool is_white(QRgb pixel)
{
    // The lightest card fill comes to about 122 per channel, so it stays far below this limit,
    // while the core of an antialiased white stroke passes it.
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

int greenness(QRgb pixel)
{
    // Zero for any grey, which includes the background and both card fills. Only a coloured stroke
    // moves it, even when antialiasing has blended the stroke with what lies below.
    return qGreen(pixel) - qRed(pixel);
}

// Whether any pixel of the rectangle is (near) white: text or the menu mark.
bool has_white(const QImage &image, const QRect &area)
{
    // QRect's bottom() and right() are the last row and column inside it, hence the "<=". The area
    // has to lie within the picture, as pixel() has no valid answer outside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (is_white(image.pixel(x, y)))
                return true;
    return false;
}

QList<Fav> card_store()
{
    return {
        {0, "Quai", "127.0.0.2", "https://127.0.0.2/index.php?key=0123456789abcdef", "", 0, "ops"},
        {1, "Entrepôt", "127.0.0.3", "https://127.0.0.3/index.php", "", 1, "", "serv_auto_connect=true"},
        {2, QString(80, QLatin1Char('W')), "127.0.0.4", "https://127.0.0.4/index.php", "", 2, "", "serv_auto_connect=false"},
    };
}
} // namespace

// The card of a favourite: its geometry, colours, marks and texts, painted
// into pictures, and what a click on each part of it asks for.
class TestFavorisCards : public QObject
{
    Q_OBJECT
private slots:
    void card_fill_covers_its_rectangle_and_lightens_under_the_pointer()
    {
        Deployment home;
        home.write_store(store_text(card_store()));
        FavorisModel model;
        // Three columns in one row: the positions 0 to 2 in the store put each favourite in the
        // column of the same number.
        model.set_grid_size(3, 1);
        model.load_group(QString());

        for (bool hovered : {false, true}) {
            const QImage card = paint_card(model, model.index(0, 0), hovered);
            // Card: x 20..229, y 5..84, filled with black (or light grey
            // under the pointer) at alpha 80 over the background.
            const int expected = hovered ? 85 + (204 - 85) * 80 / 255 : 85 * (255 - 80) / 255;
            // Four of the points are the card's corners and the fifth lies below the texts, so no
            // letter can cover them. The expected red is 85 * 175 / 255 = 58 normally and 85 + 119
            // * 80 / 255 = 122 under the pointer. The tolerance of 2 allows for rounding in the
            // blend.
            for (const QPoint &inside : {QPoint(20, 5), QPoint(25, 80), QPoint(229, 84), QPoint(229, 5), QPoint(20, 84)})
                QVERIFY2(qAbs(qRed(card.pixel(inside)) - expected) <= 2,
                         qPrintable(QStringLiteral("inside %1,%2: %3").arg(inside.x()).arg(inside.y()).arg(qRed(card.pixel(inside)))));
            // The first four points are one pixel beyond each side of the card, so a card that is
            // a single pixel too large fails here.
            for (const QPoint &outside : {QPoint(19, 40), QPoint(230, 40), QPoint(100, 4), QPoint(100, 85), QPoint(250, 95)})
                QCOMPARE(card.pixel(outside), kBackground.rgb());
        }
    }

    void only_a_favourite_marked_true_gets_the_green_frame()
    {
        Deployment home;
        home.write_store(store_text(card_store()));
        FavorisModel model;
        model.set_grid_size(3, 1);
        model.load_group(QString());

        // The stroke may fall on either of two neighbouring pixels, so the greener one counts.
        // Both the right and the bottom edge have to show; a green spot on one side alone is not a
        // frame.
        auto frame_shows = [](const QImage &card) {
            // The frame's right edge runs at x 231 (outside the card) and its
            // bottom edge at y 86, half a pixel wide and antialiased.
            return std::max(greenness(card.pixel(230, 40)), greenness(card.pixel(231, 40))) > 20
                && std::max(greenness(card.pixel(120, 85)), greenness(card.pixel(120, 86))) > 20;
        };
        QVERIFY(!frame_shows(paint_card(model, model.index(0, 0)))); // no mark
        QVERIFY(frame_shows(paint_card(model, model.index(0, 1))));  // "true"
        QVERIFY(!frame_shows(paint_card(model, model.index(0, 2)))); // "false"
    }

    void menu_mark_sits_at_the_top_left_of_its_area()
    {
        Deployment home;
        home.write_store(store_text(card_store()));
        FavorisModel model;
        model.set_grid_size(3, 1);
        model.load_group(QString());
        const QImage card = paint_card(model, model.index(0, 0));
        // The mark's three bars, scaled from 64 to 30 pixels, fill rows 7-9,
        // 14-16 and 21-23 of the 30 x 30 picture drawn at (190, 54).
        for (int row : {61, 63, 68, 70, 75, 77})
            QVERIFY2(is_white(card.pixel(205, row)), qPrintable(QString::number(row)));
        // The rows just outside each bar. The area is 35 high and the picture 30, so a mark
        // centred in it would sit about two rows lower and fail on rows 61 and 64.
        for (int row : {60, 64, 67, 71, 74, 78})
            QVERIFY2(!is_white(card.pixel(205, row)), qPrintable(QString::number(row)));
        // Nothing white to the right of the mark (x 220 to 239) or to the left of its upper part
        // (x 170 to 188).
        QVERIFY(!has_white(card, QRect(220, 54, 20, 35)));
        QVERIFY(!has_white(card, QRect(170, 54, 19, 8)));
    }

    void title_and_login_stay_in_their_rectangles()
    {
        Deployment home;
        home.write_store(store_text(card_store()));
        FavorisModel model;
        model.set_grid_size(3, 1);
        model.load_group(QString());

        const QImage withLogin = paint_card(model, model.index(0, 0));
        QVERIFY(has_white(withLogin, QRect(30, 10, 60, 20)));   // "Quai"
        QVERIFY(has_white(withLogin, QRect(30, 43, 60, 25)));   // "ops"
        const QImage noLogin = paint_card(model, model.index(0, 1));
        QVERIFY(has_white(noLogin, QRect(30, 10, 60, 20)));
        // The area ends at x 179 to keep clear of the menu mark, which starts at x 190 and would
        // count as white.
        QVERIFY(!has_white(noLogin, QRect(30, 35, 150, 18)));

        // 80 wide letters do not fit at 5 points: drawn at 5 points, elided
        // at the right edge of the title rectangle (x 219).
        const QImage longName = paint_card(model, model.index(0, 2));
        // White close to the right edge shows that the long name uses the full width; the ten
        // columns beyond it, up to the card's own edge, have to stay free of letters.
        QVERIFY(has_white(longName, QRect(180, 10, 40, 30)));
        QVERIFY(!has_white(longName, QRect(220, 10, 10, 40)));

        // fit_font needs a painter to measure with, so a small picture supplies one. What is
        // painted on it does not matter.
        QImage scratch(10, 10, QImage::Format_ARGB32);
        QPainter painter(&scratch);
        QFont font = painter.font();
        font.setPointSize(12);
        const QRect title = FavorisItemDelegate::title_rect(QRect(0, 0, 260, 100));
        QCOMPARE(title, QRect(QPoint(30, 10), QPoint(219, 59)));
        // The short name fits at once and keeps the 12 points it came with; the long one is
        // reduced to 5 and stops there although it is still too wide. That is why the elided text
        // is checked as well: its last character has to be the ellipsis.
        QCOMPARE(FavorisItemDelegate::fit_font(font, QStringLiteral("Quai"), title, &painter).pointSize(), 12);
        const QFont fitted = FavorisItemDelegate::fit_font(font, QString(80, QLatin1Char('W')), title, &painter);
        QCOMPARE(fitted.pointSize(), 5);
        QVERIFY(QFontMetrics(fitted).elidedText(QString(80, QLatin1Char('W')), Qt::ElideRight, title.width())
                    .endsWith(QChar(0x2026)));
        QFont unsized;
        // A font sized in pixels reports a point size of -1, which is no usable start for a search
        // downwards.
        unsized.setPixelSize(12); // no point size: starts from 10
        QCOMPARE(FavorisItemDelegate::fit_font(unsized, QStringLiteral("Quai"), title, &painter).pointSize(), 10);
    }

    void a_blank_cell_paints_nothing()
    {
        Deployment home;
        home.write_store(store_text(card_store()));
        FavorisModel model;
        // One column more than the store has favourites, so the cell at column 3 exists in the
        // model but shows none. The whole picture is compared, which would reveal even a faint
        // fill or frame.
        model.set_grid_size(4, 1);
        model.load_group(QString());
        QImage expected(260, 100, QImage::Format_ARGB32);
        expected.fill(kBackground);
        QCOMPARE(paint_card(model, model.index(0, 3)), expected);
    }

    void part_rectangles_of_a_cell_data()
    {
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QRect>("title");
        QTest::addColumn<QRect>("login");
        QTest::addColumn<QRect>("image");
        QTest::addColumn<QRect>("click");
        // The expected rectangles are given by their first and last points, both inside. The click
        // band begins two rows below the top of the image area and ends eleven rows above its
        // bottom.
        QTest::newRow("260 x 100 at 0,0") << QRect(0, 0, 260, 100) << QRect(QPoint(30, 10), QPoint(219, 59))
                                          << QRect(QPoint(30, 43), QPoint(239, 67)) << QRect(QPoint(190, 54), QPoint(219, 88))
                                          << QRect(QPoint(190, 56), QPoint(219, 77));
        // The same cell moved by two columns of 260 and one row of 100, so each rectangle has to
        // move by (520, 100): the title's corner goes from (30, 10) to (550, 110). A rectangle
        // computed without the cell's own corner would pass the first row and fail this one.
        QTest::newRow("second row, third column") << QRect(520, 100, 260, 100) << QRect(QPoint(550, 110), QPoint(739, 159))
                                                  << QRect(QPoint(550, 143), QPoint(759, 167))
                                                  << QRect(QPoint(710, 154), QPoint(739, 188))
                                                  << QRect(QPoint(710, 156), QPoint(739, 177));
    }

    void part_rectangles_of_a_cell()
    {
        QFETCH(QRect, cell);
        QFETCH(QRect, title);
        QFETCH(QRect, login);
        QFETCH(QRect, image);
        QFETCH(QRect, click);
        QCOMPARE(FavorisItemDelegate::title_rect(cell), title);
        QCOMPARE(FavorisItemDelegate::login_rect(cell), login);
        QCOMPARE(FavorisItemDelegate::menu_image_rect(cell), image);
        QCOMPARE(FavorisItemDelegate::menu_click_rect(cell), click);
        // Both ends count: 219 - 190 + 1 = 30 wide, 88 - 54 + 1 = 35 high, and 77 - 56 + 1 = 22
        // high for the band.
        QCOMPARE(image.size(), QSize(30, 35));
        QCOMPARE(click.size(), QSize(30, 22));
    }

    void a_release_opens_the_menu_only_inside_its_band_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("menu");
        // The band covers x 190 to 219 and y 56 to 77. Two rows test its corners, four test points
        // just outside or further along one side, and the point at y 80 is still in the image area
        // but already too low to open the menu.
        QTest::newRow("in the band") << QPoint(200, 70) << true;
        QTest::newRow("below the band, on the mark") << QPoint(200, 80) << false;
        QTest::newRow("top left corner of the band") << QPoint(190, 56) << true;
        QTest::newRow("bottom right corner of the band") << QPoint(219, 77) << true;
        QTest::newRow("one row above the band") << QPoint(200, 55) << false;
        QTest::newRow("one row below the band") << QPoint(200, 78) << false;
        QTest::newRow("one column left of it") << QPoint(189, 60) << false;
        QTest::newRow("one column right of it") << QPoint(220, 60) << false;
        QTest::newRow("on the title") << QPoint(60, 20) << false;
    }

    void a_release_opens_the_menu_only_inside_its_band()
    {
        QFETCH(QPoint, at);
        QFETCH(bool, menu);
        Deployment home;
        home.write_store(store_text(card_store()));
        auto page = make_page(1060, 700);
        FavorisTableView *table = table_of(*page, QString());
        QVERIFY(table);
        // With the first cell at the viewport's origin, the points of the data rows can be used as
        // they are, without adding a cell's corner.
        QCOMPARE(table->visualRect(table->model()->index(0, 0)), QRect(0, 0, 260, 100));
        auto *delegate = qobject_cast<FavorisItemDelegate *>(table->itemDelegate());
        QVERIFY(delegate);
        QSignalSpy menus(delegate, &FavorisItemDelegate::option_menu);
        QSignalSpy connects(delegate, &FavorisItemDelegate::connect);
        // The page would act on them: only the delegate's requests are looked at.
        QObject::disconnect(delegate, nullptr, page.get(), nullptr);

        // Any button: a right release on the band opens the menu as well.
        click(table, at, menu ? Qt::RightButton : Qt::LeftButton);
        // One release makes exactly one request: the menu inside the band, a connection elsewhere
        // on the card.
        QCOMPARE(menus.count(), menu ? 1 : 0);
        QCOMPARE(connects.count(), menu ? 0 : 1);
        if (menu) {
            // The menu request carries the release point in viewport coordinates, then the model
            // and the table it came from.
            QCOMPARE(menus.first().at(0).toPoint(), at);
            QCOMPARE(menus.first().at(1).value<FavorisModel *>(), qobject_cast<FavorisModel *>(table->model()));
            QCOMPARE(menus.first().at(2).value<FavorisTableView *>(), table);
        } else {
            QCOMPARE(connects.first().at(0).value<QModelIndex>(), table->model()->index(0, 0));
        }
    }

    // The name of a dragged favourite is its key, held by both the table and the page. A press on
    // a card sets it; a release, or a press on a blank cell, empties it on the page.
    void a_press_names_the_dragged_favourite()
    {
        Deployment home;
        home.write_store(store_text(card_store()));
        auto page = make_page(1060, 700);
        FavorisTableView *table = table_of(*page, QString());
        press(table, cell_centre(table, 0, 1));
        QCOMPARE(table->dragged_name(), QStringLiteral("1-127.0.0.3-"));
        QCOMPARE(page->dragged_name(), QStringLiteral("1-127.0.0.3-"));
        release(table, cell_centre(table, 0, 1));
        // A click is over: no favourite is left named for a later drop.
        QCOMPARE(page->dragged_name(), QString());
        // This press has no release, so the name is still set when the blank cell is pressed;
        // otherwise the check below would prove nothing.
        press(table, cell_centre(table, 0, 1));
        press(table, cell_centre(table, 0, 3)); // blank cell
        QCOMPARE(page->dragged_name(), QString());
    }

    void the_drag_payload_tool_tip_and_status_tip_carry_no_credential()
    {
        Deployment home;
        QList<Fav> store = card_store();
        // This fourth favourite takes column 3 of the page's first row. Like the one in column 0,
        // it has an address with a query value that must not leave the model.
        store << Fav{3, "Compte", "127.0.0.5", "https://127.0.0.5/index.php?kwaccount64=bm9uY2U9MXx1c2VyX3Bhc3N3b3Jk", "", 3,
                     "guest"};
        home.write_store(store_text(store));
        auto page = make_page(1060, 700);
        FavorisTableView *table = table_of(*page, QString());
        QVERIFY(table->toolTip().isEmpty());
        auto *model = qobject_cast<FavorisModel *>(table->model());
        for (const QModelIndex &index : {model->index(0, 0), model->index(0, 3)}) {
            // mimeData() returns a new object that belongs to the caller.
            std::unique_ptr<QMimeData> payload(model->mimeData({index}));
            QVERIFY(payload);
            QString everything;
            for (const QString &format : payload->formats()) {
                QByteArray bytes = payload->data(format);
                // A model's default payload is a run of row, column and role map for each item. It
                // has to be decoded first: QDataStream stores strings as UTF-16, so a search for
                // plain text in the raw bytes would find nothing and the test would pass for the
                // wrong reason.
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                while (!stream.atEnd()) {
                    int row, column;
                    QMap<int, QVariant> roles;
                    stream >> row >> column >> roles;
                    for (const QVariant &value : roles)
                        everything += value.toString() + QLatin1Char('\n');
                }
            }
            everything += model->data(index, Qt::ToolTipRole).toString() + model->data(index, Qt::StatusTipRole).toString();
            // Both the parameter names and the start of their values are searched, so a value
            // passed on without its name is caught too.
            QVERIFY2(!everything.contains(QLatin1String("key=")), qPrintable(everything));
            QVERIFY2(!everything.contains(QLatin1String("kwaccount64")), qPrintable(everything));
            QVERIFY(!everything.contains(QLatin1String("0123456789abcdef")));
            QVERIFY(!everything.contains(QLatin1String("bm9uY2U9")));
            QVERIFY(everything.contains(QLatin1String("127.0.0."))); // the payload is not empty
        }
    }
};

// Drag and drop between the tables, titles and free space of the page, with
// synthetic drag events, and the positions each drop passes on.
class TestFavorisDrops : public QObject
{
    Q_OBJECT
private:
    // Nord holds ids 1, 2, 3 and 6; Sud holds 4 and 5 (positions in order).
    static QList<Fav> lists_store()
    {
        // The first letter of a name is that of its list, which the drop test uses to find the
        // source table. Ids and positions differ on purpose: N6 has id 6 but position 3, so a
        // result of 6 or 7 can only have come from the id.
        return {
            {0, "Libre", "127.0.0.10", "https://127.0.0.10/", "", 0},
            {1, "N1", "127.0.0.11", "https://127.0.0.11/", "Nord", 0},
            {2, "N2", "127.0.0.12", "https://127.0.0.12/", "Nord", 1},
            {3, "N3", "127.0.0.13", "https://127.0.0.13/", "Nord", 2},
            {4, "S4", "127.0.0.14", "https://127.0.0.14/", "Sud", 0},
            {5, "S5", "127.0.0.15", "https://127.0.0.15/", "Sud", 1},
            {6, "N6", "127.0.0.16", "https://127.0.0.16/", "Nord", 3},
        };
    }

    // The cell of the table that shows a favourite's name.
    static QModelIndex cell_named(FavorisTableView *table, const QString &name)
    {
        // Names are unique in lists_store, so the first match is the only one. A name the table
        // does not show gives an invalid index.
        QAbstractItemModel *model = table->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                if (model->data(model->index(r, c)).toString() == name)
                    return model->index(r, c);
        return {};
    }

    static QStringList names_in(const QString &list)
    {
        // Asks the settings and not the widgets, so a test sees what a drop has stored. Sorting
        // leaves only membership to compare; the order within a list is not checked through this.
        Settings store;
        QStringList names;
        for (const QString &key : store.get_favoris_list_for_group(list))
            names << store.get_favoris(key).hostname;
        names.sort();
        return names;
    }

private slots:
    void drop_position_follows_the_favourite_under_the_pointer_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target"); // list of the table dropped on
        QTest::addColumn<QString>("onto");   // name under the pointer, "" for a blank cell
        QTest::addColumn<int>("position");
        // The expected position starts from the id under the pointer, or from the number of
        // favourites in the list for a blank cell. It is one higher when the dragged favourite is
        // from the same list and has a smaller id: 2 onto 6 gives 7, and 3 onto a blank cell of 4
        // gives 5. From another list, 4 onto 6 stays 6; 2 onto 1 and 2 onto itself stay 1 and 2.
        QTest::newRow("id 2 onto id 6 of its own list") << "N2" << "Nord" << "N6" << 7;
        QTest::newRow("id 2 onto id 1 of its own list") << "N2" << "Nord" << "N1" << 1;
        QTest::newRow("id 4 onto id 6 of another list") << "S4" << "Nord" << "N6" << 6;
        QTest::newRow("blank cell of a list of 4, from another list") << "S4" << "Nord" << "" << 4;
        QTest::newRow("blank cell of its own list of 4, id 3") << "N3" << "Nord" << "" << 5;
        QTest::newRow("onto itself") << "N2" << "Nord" << "N2" << 2;
    }

    void drop_position_follows_the_favourite_under_the_pointer()
    {
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(QString, onto);
        QFETCH(int, position);
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(800, 900); // 3 columns: Nord has 2 rows, two blank cells
        FavorisTableView *source = table_of(*page, QString(dragged.startsWith('N') ? "Nord" : "Sud"));
        FavorisTableView *table = table_of(*page, target);
        QVERIFY(source && table);
        QCOMPARE(table->model()->columnCount(), 3);

        // No release follows: it would end the press as a click and empty the name the drop relies
        // on.
        press(source, source->visualRect(cell_named(source, dragged)).center());
        QVERIFY(!page->dragged_name().isEmpty());
        // Nord's four cards fill the first row and one cell of the second, so the cell at row 1,
        // column 2 is blank.
        const QPoint at = onto.isEmpty() ? table->visualRect(table->model()->index(1, 2)).center()
                                         : table->visualRect(cell_named(table, onto)).center();
        QSignalSpy moves(table, &FavorisTableView::change_favoris_group);
        QVERIFY(drag_enter(table->viewport(), at));
        QVERIFY(drag_move(table->viewport(), at));
        QVERIFY(drop(table->viewport(), at));
        // One drop has to give one request, naming the target list and the position from the data
        // row.
        QCOMPARE(moves.count(), 1);
        QCOMPARE(moves.first().at(1).toString(), target);
        QCOMPARE(moves.first().at(2).toInt(), position);
        settle();
        QVERIFY(names_in(target).contains(dragged));
        QVERIFY(page->dragged_name().isEmpty()); // every refill forgets the drag
    }

    void a_drop_without_a_dragged_favourite_changes_nothing()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(800, 900);
        // The list stored for S4 is compared again at the end, after both refused drops.
        const QByteArray before = home.read_store().value("favoris", "4-127.0.0.14-admin/serv_group").toUtf8();
        FavorisTableView *table = table_of(*page, "Nord");
        QSignalSpy moves(table, &FavorisTableView::change_favoris_group);
        // An outside drag (a link, a file): nothing pressed on a card.
        QVERIFY(drag_enter(table->viewport(), QPoint(50, 50)));
        // The table accepts the enter even with nothing pressed, so the refusal has to come at the
        // drop itself.
        QVERIFY(!drop(table->viewport(), QPoint(50, 50)));
        QCOMPARE(moves.count(), 0);

        // A table whose page is gone refuses drags.
        auto *orphanPage = new MainConnectionWidget(600, 400);
        FavorisTableView orphan(orphanPage);
        // Detached before the page is deleted: as a child it would be destroyed along with the
        // page, although it lives on the stack.
        orphan.setParent(nullptr);
        // A name is set while the page still exists, so the refusals below come from the missing
        // page and not from a missing name.
        orphanPage->set_dragged_name(QStringLiteral("4-127.0.0.14-admin"));
        delete orphanPage;
        FavorisModel model;
        orphan.setModel(&model);
        QVERIFY(!drag_enter(orphan.viewport(), QPoint(5, 5)));
        QVERIFY(!drop(orphan.viewport(), QPoint(5, 5)));
        QCOMPARE(home.read_store().value("favoris", "4-127.0.0.14-admin/serv_group").toUtf8(), before);
    }

    void a_drop_on_a_title_appends_to_that_list_and_drops_the_border()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(800, 900);
        FavorisTableView *nord = table_of(*page, "Nord");
        // The table keeps a QPointer to its title in a property. It reads as null once the title
        // is gone, and the cast passes that null on to the check below.
        auto *title = qobject_cast<TitleDropWidget *>(nord->property("titleWidget").value<QPointer<QWidget>>().data());
        FavorisTableView *sud = table_of(*page, "Sud");
        auto *sudTitle = qobject_cast<TitleDropWidget *>(sud->property("titleWidget").value<QPointer<QWidget>>().data());
        QVERIFY(title && sudTitle && title->isVisible());
        // Taken before any drag, to compare with the style after the drop.
        const QString plain = sudTitle->styleSheet();

        // Nothing dragged (a link from outside): the title refuses it, shows
        // no border, and the drag goes on to the free space around it.
        {
            QSignalSpy none(sudTitle, &TitleDropWidget::dropOnTitle);
            QVERIFY(!sudTitle->has_dragged_name());
            // The result is not checked, since the free space around the title may accept the
            // enter that the title itself refused.
            drag_enter(sudTitle, QPoint(10, 10));
            QVERIFY(!sudTitle->is_highlighted());
            drop(sudTitle, QPoint(10, 10));
            QCOMPARE(none.count(), 0);
            settle();
            QCOMPARE(names_in("Sud"), QStringList({"S4", "S5"}));
        }

        // The press leaves N2 named for the rest of the test; both titles are then entered with
        // this one pending drag.
        press(nord, nord->visualRect(cell_named(nord, "N2")).center());
        // Passing over a title and leaving it.
        QVERIFY(drag_enter(title, QPoint(10, 10)));
        QVERIFY(title->styleSheet().endsWith(QLatin1String(" border: 1px solid rgba(255,255,255,120);")));
        drag_leave(title);
        QVERIFY(!title->is_highlighted());

        // Set up only now, after the refused drop and the pass over Nord's title, so exactly one
        // signal is expected.
        QSignalSpy drops(sudTitle, &TitleDropWidget::dropOnTitle);
        ostrel::test::LogCapture logs;
        QVERIFY(drag_enter(sudTitle, QPoint(10, 10)));
        QVERIFY(drag_move(sudTitle, QPoint(12, 10)));
        QVERIFY(sudTitle->is_highlighted());
        QVERIFY(drop(sudTitle, QPoint(12, 10)));
        QCOMPARE(sudTitle->styleSheet(), plain);
        QCOMPARE(drops.count(), 1);
        QCOMPARE(drops.first().at(0).toString(), QStringLiteral("2-127.0.0.12-admin"));
        QCOMPARE(drops.first().at(1).toString(), QStringLiteral("Sud"));
        // Appended: the list held two, so the position is 2.
        QVERIFY(logs.contains("[INFO] Main connection page ::change favoris group to new 2"));
        QVERIFY(logs.contains("[INFO] Settings :: add favoris to group :: 2 2-127.0.0.12-admin // Sud"));
        settle();
        QCOMPARE(names_in("Sud"), QStringList({"N2", "S4", "S5"}));
        QVERIFY(page->dragged_name().isEmpty());
    }

    void a_clicked_favourite_is_not_moved_by_a_later_outside_drop()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(800, 900);
        FavorisTableView *sud = table_of(*page, "Sud");
        QObject::disconnect(sud->itemDelegate(), nullptr, page.get(), nullptr); // no connection attempt
        click(sud, sud->visualRect(cell_named(sud, "S5")).center());
        QWidget *content = page->blocks_area()->widget();
        // A point in the coordinates of the scrolled content, which may be taller than the visible
        // part; the event is sent directly, so the point need not be in view.
        const QPoint free(700, content->height() - 5);
        drag_enter(content, free);
        drop(content, free);
        settle();
        // Had the click left S5 named, the drop on the free space would have taken it out of Sud,
        // as the next test does deliberately.
        QCOMPARE(names_in("Sud"), QStringList({"S4", "S5"}));
    }

    void a_drop_on_the_free_space_takes_the_favourite_out_of_its_list()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(800, 900);
        FavorisTableView *sud = table_of(*page, "Sud");
        press(sud, sud->visualRect(cell_named(sud, "S5")).center());
        DropableScrollArea *area = page->blocks_area();
        QWidget *content = area->widget();
        // Below the last block: no table or title there.
        const QPoint free(700, content->height() - 5);
        // A table or title at this point could take the drag in place of the free space, so the
        // test first makes sure that none is there.
        QVERIFY(content->childAt(free) == nullptr);
        QSignalSpy moves(area, &DropableScrollArea::change_favoris_group);
        QVERIFY(drag_enter(content, free));
        QVERIFY(drag_move(content, free));
        QVERIFY(drop(content, free));
        QCOMPARE(moves.count(), 1);
        QCOMPARE(moves.first().at(0).toString(), QStringLiteral("5-127.0.0.15-admin"));
        // The free space stands for "no list": it passes an empty list name and position 0, even
        // though Libre already has position 0 there. A title, by contrast, passes the end of its
        // list.
        QCOMPARE(moves.first().at(1).toString(), QString());
        QCOMPARE(moves.first().at(2).toInt(), 0);
        settle();
        QCOMPARE(names_in(QString()), QStringList({"Libre", "S5"}));
        QCOMPARE(names_in("Sud"), QStringList({"S4"}));
    }
};

// Each class is registered on its own. Both are declared with Q_OBJECT in this source file, so the
// generated .moc file has to be included after their definitions.
OSTREL_TEST(TestFavorisCards)
OSTREL_TEST(TestFavorisDrops)
#include "tst_favoris_cards.moc"
