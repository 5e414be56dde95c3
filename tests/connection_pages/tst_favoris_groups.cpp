/*
 * Checks the global groups that favourites are divided into: how they are created, chosen and
 * removed, and how a favourite moves from one to another. Some tests press the buttons of the
 * page's bottom bar and answer the dialogs; others call a GlobalFavoritesManagement object
 * directly and count its refresh signals. Both ways meet in the store, which the tests read back
 * through Settings or as raw INI text. The current group decides which favourites the page shows,
 * so the shown names serve as a second check on the stored group name.
 */
#include "PageFixture.h"

#include "connection/FavorisTableView.h"
#include "connection/GlobalFavoritesManagement.h"
#include "connection/MainConnectionWidget.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace pagetest;
using ostrel::test::DialogAnswerer;

namespace {
// Finds a button by its exact tooltip and returns null when there is none.
QPushButton *bar_button(MainConnectionWidget &page, const QString &tip)
{
    for (QPushButton *button : page.bottom_bar()->findChildren<QPushButton *>())
        if (button->toolTip() == tip)
            return button;
    return nullptr;
}

// Collects names table by table and row by row, so the result follows the order on screen. Cells
// without a favourite give an invalid value and are skipped.
QStringList shown_names(MainConnectionWidget &page)
{
    QStringList names;
    for (FavorisTableView *table : page.favorite_tables())
        for (int r = 0; r < table->model()->rowCount(); ++r)
            for (int c = 0; c < table->model()->columnCount(); ++c) {
                const QVariant name = table->model()->data(table->model()->index(r, c));
                if (name.isValid())
                    names << name.toString();
            }
    return names;
}

// "Site A" is the current group and holds A0, while the default group holds D0. Both favourites
// have number 0, which is possible because each group has its own section in the store. A page
// built on this store shows A0 and not D0.
QByteArray two_groups()
{
    return global_groups_text({"Défaut", "Site A"}, "Site A")
        + store_text({{0, "A0", "127.0.0.2", "https://127.0.0.2/", "", 0}}, {}, "Site A")
        + store_text({{0, "D0", "127.0.0.3", "https://127.0.0.3/", "", 0}});
}
} // namespace

// Global favourites groups through the page's bottom bar and the groups
// object: creating, choosing, removing, and moving a favourite across.
class TestFavorisGroups : public QObject
{
    Q_OBJECT
private slots:
    void creating_a_group_makes_it_current_and_empty()
    {
        Deployment home;
        home.write_store(two_groups());
        auto page = make_page(800, 600);
        QCOMPARE(shown_names(*page), QStringList({"A0"}));

        DialogAnswerer answerer;
        // The answer is queued before the click, ready for the name box that the click opens.
        answerer.enterText("Site B");
        bar_button(*page, "Créer un nouveau groupe")->click();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Groupe"));
        QCOMPARE(answerer.seen().first().label, QStringLiteral("Entrer le nom du nouveau groupe de favoris"));
        settle();
        Settings store;
        // The new name goes to the end of the list, and the group becomes current at once.
        QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut", "Site A", "Site B"}));
        QCOMPARE(store.get_global_favorites_current_groupname(), QStringLiteral("Site B"));
        QCOMPARE(page->global_groups_combo()->currentText(), QStringLiteral("Site B"));
        QCOMPARE(page->global_groups_combo()->count(), 3);
        // "Site B" has no favourites yet, so A0 disappears from the page although it is still
        // stored under "Site A".
        QVERIFY(shown_names(*page).isEmpty());

        // The same name again changes nothing and refreshes nothing.
        GlobalFavoritesManagement groups;
        // The spy watches this separate object, not the one behind the page, so it counts only
        // what the call below emits.
        QSignalSpy refreshed(&groups, &GlobalFavoritesManagement::refresh);
        groups.add_new_group("Site A");
        QCOMPARE(refreshed.count(), 0);
        // Adding a name that already exists does not select that group either: "Site B" stays
        // current.
        QCOMPARE(Settings().get_global_favorites_current_groupname(), QStringLiteral("Site B"));
    }

    // A name the store refuses closes the name box all the same: the window
    // says why, and nothing is made.
    void a_refused_name_is_told_in_the_window_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a separator") << "Sites/Est";
        QTest::newRow("a back-slash") << "Sites\\Est";
        QTest::newRow("a reserved name") << "Tous les groupes";
        QTest::newRow("blank") << "   ";
    }

    void a_refused_name_is_told_in_the_window()
    {
        QFETCH(QString, name);
        Deployment home;
        home.write_store(two_groups());
        auto page = make_page(800, 600);
        DialogAnswerer answerer(500);
        // Two answers are queued for two dialogs in a row: the name for the input box, then "OK"
        // for the message that reports the refusal.
        answerer.enterText(name);
        answerer.pressButton("OK");
        bar_button(*page, "Créer un nouveau groupe")->click();
        QVERIFY(answerer.waitForDialogs(2, 5000));
        const DialogAnswerer::Seen told = answerer.seen().at(1);
        QCOMPARE(told.className, QStringLiteral("QMessageBox"));
        QVERIFY2(told.text.contains(QStringLiteral("n'a pas été créé")), qPrintable(told.text));
        // The message quotes the name as it was typed, which for the last row means the three
        // spaces.
        QVERIFY2(told.text.contains(name), qPrintable(told.text));
        QCOMPARE(Settings().get_global_favorites_groupnames(), QStringList({"Défaut", "Site A"}));
    }

    void a_cancelled_name_creates_nothing()
    {
        Deployment home;
        home.write_store(two_groups());
        auto page = make_page(800, 600);
        DialogAnswerer answerer;
        answerer.reject();
        bar_button(*page, "Créer un nouveau groupe")->click();
        // Only the name box is expected here. The stored names are then read to show that
        // cancelling added nothing.
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(Settings().get_global_favorites_groupnames(), QStringList({"Défaut", "Site A"}));
    }

    void the_first_write_of_the_names_puts_the_default_first()
    {
        Deployment home;
        // The stored names lack "Défaut" here, unlike in the other tests. Adding "Site B" writes
        // the whole list again, with the default put in front of the names already there.
        home.write_store(global_groups_text({"Site A"}, ""));
        GlobalFavoritesManagement groups;
        groups.add_new_group("Site B");
        QCOMPARE(home.read_store().value("global_favorites", "global_favorites_groupnames"),
                 QStringLiteral("Défaut, Site A, Site B"));
    }

    // The default group is stored as an empty name, whichever of its three spellings is chosen.
    // The match respects case: "défaut" is not taken for the default and is stored as it stands,
    // even though no such group is in the list.
    void choosing_the_default_stores_the_empty_name_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("stored");
        QTest::newRow("Défaut") << "Défaut" << "";
        QTest::newRow("Default") << "Default" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("a named group") << "Site A" << "Site A";
        QTest::newRow("case matters") << "défaut" << "défaut";
    }

    void choosing_the_default_stores_the_empty_name()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, stored);
        Deployment home;
        home.write_store(two_groups());
        GlobalFavoritesManagement groups;
        QSignalSpy refreshed(&groups, &GlobalFavoritesManagement::refresh);
        groups.set_selected_group(chosen);
        // One choice gives exactly one refresh, for the default as for a named group.
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(home.read_store().value("global_favorites", "global_favorites_current_groupname"), stored);
    }

    void removing_the_current_group_asks_first_and_keeps_its_favourites()
    {
        Deployment home;
        home.write_store(two_groups());
        auto page = make_page(800, 600);
        {
            DialogAnswerer answerer;
            // Refusing comes first and must leave both groups in place, since the next block
            // removes the same group from the same page.
            answerer.pressButton("No");
            bar_button(*page, "Supprimer le groupe")->click();
            QVERIFY(answerer.waitForDialogs(1));
            QCOMPARE(answerer.seen().first().text, QStringLiteral("Confirmation"));
            QCOMPARE(answerer.seen().first().informativeText,
                     QStringLiteral("Souhaitez-vous vraiment supprimer le groupe \"Site A\" ?"));
            QCOMPARE(Settings().get_global_favorites_groupnames(), QStringList({"Défaut", "Site A"}));
        }
        {
            DialogAnswerer answerer;
            answerer.pressButton("Yes");
            bar_button(*page, "Supprimer le groupe")->click();
            QVERIFY(answerer.waitForDialogs(1));
            settle();
            Settings store;
            QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut"}));
            // Removing the current group falls back to the default, stored as the empty name, so
            // the page now shows D0 and the combo reads "Défaut".
            QCOMPARE(store.get_global_favorites_current_groupname(), QString());
            QCOMPARE(shown_names(*page), QStringList({"D0"}));
            QCOMPARE(page->global_groups_combo()->currentText(), QStringLiteral("Défaut"));
        }
        // The default group cannot be removed: no question at all.
        {
            // The question is asked inside the click: once the click's handlers
            // ran (this spy is called after them), any box has come and gone.
            DialogAnswerer answerer(300);
            QPushButton *remove = bar_button(*page, "Supprimer le groupe");
            QSignalSpy clicked(remove, &QPushButton::clicked);
            remove->click();
            // Shows that the click really reached the button. Without this check, a count of zero
            // dialogs could also mean that nothing was pressed.
            QCOMPARE(clicked.count(), 1);
            QCOMPARE(answerer.count(), 0);
        }
        // Its favourites stayed in the store: the name brings them back.
        GlobalFavoritesManagement groups;
        // Adding the name makes the group current again, and its old section is still in the
        // store. The page is not connected to this object, so it has to be refreshed by hand
        // before the names are read.
        groups.add_new_group("Site A");
        page->refreshUi();
        settle();
        QCOMPARE(shown_names(*page), QStringList({"A0"}));
    }

    void a_moved_favourite_arrives_plain_and_last()
    {
        Deployment home;
        // D0 starts with everything a move has to drop: a list, position 4, auto-connect and a
        // certificate date. "Site A" already holds A0 at position 0.
        home.write_store(global_groups_text({"Défaut", "Site A"}, "")
                         + store_text({{0, "A0", "127.0.0.2", "https://127.0.0.2/", "", 0}}, {}, "Site A")
                         + store_text({{0, "D0", "127.0.0.3", "https://127.0.0.3/?key=abc", "Nord", 4, "ops",
                                        "serv_auto_connect=true;serv_ssl_expiration_date=20300101000000"},
                                       {1, "D1", "127.0.0.4", "", "", 0}},
                                      {{"Nord", ""}}));
        GlobalFavoritesManagement groups;
        QSignalSpy refreshed(&groups, &GlobalFavoritesManagement::refresh);
        groups.set_favorite_to_group("0-127.0.0.3-ops", "Site A");
        QCOMPARE(refreshed.count(), 1);
        Settings target("Site A");
        const QStringList keys = target.get_favoris_keys();
        QCOMPARE(keys.size(), 2);
        // The number in the key may change with the move. The expected key is number 1, after A0;
        // if it is absent, the last key is used and the checks below decide.
        const FavorisInfo moved = target.get_favoris(keys.contains("1-127.0.0.3-ops") ? "1-127.0.0.3-ops" : keys.last());
        QCOMPARE(moved.hostname, QStringLiteral("D0"));
        QCOMPARE(moved.url, QStringLiteral("https://127.0.0.3/?key=abc"));
        QCOMPARE(moved.login, QStringLiteral("ops"));
        // Name, URL and login travel with the favourite. The list does not, and the position
        // becomes 1, right behind A0, instead of the old 4.
        QCOMPARE(target.get_serv_group(moved.key), QString());
        QCOMPARE(moved.group_position, 1);
        QVERIFY(!moved.auto_connect.contains("true"));
        QVERIFY(moved.ssl_expiration_date.isEmpty());
        // D1 keeps its key: taking D0 out does not renumber the favourites that stay.
        QCOMPARE(Settings().get_favoris_keys(), QStringList({"1-127.0.0.4-admin"}));

        // Without an address nothing moves; the page is refreshed all the same.
        groups.set_favorite_to_group("1-127.0.0.4-admin", "Site A");
        QCOMPARE(refreshed.count(), 2);
        QCOMPARE(Settings().get_favoris_keys(), QStringList({"1-127.0.0.4-admin"}));
        QCOMPARE(Settings("Site A").get_favoris_keys().size(), 2);
    }
};

OSTREL_TEST(TestFavorisGroups)
#include "tst_favoris_groups.moc"
