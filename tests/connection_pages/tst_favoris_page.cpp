/*
 * Builds the favourites page on a throwaway deployment and checks its geometry, style sheets, grid
 * of favourites and choice of group. The tests make a Deployment first, write the store (and
 * app.conf where its colours are checked) and then call make_page(), since the page takes its
 * groups, lists and colours from those files. Changes of size or group are followed by settle() or
 * a wait, because the tables are refilled later, from the event loop. Tables are looked up by list
 * name, and the helpers below go from a table to the block and title around it.
 */
#include "PageFixture.h"

#include "connection/DropableScrollArea.h"
#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "connection/TitleDropWidget.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace pagetest;

namespace {
// The table carries its surrounding block in a dynamic property as a QPointer, so the result is
// null if the property is not set or the block has been destroyed. The property must hold exactly
// QPointer<QWidget>, or value() returns a null one.
QWidget *block_of(FavorisTableView *table)
{
    return table->property("groupWidget").value<QPointer<QWidget>>().data();
}

// Works as block_of() does, but the stored pointer is a plain QWidget, so the cast also gives null
// when the widget is of another type.
TitleDropWidget *title_of(FavorisTableView *table)
{
    return qobject_cast<TitleDropWidget *>(table->property("titleWidget").value<QPointer<QWidget>>().data());
}

// Three favourites with an empty list name, which land in the unnamed table, and one in the list
// "Nord". The row counts expected below rest on there being three in the unnamed table.
QList<Fav> three_free_and_lists()
{
    return {
        {0, "Quai", "127.0.0.2", "https://127.0.0.2/", "", 0},
        {1, "Entrepôt", "127.0.0.3", "https://127.0.0.3/", "", 1},
        {2, "Bureau", "127.0.0.4", "https://127.0.0.4/", "", 2},
        {3, "Nord 1", "127.0.0.5", "https://127.0.0.5/", "Nord", 0},
    };
}
} // namespace

// The page's parts, the grid rule and the list blocks' colours and sizes,
// checked on a page shown off screen.
class TestFavorisPage : public QObject
{
    Q_OBJECT
private slots:
    void page_has_its_band_list_area_and_bottom_bar()
    {
        Deployment home;
        home.write_app_conf("background=#654321\nline-favorite=#abcdef\n");
        // The favourites are written without a group name while "Site A" is the current group.
        // That does not matter here, as only the bar, the band and the combo are checked.
        home.write_store(global_groups_text({"Défaut", "Site A"}, "Site A") + store_text(three_free_and_lists()));
        auto page = make_page(1060, 800);

        QCOMPARE(page->server_band()->height(), 125);
        QCOMPARE(page->bottom_bar()->height(), 60);
        QCOMPARE(page->bottom_bar()->styleSheet(), QStringLiteral("background:#1B1B1B"));
        QCOMPARE(page->central_widget()->objectName(), QStringLiteral("central"));
        QVERIFY(page->central_widget()->acceptDrops());
        QCOMPARE(page->central_widget()->styleSheet(),
                 "QWidget#central{background:#654321 url(" + home.folder()
                     + "/external/logo.png); background-repeat: no-repeat; background-position: center; }");
        // Band, list area and bar, top to bottom, filling the page.
        QCOMPARE(page->server_band()->geometry().top(), 0);
        QCOMPARE(page->blocks_area()->geometry().top(), 125);
        // QRect::bottom() is the last row inside the rectangle, so a bar that ends flush with a
        // page 800 high gives 799.
        QCOMPARE(page->bottom_bar()->geometry().bottom(), 799);
        QCOMPARE(page->blocks_area()->styleSheet(), QStringLiteral("background-color:transparent; border:0px;"));

        QStringList texts, tips;
        // The checks below pick buttons by index, so they depend on the order of the bar's
        // children. The last two have no text and are told apart by their tool tips.
        const QList<QPushButton *> buttons = page->bottom_bar()->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            texts << button->text();
            tips << button->toolTip();
        }
        QCOMPARE(texts, QStringList({"Créer une liste...", "Exporter les favoris", "Importer les favoris", "", ""}));
        QCOMPARE(tips.mid(3), QStringList({"Créer un nouveau groupe", "Supprimer le groupe"}));
        // The #abcdef comes from the line-favorite entry written to app.conf above.
        QVERIFY(buttons.at(0)->styleSheet().startsWith("QPushButton { border-image:#b4b4b4; background:#abcdef; "));
        QCOMPARE(buttons.at(3)->size(), QSize(35, 35));
        QCOMPARE(buttons.at(0)->height(), 35);
        QVERIFY(buttons.at(0)->maximumWidth() == 200);
        // Left to right: the three buttons, then the combo and the two group
        // buttons at the right end.
        QVERIFY(buttons.at(2)->geometry().right() < page->global_groups_combo()->geometry().left());
        QVERIFY(page->global_groups_combo()->geometry().right() < buttons.at(3)->geometry().left());
        QVERIFY(buttons.at(4)->geometry().right() > 1000);
        QVERIFY(page->global_groups_combo()->styleSheet().contains("QComboBox { border-image:#b4b4b4; background:#abcdef;"));

        QComboBox *combo = page->global_groups_combo();
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("Défaut"));
        QCOMPARE(combo->currentText(), QStringLiteral("Site A"));
    }

    // Qt Test runs this before the function of the same name without "_data", which is then called
    // once for each row. The widths sit on either side of the thresholds: the expected columns fit
    // (width - 20) / 260 rounded down, so 539 gives 1, 540 gives 2 and 1320 gives 5. Rows are the
    // three unnamed favourites divided by the columns, rounded up: 3 over 2 columns makes 2.
    void columns_follow_the_width_without_rebuilding_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("539") << 539 << 1 << 3;
        QTest::newRow("540") << 540 << 2 << 2;
        QTest::newRow("800") << 800 << 3 << 1;
        QTest::newRow("1060") << 1060 << 4 << 1;
        QTest::newRow("1200") << 1200 << 4 << 1;
        QTest::newRow("1319") << 1319 << 4 << 1;
        QTest::newRow("1320") << 1320 << 5 << 1;
    }

    void columns_follow_the_width_without_rebuilding()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QCOMPARE(MainConnectionWidget::column_count_for_width(width), columns);
        Deployment home;
        home.write_store(store_text(three_free_and_lists(), {{"Nord", ""}, {"Vide", ""}}));
        // A page 900 wide starts with 3 columns, so every row but the one for 800 makes the grid
        // change.
        auto page = make_page(900, 800);
        const QList<FavorisTableView *> before = page->favorite_tables();
        // One table each for the unnamed list, "Nord" and "Vide"; a list without favourites still
        // gets its table.
        QCOMPARE(before.size(), 3);

        page->set_available_size(QSize(width, 800));
        settle();
        // The lists hold pointers, so equality means the same table objects in the same order, not
        // just equal contents.
        QCOMPARE(page->favorite_tables(), before); // refilled in place
        FavorisTableView *free = table_of(*page, QString());
        QCOMPARE(free->model()->columnCount(), columns);
        QCOMPARE(free->model()->rowCount(), rows);
        // The fourth cell of 540's 2 x 2 grid stays blank.
        if (width == 540)
            QVERIFY(!free->model()->data(free->model()->index(1, 1)).isValid());
        FavorisTableView *empty = table_of(*page, "Vide");
        QCOMPARE(empty->model()->columnCount(), columns);
        // A list with no favourites keeps one blank row instead of collapsing to zero height.
        QCOMPARE(empty->model()->rowCount(), 1);
    }

    void a_burst_of_sizes_ends_in_one_refill()
    {
        Deployment home;
        home.write_store(store_text(three_free_and_lists()));
        auto page = make_page(1060, 800);
        auto *model = qobject_cast<FavorisModel *>(table_of(*page, QString())->model());
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        // The widths fall from 1060 to 1060 - 19 * 13 = 813. The second one, 1047, is already
        // below the 4-column threshold, and 813 still gives 3 columns, so the grid has a single
        // change to make.
        for (int i = 0; i < 20; ++i)
            page->set_available_size(QSize(1060 - i * 13, 800));
        // The loop does not return to the event loop, so a reset counted here would mean that
        // set_available_size() refills at once.
        QCOMPARE(resets.count(), 0);
        QVERIFY(ostrel::test::waitUntil([&] { return resets.count() > 0; }, 2000));
        // The wait above ends at the first reset. This further pause leaves time for a surplus
        // refill to show up in the count.
        settle(200);
        // One refill: the grid changed once (4 to 3 columns), then one load.
        QCOMPARE(resets.count(), 2);
        QCOMPARE(model->columnCount(), 3);
    }

    // Each row gives the stored colour, then the title's background and text colours. An empty
    // colour falls back to the application's background, and a six-digit one gets "00" put in
    // front as alpha: "#123456" becomes "#00123456".
    void blocks_take_the_list_colour_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("none: app.conf background") << "" << "#00555555" << "#FFFFFF";
        QTest::newRow("yellow") << "#00ffff00" << "#00ffff00" << "#000000";
        QTest::newRow("green") << "#0000ff00" << "#0000ff00" << "#FFFFFF";
        QTest::newRow("upper-case red") << "#00FF0000" << "#00FF0000" << "#000000";
        QTest::newRow("short form") << "#123456" << "#00123456" << "#FFFFFF";
    }

    void blocks_take_the_list_colour()
    {
        QFETCH(QString, stored);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Deployment home;
        home.write_store(store_text(three_free_and_lists(), {{"Nord", stored}}));
        auto page = make_page(1060, 800);
        FavorisTableView *table = table_of(*page, "Nord");
        const QString titleStyle = "QWidget { background-color:" + title + "; border:0px; border-image: transparent; color:"
            + text + "; font: 23px; }QPushButton { background-color:" + title + "; color:" + text + "; border:0px solid "
            + text + "; border-image: transparent; font: 12px; }";
        QCOMPARE(title_of(table)->styleSheet(), titleStyle);
        QCOMPARE(title_of(table)->findChild<QLabel *>()->styleSheet(), titleStyle);
        // "#00" is replaced wherever it stands, as the stored text is read.
        QString expectedBlock = title;
        // Qt reads eight digits as #AARRGGBB, so "#00FF0000" turns into "#33FF0000": the block has
        // the title's colour with alpha 0x33 instead of 0.
        expectedBlock.replace("#00", "#33");
        QCOMPARE(block_of(table)->styleSheet(),
                 "QWidget { background-color:" + expectedBlock + "; border: 0px solid #FFFFFF; color:#FFFFFF; font: bold 15px;}");
    }

    void a_coloured_block_is_painted_at_alpha_0x33()
    {
        Deployment home;
        home.write_store(store_text(three_free_and_lists(), {{"Nord", "#00ff0000"}}));
        auto page = make_page(1060, 800);
        QWidget *block = block_of(table_of(*page, "Nord"));
        const QImage shot = page->grab().toImage();
        // Samples 5 pixels inside the block's right edge at half its height. Widget coordinates
        // are used directly as image coordinates, which holds at a device pixel ratio of 1.
        const QPoint right = block->mapTo(page.get(), QPoint(block->width() - 5, block->height() / 2));
        const QRgb pixel = shot.pixel(right);
        // Red at 0x33 over the #555555 background.
        QVERIFY2(qAbs(qRed(pixel) - (85 + (255 - 85) * 0x33 / 255)) <= 2, qPrintable(QString::number(qRed(pixel))));
        QVERIFY(qAbs(qGreen(pixel) - 85 * (255 - 0x33) / 255) <= 2);
        // Four pixels above the block the plain background must show, which proves that the tint
        // stops at the block's edge.
        const QRgb outside = shot.pixel(block->mapTo(page.get(), QPoint(block->width() - 5, -4)));
        QCOMPARE(qRed(outside), 85);
    }

    void tables_and_blocks_take_fixed_heights()
    {
        Deployment home;
        home.write_store(store_text(three_free_and_lists(), {{"Nord", ""}, {"Vide", ""}}));
        auto page = make_page(800, 900);
        // Narrowing to 540 gives 2 columns, so the unnamed table has 2 rows and the loop meets
        // both table heights.
        page->set_available_size(QSize(540, 900));
        settle();
        for (FavorisTableView *table : page->favorite_tables()) {
            const int rows = table->model()->rowCount();
            const int height = rows * 100 + 2 * table->frameWidth();
            QVERIFY(table->horizontalHeader()->isHidden() && table->verticalHeader()->isHidden());
            QCOMPARE(table->height(), height);
            QCOMPARE(table->sizeHint().height(), height);
            const bool named = !table->group_name().isEmpty();
            QCOMPARE(title_of(table)->height(), named ? 51 : 21);
            QCOMPARE(title_of(table)->isVisible(), named);
            // The title's height counts even when the title is hidden. With a frame width f, the
            // unnamed block is 200 + 2f + 21 + 20 high, and a named one with a single row is 100 +
            // 2f + 51 + 20.
            QCOMPARE(block_of(table)->height(), height + (named ? 51 : 21) + 20);
            QCOMPARE(block_of(table)->property("groupName").toString(), table->group_name());
        }
        QCOMPARE(table_of(*page, QString())->model()->rowCount(), 2);
        QCOMPARE(table_of(*page, "Vide")->model()->rowCount(), 1);
    }

    void an_empty_unnamed_list_gets_a_row_at_the_first_refill_but_no_title()
    {
        Deployment home;
        home.write_store(store_text({{3, "Nord 1", "127.0.0.5", "https://127.0.0.5/", "Nord", 0}}, {{"Nord", ""}}));
        auto page = make_page(1060, 800);
        FavorisTableView *free = table_of(*page, QString());
        QVERIFY(free);
        QCOMPARE(free->model()->rowCount(), 1);
        QCOMPARE(free->model()->columnCount(), 4);
        QVERIFY(!title_of(free)->isVisible());
        // indexOf() returns -1 for a widget that the layout does not hold, so the title is left
        // out of the layout and not just hidden.
        QVERIFY(block_of(free)->layout()->indexOf(title_of(free)) < 0);
    }

    void a_central_widget_with_another_layout_is_left_alone()
    {
        Deployment home;
        home.write_store(store_text(three_free_and_lists()));
        auto page = make_page(800, 600);
        // A widget takes only one layout, so the old one must go before the QHBoxLayout can be
        // installed.
        delete page->central_widget()->layout();
        auto *other = new QHBoxLayout(page->central_widget());
        ostrel::test::LogCapture logs;
        page->ensureUiBuilt(900, 600, false);
        QVERIFY(logs.contains("[ERROR] centralWidget already has a non-VBox layout (QHBoxLayout). Refusing to delete "
                              "it. Fix caller/constructor invariants."));
        QCOMPARE(page->central_widget()->layout(), other);
    }

    void refilling_the_combo_selects_no_group()
    {
        Deployment home;
        // "Site A" holds A0 and the default group holds D0, so the first cell tells which group
        // the page is showing.
        home.write_store(global_groups_text({"Défaut", "Site A"}, "Site A")
                         + store_text({{0, "A0", "127.0.0.2", "https://127.0.0.2/", "", 0}}, {}, "Site A")
                         + store_text({{0, "D0", "127.0.0.3", "https://127.0.0.3/", "", 0}}));
        auto page = make_page(800, 600);
        QCOMPARE(table_of(*page, QString())->model()->data(table_of(*page, QString())->model()->index(0, 0)).toString(),
                 QStringLiteral("A0"));
        page->reloadFavoris(); // clears and refills the combo
        settle();
        // Clearing and refilling a combo changes its current entry. Were that taken for a choice,
        // the stored group would no longer be "Site A".
        QCOMPARE(Settings().get_global_favorites_current_groupname(), QStringLiteral("Site A"));

        // The user's choice does select: the default group's favourites show.
        page->global_groups_combo()->setCurrentText("Défaut");
        settle();
        // The default group is shown as "Défaut" but stored as an empty name.
        QCOMPARE(Settings().get_global_favorites_current_groupname(), QString());
        FavorisTableView *free = table_of(*page, QString());
        QCOMPARE(free->model()->data(free->model()->index(0, 0)).toString(), QStringLiteral("D0"));
        QCOMPARE(page->global_groups_combo()->currentText(), QStringLiteral("Défaut"));
    }

    void an_unknown_current_group_is_reset_to_the_default()
    {
        Deployment home;
        // "Disparu" is not among the listed groups. Building the page is enough to put the stored
        // name back to empty, without any action on the combo.
        home.write_store(global_groups_text({"Défaut", "Site A"}, "Disparu"));
        auto page = make_page(800, 600);
        QCOMPARE(Settings().get_global_favorites_current_groupname(), QString());
        QCOMPARE(page->global_groups_combo()->currentText(), QStringLiteral("Défaut"));
    }

    void the_hidden_parameters_field_toggles()
    {
        Deployment home;
        auto page = make_page(800, 600);
        auto *params = page->server_band()->findChild<QLineEdit *>("paramsLine");
        QVERIFY(params);
        // isHidden() reflects the field's own state, whereas isVisible() would also depend on its
        // parents being shown.
        QVERIFY(params->isHidden());
        page->display_hidden_textbox();
        QVERIFY(!params->isHidden());
        page->display_hidden_textbox();
        QVERIFY(params->isHidden());
    }
};

// The .moc include below is needed because a Q_OBJECT class is defined in a .cpp file; without it
// the class has no meta-object, through which Qt Test finds the slots to run.
OSTREL_TEST(TestFavorisPage)
#include "tst_favoris_page.moc"
