/*
 * Drives the menu on a favourite's card and checks what its entries do to the stored favourites.
 * Test data goes into a Deployment first and the page is built after it, so the page starts from
 * that store. A test then opens the menu with a click, triggers an entry, calls settle() and reads
 * the result back through a new Settings object, the table model or the raw store file. Answers
 * for a dialog are handed to a DialogAnswerer before the entry that opens the dialog is triggered.
 */
#include "PageFixture.h"

#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

using namespace pagetest;
using ostrel::test::DialogAnswerer;

namespace {
QList<Fav> edit_store()
{
    return {
        {0, "Quai", "127.0.0.2", "https://127.0.0.2/index.php", "", 0},
        {1, "Entrepôt", "127.0.0.3", "https://127.0.0.3/index.php", "Nord", 0},
        {2, "Bureau", "127.0.0.4", "https://127.0.0.4/index.php", "", 1, "admin", "serv_auto_connect=true"},
    };
}

// Opens the menu of a card the way a click on its menu mark does.
QMenu *open_menu(MainConnectionWidget &page, const QString &list, int column)
{
    // An empty list name stands for the unnamed list. The table is looked up again on each call,
    // so the helper still works after an action has made the page rebuild its tables.
    FavorisTableView *table = table_of(page, list);
    click(table, in_cell(table, 0, column, QPoint(200, 70)));
    // The menu is found as a child of the table by its object name, and the result is null when
    // the click opened none. A menu left over from an earlier click would be found as well, so
    // tests close one and settle before they open the next.
    return table->findChild<QMenu *>(QStringLiteral("favorite_menu"));
}

// Compares the whole text, case included, and returns null when no entry matches. Submenus are
// reached through the action that carries them, by calling menu() on the result.
QAction *action_named(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QStringList texts(QMenu *menu)
{
    QStringList result;
    // Separators become "|", so one list comparison checks the entries, their order and the place
    // of the separator.
    for (QAction *action : menu->actions())
        result << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return result;
}

// Returns the first checked entry. The "(none)" text makes a failed comparison readable when
// nothing is checked.
QString checked_in(QMenu *menu)
{
    for (QAction *action : menu->actions())
        if (action->isChecked())
            return action->text();
    return QStringLiteral("(none)");
}
} // namespace

// The card menu and what each of its entries changes in the store.
class TestFavorisEdit : public QObject
{
    Q_OBJECT
private slots:
    void the_menu_shows_the_favourite_lists_and_groups()
    {
        // The names "Défaut" and "Site A" are global groups, while "Nord" and "Sud" are lists
        // inside the current group. The empty second argument leaves the default group current,
        // hence the check mark on "Défaut" further down.
        Deployment home;
        home.write_store(global_groups_text({"Défaut", "Site A"}, "") + store_text(edit_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(1060, 700);
        QMenu *menu = open_menu(*page, QString(), 0);
        QVERIFY(menu);
        QCOMPARE(page->selected_favorite_key(), QStringLiteral("0-127.0.0.2-admin"));
        QCOMPARE(page->selected_favorite_id(), QStringLiteral("0"));
        QCOMPARE(texts(menu), QStringList({"Modifier", "Supprimer", "Auto-Connect", "|", "Listes", "Groupes"}));
        QVERIFY(menu->styleSheet().startsWith("QMenu {    background-color: rgba(20, 20, 20, 240);"));
        QMenu *lists = action_named(menu, "Listes")->menu();
        QMenu *groups = action_named(menu, "Groupes")->menu();
        // "Aucun" stands for the unnamed list and comes before the named ones. It is checked here
        // because Quai belongs to no list.
        QCOMPARE(texts(lists), QStringList({"Aucun", "Nord", "Sud"}));
        QCOMPARE(checked_in(lists), QStringLiteral("Aucun"));
        QCOMPARE(texts(groups), QStringList({"Défaut", "Site A"}));
        QCOMPARE(checked_in(groups), QStringLiteral("Défaut"));
        menu->close();
        settle();

        // Entrepôt is the first card of "Nord", so the check mark has to follow the favourite's
        // own list.
        QMenu *second = open_menu(*page, "Nord", 0);
        QVERIFY(second);
        QCOMPARE(checked_in(action_named(second, "Listes")->menu()), QStringLiteral("Nord"));
        second->close();
    }

    void an_empty_cell_opens_no_menu_and_keeps_the_selection()
    {
        Deployment home;
        home.write_store(store_text(edit_store(), {{"Nord", ""}}));
        auto page = make_page(1060, 700);
        QMenu *menu = open_menu(*page, QString(), 0);
        QVERIFY(menu);
        // The first menu has to be gone before the search below, which would otherwise find it and
        // take it for a new one.
        menu->close();
        settle();
        FavorisTableView *table = table_of(*page, QString());
        // The unnamed list holds two favourites, in columns 0 and 1, so column 3 is empty. The
        // page is called directly here instead of through a click, with the position, the model
        // and the table it works on.
        page->customMenuRequested(in_cell(table, 0, 3, QPoint(200, 70)), qobject_cast<FavorisModel *>(table->model()),
                                  table);
        QVERIFY(!table->findChild<QMenu *>(QStringLiteral("favorite_menu")));
        QCOMPARE(page->selected_favorite_key(), QStringLiteral("0-127.0.0.2-admin"));
    }

    void lists_and_groups_chosen_in_the_menu()
    {
        Deployment home;
        home.write_store(global_groups_text({"Défaut", "Site A"}, "") + store_text(edit_store(), {{"Nord", ""}, {"Sud", ""}}));
        auto page = make_page(1060, 700);
        ostrel::test::LogCapture logs;
        QMenu *menu = open_menu(*page, QString(), 0);
        // Moves Quai from the unnamed list to "Nord". Entrepôt already has position 0 there, so
        // Quai gets position 1, which is the "1" in the log line and the column read afterwards.
        action_named(action_named(menu, "Listes")->menu(), "Nord")->trigger();
        settle();
        QVERIFY(logs.contains("[INFO] Settings :: add favoris to group :: 1 0-127.0.0.2-admin // Nord"));
        QCOMPARE(table_of(*page, "Nord")->model()->data(table_of(*page, "Nord")->model()->index(0, 1)).toString(),
                 QStringLiteral("Quai"));

        menu = open_menu(*page, "Nord", 1);
        QVERIFY(menu);
        // The key is read before the move because afterwards the favourite is no longer in the
        // default group, and the test checks that this very key has left it.
        const QString key = page->selected_favorite_key();
        action_named(action_named(menu, "Groupes")->menu(), "Site A")->trigger();
        settle();
        QVERIFY(!Settings().get_favoris_keys().contains(key));
        QCOMPARE(Settings("Site A").get_favoris_keys().size(), 1);
        // The key is taken from the target group itself, so the test does not depend on the number
        // the favourite is given there.
        QCOMPARE(Settings("Site A").get_favoris(Settings("Site A").get_favoris_keys().first()).hostname, QStringLiteral("Quai"));
    }

    // QtTest pairs this function with the test of the same name without "_data" and runs that test
    // once per row. The last row shows that a name of spaces only trims to nothing and leaves
    // "Quai" in place.
    void a_new_name_is_written_under_the_same_key_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("new name, trimmed") << "  Quai Est " << "Quai Est";
        QTest::newRow("same name") << "Quai" << "Quai";
        QTest::newRow("spaces only") << "   " << "Quai";
    }

    void a_new_name_is_written_under_the_same_key()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        Deployment home;
        home.write_store(store_text(edit_store()));
        auto page = make_page(1060, 700);
        QMenu *menu = open_menu(*page, QString(), 0);
        DialogAnswerer answerer;
        answerer.enterText(typed);
        action_named(menu, "Modifier")->trigger();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Modification"));
        QCOMPARE(answerer.seen().first().label, QStringLiteral("Entrez le nouveau nom du favoris"));
        // The box opens with the current name filled in, so accepting it unchanged is the "same
        // name" row.
        QCOMPARE(answerer.seen().first().inputValue, QStringLiteral("Quai"));
        settle();
        Settings store;
        QCOMPARE(store.get_favoris("0-127.0.0.2-admin").hostname, name);
        QCOMPARE(store.get_favoris("0-127.0.0.2-admin").url, QStringLiteral("https://127.0.0.2/index.php"));
        // The count stays at three: renaming rewrites the entry under its key and neither adds a
        // second one nor drops another.
        QCOMPARE(store.get_favoris_keys().size(), 3);
        FavorisTableView *table = table_of(*page, QString());
        QCOMPARE(table->model()->data(table->model()->index(0, 0)).toString(), name);
    }

    // The meaning of "answer" depends on the PIN. Without one it is the text of the button to
    // press; with one it is the typed code, and an empty answer cancels the dialog.
    void deleting_asks_the_pin_or_a_confirmation_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("no pin, Oui") << "" << "Oui" << true;
        QTest::newRow("no pin, Non") << "" << "Non" << false;
        QTest::newRow("right pin") << "Ab12" << "Ab12" << true;
        QTest::newRow("pin in another case") << "Ab12" << "AB12" << false;
        QTest::newRow("wrong pin") << "Ab12" << "0000" << false;
        QTest::newRow("pin dialog cancelled") << "Ab12" << "" << false;
    }

    void deleting_asks_the_pin_or_a_confirmation()
    {
        QFETCH(QString, pin);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        Deployment home;
        home.write_store(store_text(edit_store()));
        // The PIN is written only for rows that have one, because its presence decides which
        // dialog the deletion opens.
        if (!pin.isEmpty())
            home.write_pin(pin);
        auto page = make_page(1060, 700);
        QMenu *menu = open_menu(*page, QString(), 0);
        DialogAnswerer answerer;
        if (pin.isEmpty())
            answerer.pressButton(answer);
        else if (answer.isEmpty())
            answerer.reject();
        else
            answerer.enterText(answer);
        // A wrong code brings a second box. "AB12" against "Ab12" counts as wrong since the
        // comparison respects case, while a cancelled dialog ends after the first box.
        const bool wrongPin = !pin.isEmpty() && !answer.isEmpty() && answer != pin;
        if (wrongPin)
            answerer.accept("Code PIN incorrect");
        ostrel::test::LogCapture logs;
        action_named(menu, "Supprimer")->trigger();
        QVERIFY(answerer.waitForDialogs(wrongPin ? 2 : 1));
        const auto first = answerer.seen().first();
        if (pin.isEmpty()) {
            QCOMPARE(first.title, QStringLiteral("Information"));
            QCOMPARE(first.text, QStringLiteral("Confirmer la suppression ?"));
            QStringList buttons = first.buttons;
            // The order of buttons in a message box depends on the platform style, so the names
            // are sorted before they are compared.
            buttons.sort();
            QCOMPARE(buttons, QStringList({"Non", "Oui"}));
        } else {
            QCOMPARE(first.title, QStringLiteral("Message de securité."));
            QCOMPARE(first.label, QStringLiteral("Entrez le code pour confirmer la suppression."));
        }
        if (wrongPin) {
            QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Erreur"));
            QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Code PIN incorrect. Veuillez contacter votre administrateur."));
        }
        settle();
        QCOMPARE(!Settings().get_favoris_keys().contains("0-127.0.0.2-admin"), deleted);
        QVERIFY(!logs.contains(pin.isEmpty() ? QStringLiteral("\x01") : pin)); // the PIN is never logged
        FavorisTableView *table = table_of(*page, QString());
        // Once Quai is deleted, Bureau moves up from column 1 to column 0; after a refusal Quai is
        // still there.
        QCOMPARE(table->model()->data(table->model()->index(0, 0)).toString(),
                 deleted ? QStringLiteral("Bureau") : QStringLiteral("Quai"));
    }

    void auto_connect_turns_over_and_stays_single()
    {
        Deployment home;
        home.write_store(store_text(edit_store()));
        auto page = make_page(1060, 700);
        // Bureau starts with auto-connect on. The first pass turns Quai on and must turn Bureau
        // off; the second turns Quai off again and must not give the flag back to Bureau. The menu
        // is opened anew for each pass.
        for (const QString &expected : {"true", "false"}) {
            QMenu *menu = open_menu(*page, QString(), 0);
            action_named(menu, "Auto-Connect")->trigger();
            settle();
            const favtest::IniText file = home.read_store();
            QCOMPARE(file.value("favoris", "0-127.0.0.2-admin/serv_auto_connect"), QString(expected));
            QCOMPARE(file.value("favoris", "2-127.0.0.4-admin/serv_auto_connect"), QStringLiteral("false"));
        }
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output has to be included here, after
// the class definition.
OSTREL_TEST(TestFavorisEdit)
#include "tst_favoris_edit.moc"
