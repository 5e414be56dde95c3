/*
 * Checks operations on whole lists of favourites: creating, deleting and colouring them, and
 * exporting or importing them as files. The buttons are found in the bottom bar by their text, or
 * in a list's title row by their tooltip, and the dialogs they open are answered by a
 * DialogAnswerer prepared beforehand. Results are read from Settings, from the page's tables and,
 * for files, through the IniText reader, so the file content is checked without the code that
 * wrote it. The import test builds its input with a real export, which ties the two directions
 * together.
 */
#include "PageFixture.h"

#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "connection/TitleDropWidget.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QPushButton>
#include <QtTest>

using namespace pagetest;
using ostrel::test::DialogAnswerer;

namespace {
// Searches only below the given widget. This matters for title rows, where several lists can have
// a button with the same tooltip.
QPushButton *button_with_tip(QWidget *parent, const QString &tip)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>())
        if (button->toolTip() == tip)
            return button;
    return nullptr;
}

QPushButton *bar_button(MainConnectionWidget &page, const QString &text)
{
    for (QPushButton *button : page.bottom_bar()->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The table keeps its title row in a dynamic property as a QPointer. The result is null when the
// list has no table, and also when the title widget has been destroyed.
TitleDropWidget *title_of(MainConnectionWidget &page, const QString &list)
{
    FavorisTableView *table = table_of(page, list);
    return table ? qobject_cast<TitleDropWidget *>(table->property("titleWidget").value<QPointer<QWidget>>().data())
                 : nullptr;
}

// Three favourites have no list, two are in "Nord" and one is in "Nord Est". The second list name
// begins with the first, so an operation on "Nord" that matched names loosely would also catch E5
// and change the counts checked below.
QList<Fav> lists_store()
{
    return {
        {0, "L0", "127.0.0.2", "https://127.0.0.2/", "", 0},
        {1, "L1", "127.0.0.3", "https://127.0.0.3/", "", 1},
        {2, "L2", "127.0.0.4", "https://127.0.0.4/", "", 2},
        {3, "N3", "127.0.0.5", "https://127.0.0.5/?key=0123456789abcdef", "Nord", 0},
        {4, "N4", "127.0.0.6", "https://127.0.0.6/", "Nord", 1},
        {5, "E5", "127.0.0.7", "https://127.0.0.7/", "Nord Est", 0},
    };
}

// QVERIFY returns from the function it stands in, so a failed open marks the test as failed but
// does not stop the caller. Truncate replaces any earlier content.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
}

// A file that cannot be opened reads as empty, so the checks on its content fail afterwards.
QByteArray read_file(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}
} // namespace

// Whole lists from the bottom bar and their title rows: creation, deletion,
// colour, and the favourites files they export and import, read back by an
// INI reader of the tests' own.
class TestFavorisLists : public QObject
{
    Q_OBJECT
private slots:
    void a_new_list_is_black_and_its_name_unique()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Nord Est", ""}}));
        auto page = make_page(1060, 800);
        {
            // The answerer lives in its own block, so its answers and the dialogs it has seen do
            // not mix with those of the next one.
            DialogAnswerer answerer;
            answerer.enterText("Bureau");
            bar_button(*page, "Créer une liste...")->click();
            QVERIFY(answerer.waitForDialogs(1));
            QCOMPARE(answerer.seen().first().title, QStringLiteral("Liste"));
            QCOMPARE(answerer.seen().first().label, QStringLiteral("Entrer le nom de la liste de favoris."));
        }
        settle();
        Settings store;
        QCOMPARE(store.get_favoris_group_names(), QStringList({"Nord", "Nord Est", "Bureau"}));
        // The colour is stored under the list's key, not its name, so the key has to be looked up
        // first.
        QCOMPARE(store.get_group_color(store.get_favoris_group_key("Bureau")), QStringLiteral("#00000000"));
        QVERIFY(title_of(*page, "Bureau"));
        // Even a list without favourites has one row.
        QCOMPARE(table_of(*page, "Bureau")->model()->rowCount(), 1);
        {
            DialogAnswerer answerer;
            // The same name a second time gives two dialogs: the name box, then the error box that
            // has to be accepted.
            answerer.enterText("Bureau");
            answerer.accept("Groupe déjà existant.");
            bar_button(*page, "Créer une liste...")->click();
            QVERIFY(answerer.waitForDialogs(2));
            QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Erreur"));
            QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Groupe déjà existant."));
        }
        // These calls skip the name box. "bureau" differs from "Bureau" in case and becomes a list
        // of its own, while an empty name adds nothing.
        page->add_new_group("bureau");
        page->add_new_group(QString());
        QCOMPARE(Settings().get_favoris_group_names(), QStringList({"Nord", "Nord Est", "Bureau", "bureau"}));
    }

    void deleting_a_list_keeps_its_favourites_in_the_unnamed_list()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}, {"Nord Est", ""}}));
        auto page = make_page(1060, 800);
        ostrel::test::LogCapture logs;
        DialogAnswerer answerer;
        answerer.pressButton("Yes");
        // The button is looked up inside the title row of "Nord", since "Nord Est" has a title row
        // as well.
        button_with_tip(title_of(*page, "Nord"), "Supprimer la liste")->click();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Confirmation"));
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Souhaitez-vous vraiment supprimer le groupe \"Nord\" ?"));
        settle();
        // Moved one after the other behind the three favourites without a list.
        QVERIFY(logs.contains("[INFO] Settings :: add favoris to group :: 3 3-127.0.0.5-admin // "));
        // The unnamed list holds positions 0 to 2, so N3 goes to 3 and N4 to 4. The log line ends
        // after "// " because the target list has no name.
        QVERIFY(logs.contains("[INFO] Settings :: add favoris to group :: 4 4-127.0.0.6-admin // "));
        Settings store;
        QCOMPARE(store.get_favoris_group_names(), QStringList({"Nord Est"}));
        // The three favourites without a list plus the two from "Nord" make five. E5 stays in
        // "Nord Est".
        QCOMPARE(store.get_favoris_list_for_group(QString()).size(), 5);
        QCOMPARE(store.count_favoris_in_group("Nord Est"), 1);
        QVERIFY(!table_of(*page, "Nord"));
        // The tables left are the one of the unnamed list and the one of "Nord Est".
        QCOMPARE(page->favorite_tables().size(), 2);
    }

    void a_chosen_colour_is_stored_with_alpha_00()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", ""}}));
        auto page = make_page(1060, 800);
        button_with_tip(title_of(*page, "Nord"), "Coloriser la liste")->click();
        QColorDialog *dialog = nullptr;
        // The colour dialog is not modal, so the click returns at once and the test has to wait
        // until the dialog is visible among the top-level windows.
        QVERIFY(ostrel::test::waitUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *colours = qobject_cast<QColorDialog *>(widget); colours && colours->isVisible())
                    dialog = colours;
            return dialog != nullptr;
        }));
        QCOMPARE(dialog->objectName(), QStringLiteral("Nord"));
        QVERIFY(!dialog->isModal());
        // The QPointer turns null when the dialog is destroyed, which a plain pointer could not
        // show.
        QPointer<QColorDialog> guard(dialog);
        dialog->setCurrentColor(QColor(255, 0, 0));
        dialog->accept();
        settle();
        QVERIFY(!guard); // deleted once closed
        Settings store;
        // The stored form is alpha, red, green, blue. Pure red, 255, 0, 0, therefore becomes
        // "#00ff0000", with 00 in place of the opaque alpha.
        QCOMPARE(store.get_group_color(store.get_favoris_group_key("Nord")), QStringLiteral("#00ff0000"));
        // "#00ff": alpha 00 and a red of ff give black text on the title.
        QVERIFY(title_of(*page, "Nord")->styleSheet().contains("color:#000000;"));
    }

    // Merged into a file already there: what it held stays beside the list.
    void a_list_export_holds_that_list_exactly_and_keeps_the_file()
    {
        Deployment home;
        home.write_store(store_text(lists_store(), {{"Nord", "#00ff0000"}, {"Nord Est", ""}}));
        auto page = make_page(1060, 800);
        const QString path = home.folder() + "/liste.kwfav";
        // The file exists before the export and holds a foreign section and a foreign favourite,
        // "old". Both have to survive next to what the export adds.
        write_file(path, "[proxy]\nhost=127.0.0.66\n[favoris]\nold\\0=9\n");
        DialogAnswerer answerer;
        answerer.chooseFile(path);
        answerer.pressButton("Yes", "replace"); // the file dialog's own question
        button_with_tip(title_of(*page, "Nord"), "Exporter la liste")->click();
        QVERIFY(answerer.waitForDialogs(2));
        const favtest::IniText file = favtest::IniText::parse(read_file(path));
        QCOMPARE(file.value("proxy", "host"), QStringLiteral("127.0.0.66"));
        // Only N3 and N4 join "old". E5 is absent, so "Nord Est" was not taken along with "Nord".
        QCOMPARE(file.subgroups("favoris"), QStringList({"3-127.0.0.5-admin", "4-127.0.0.6-admin", "old"}));
        QCOMPARE(file.value("favoris", "3-127.0.0.5-admin/serv_group"), QStringLiteral("Nord"));
        // Enciphered values travel as stored.
        QCOMPARE(favtest::decipher(file.value("favoris", "3-127.0.0.5-admin/4")),
                 QStringLiteral("https://127.0.0.5/?key=0123456789abcdef"));
        QCOMPARE(file.subgroups("favoris_group").size(), 1);
        // The key of the list is read from the file, so the test does not depend on how such keys
        // are formed.
        const QString listKey = file.subgroups("favoris_group").first();
        QCOMPARE(file.value("favoris_group", listKey + "/group_name"), QStringLiteral("Nord"));
        QCOMPARE(file.value("favoris_group", listKey + "/group_color"), QStringLiteral("#00ff0000"));
    }

    void the_export_choice_names_the_global_group_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("sections");
        // The default group is written to the section "favoris", and a named group to "favoris"
        // followed by its name. The section "global_favorites" goes along with each of the three
        // choices.
        QTest::newRow("every group") << "Tous les groupes" << QStringList({"favoris", "favorisSite A", "global_favorites"});
        QTest::newRow("the default group") << "Défaut" << QStringList({"favoris", "global_favorites"});
        QTest::newRow("a named group") << "Site A" << QStringList({"favorisSite A", "global_favorites"});
    }

    void the_export_choice_names_the_global_group()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, sections);
        Deployment home;
        home.write_store(global_groups_text({"Défaut", "Site A"}, "")
                         + store_text({{0, "A0", "127.0.0.2", "https://127.0.0.2/", "", 0}}, {}, "Site A")
                         + store_text({{0, "D0", "127.0.0.3", "https://127.0.0.3/", "", 0}}));
        auto page = make_page(1060, 800);
        const QString path = home.folder() + "/groupes.kwfav";
        // Two dialogs follow each other, first the choice of group and then the file, so both
        // answers are queued before the click.
        DialogAnswerer answerer;
        answerer.enterText(chosen, "Groupes disponibles :");
        answerer.chooseFile(path);
        bar_button(*page, "Exporter les favoris")->click();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Sélectionnez un groupe à exporter"));
        const favtest::IniText file = favtest::IniText::parse(read_file(path));
        QStringList found = file.sections();
        // The order of sections in the file is not part of the check, so they are sorted to match
        // the expected lists.
        found.sort();
        QCOMPARE(found, sections);
    }

    void an_import_adds_the_file_favourites_and_renumbers_positions()
    {
        Deployment home;
        // Both favourites have position 0, and so both carry that position into the exported file.
        // The import then has to give them different ones.
        home.write_store(store_text({{0, "L0", "127.0.0.2", "https://127.0.0.2/", "", 0},
                                     {1, "Nouveau", "127.0.0.9", "https://127.0.0.9/", "", 0}}));
        const QString path = home.folder() + "/import.kwfav";
        {
            // The page lives only in this block, so it is destroyed before the store beneath it is
            // rewritten for the import.
            auto page = make_page(1060, 800);
            DialogAnswerer answerer;
            answerer.enterText("Défaut");
            answerer.chooseFile(path);
            bar_button(*page, "Exporter les favoris")->click();
            QVERIFY(answerer.waitForDialogs(2));
        }
        // A store without the second favourite takes the file back in; a
        // proxy setting in the file never reaches the store.
        QByteArray bytes = read_file(path);
        // The leading line break makes sure that the section header starts on a line of its own,
        // whatever the export ended with.
        bytes += "\n[proxy]\nhost=127.0.0.66\n";
        write_file(path, bytes);
        // L0 is both here and in the file, under the same key but with position 5. Nouveau is only
        // in the file.
        home.write_store(store_text({{0, "L0", "127.0.0.2", "https://127.0.0.2/", "", 5}}));
        auto page = make_page(1060, 800);
        DialogAnswerer answerer;
        answerer.chooseFile(path);
        bar_button(*page, "Importer les favoris")->click();
        QVERIFY(answerer.waitForDialogs(1));
        settle();
        const favtest::IniText store = home.read_store();
        QVERIFY(!store.sections().contains("proxy"));
        // L0 appears once, since its key was already there, and Nouveau is added with the key it
        // had in the file.
        QCOMPARE(store.subgroups("favoris"), QStringList({"0-127.0.0.2-admin", "1-127.0.0.9-admin"}));
        // Positions are counted anew from 0: L0 goes from 5 to 0 and Nouveau from 0 to 1, which
        // puts Nouveau in column 1 of the table.
        QCOMPARE(store.value("favoris", "0-127.0.0.2-admin/serv_group_position"), QStringLiteral("0"));
        QCOMPARE(store.value("favoris", "1-127.0.0.9-admin/serv_group_position"), QStringLiteral("1"));
        FavorisTableView *table = table_of(*page, QString());
        QCOMPARE(table->model()->data(table->model()->index(0, 1)).toString(), QStringLiteral("Nouveau"));
    }
};

OSTREL_TEST(TestFavorisLists)
#include "tst_favoris_lists.moc"
