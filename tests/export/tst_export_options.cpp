/*
 * Drives the export dialog as real widgets and checks its labels, package choice, chosen folder
 * and layout. Most tests hand the dialog a loader returning fixed packages, or the address of a
 * local HTTP server, show it, wait for the load to end, then read its child widgets by type,
 * object name or text. Tests of the blocking call queue their answers in a DialogAnswerer first,
 * because that call returns only once the window has closed. The stored export settings are shared
 * state: they are cleared before each test, and two tests check the folder remembered there.
 */
#include "export/ExportWithOptionsDialog.h"
#include "qmlplayer/HomeSidebarDelegate.h"
#include "app/DiskWriter.h"
#include "settings/Settings.h"
#include "settings/StoreView.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace ostrel::test;
using Package = ExportWithOptionsDialog::SelectedDownload;
using Packages = QList<Package>;

// A QtTest data column needs a registered type. QList<Package>, the column type of the
// preselection rows, becomes usable as one only once Package itself is declared, and the macro has
// to stand at global scope.
Q_DECLARE_METATYPE(ExportWithOptionsDialog::SelectedDownload)

namespace {

// The packages built here share one digest and differ by name, address, arch and system. With os
// left empty, the dialog has to work out the system from the arch or the name.
Package package(const QString &name, const QString &arch = QString(), const QString &os = QString())
{
    return Package{QUrl(QStringLiteral("https://127.0.0.1/dl/") + name), name, arch,
                   QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12"), os};
}

// The lambda holds its own copy of the list, so the loader stays valid after the caller's
// temporary packages are gone.
ExportWithOptionsDialog::Loader loaderOf(const Packages &packages)
{
    return [packages] { return packages; };
}

// The match is exact, down to the apostrophe: the player software box is written with a
// typographic one (’), while the group title compared elsewhere has the straight one. Returns null
// when no box bears the text.
QCheckBox *boxWithText(QWidget *dialog, const QString &text)
{
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
        if (box->text() == text)
            return box;
    return nullptr;
}

// The accept button belongs to the file picker embedded in the dialog. It is looked up as Open,
// the standard button a QFileDialog shows in its open mode.
QPushButton *acceptButtonOf(QWidget *dialog)
{
    auto *box = dialog->findChild<QFileDialog *>()->findChild<QDialogButtonBox *>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

// What the list shows, top to bottom: "[x] label" for a box, "-" for a
// line, "# text" for a header or notice.
QStringList listed(ExportWithOptionsDialog &dialog)
{
    auto *area = dialog.findChild<QScrollArea *>("optionsScroll");
    QStringList out;
    QLayout *layout = area->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Layout items that hold no widget, such as spacers, are skipped. isHidden() is true only
        // for a widget hidden itself, so the list can be read even while the panel around it is
        // closed, which isVisible() would not allow.
        QWidget *w = layout->itemAt(i)->widget();
        if (!w || w->isHidden())
            continue;
        // The order of these casts matters: QLabel derives from QFrame, so testing for a frame
        // first would turn each header into "-".
        if (auto *box = qobject_cast<QCheckBox *>(w))
            out << (box->isChecked() ? "[x] " : "[ ] ") + box->text();
        else if (qobject_cast<QLabel *>(w))
            out << "# " + static_cast<QLabel *>(w)->text();
        else if (qobject_cast<QFrame *>(w))
            out << "-";
    }
    return out;
}

// A shown dialog whose first load has ended.
std::unique_ptr<ExportWithOptionsDialog> loadedDialog(const Packages &packages)
{
    // The loader is set before the window is shown, so that it is in place for the first load. A
    // load that has not ended within 10 s gives null, which callers check before they use the
    // dialog.
    auto dialog = std::make_unique<ExportWithOptionsDialog>(nullptr);
    dialog->setOptionsLoader(loaderOf(packages));
    dialog->show();
    if (!waitUntil([&] { return dialog->isLoaded(); }, 10000))
        return nullptr;
    return dialog;
}

} // namespace

// The export folder and options dialog: its window and texts, the folder it
// gives back, and the player packages it offers and preselects.
class TestExportOptionsDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;

private slots:
    void initTestCase() { m_home = std::make_unique<TempHome>(); }
    void cleanupTestCase() { m_home.reset(); }
    // QtTest calls this before each test function and each data row, so a folder remembered by one
    // row cannot decide where the next row's window opens.
    void init()
    {
        {
            // The inner block ends the view's life before the wait below, which then gives the
            // writer up to 30 s to finish its pending work.
            StoreView store;
            store.remove(QStringLiteral("export"));
        }
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
    }

    // A recognised name keeps its product, version, base tag and package kind, in upper case, and
    // loses the system and arch. Otherwise the name minus its last suffix comes back with its case
    // unchanged.
    void display_labels_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("label");
        QTest::newRow("product, LTS and standalone") << "player-app_3.4.6_22DID_linux_standalone.zip"
                                                     << "PLAYER APP 3.4.6 22DID STANDALONE";
        QTest::newRow("stamped build, launcher") << "player_3.5.0.DEV202401021530_x64_launcher.zip"
                                                 << "PLAYER 3.5.0.DEV202401021530 LAUNCHER";
        QTest::newRow("no product") << "3.4.6_22did.zip" << "3.4.6 22DID";
        QTest::newRow("LTS tag") << "player_3.4.6_20LTS.dmg" << "PLAYER 3.4.6 20LTS";
        QTest::newRow("only the last suffix goes") << "player_3.4.6.tar.gz" << "player_3.4.6.tar";
        // The cut is made at the last dot, whatever follows it: "player_3.4.6" loses ".6", and the
        // "player_3.4" left has no three-part version, so it stays in lower case.
        QTest::newRow("no suffix: the last dot part goes") << "player_3.4.6" << "player_3.4";
        QTest::newRow("no version") << "player_linux.zip" << "player_linux";
        QTest::newRow("empty") << "" << "";
    }
    void display_labels()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, label);
        QCOMPARE(ExportWithOptionsDialog::displayLabel(fileName), label);
    }

    // A system given with the package wins and is not normalised, so "linux" stays apart from
    // "Linux". A blank one counts as none, and the arch or the name decides. Names are matched on
    // parts of words, which is why "machine" gives MacOS, and "Autre" is the answer when nothing
    // matches.
    void os_groups_and_lts_numbers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("group");
        QTest::newRow("installer") << "setup.exe" << "" << "" << "Windows";
        QTest::newRow("'mac' in a word") << "machine-3.4.6.zip" << "" << "" << "MacOS";
        QTest::newRow("disk image") << "player.dmg" << "" << "" << "MacOS";
        QTest::newRow("arch names the system") << "player.zip" << "Linux/64" << "" << "Linux";
        QTest::newRow("nothing known") << "player.zip" << "x86_64" << "" << "Autre";
        QTest::newRow("given os kept as it is") << "player.zip" << "" << "linux" << "linux";
        QTest::newRow("blank os ignored") << "player.apk" << "" << "  " << "Android";
    }
    void os_groups_and_lts_numbers()
    {
        QFETCH(QString, name);
        QFETCH(QString, arch);
        QFETCH(QString, os);
        QFETCH(QString, group);
        QCOMPARE(ExportWithOptionsDialog::osLabelFor(Package{QUrl(), name, arch, QString(), os}), group);
    }

    void lts_numbers()
    {
        // The two digits right before the tag count: "122LTS" gives 22, while "2LTS" has too few
        // and gives -1. The tag may also be "did", in either case.
        QCOMPARE(ExportWithOptionsDialog::ltsNumber("x_122LTS"), 22);
        QCOMPARE(ExportWithOptionsDialog::ltsNumber("x_2LTS"), -1);
        QCOMPARE(ExportWithOptionsDialog::ltsNumber("22did"), 22);
        QCOMPARE(ExportWithOptionsDialog::ltsNumber("player_3.4.6.zip"), -1);
    }

    // The build for this system and the client's own LTS base is checked.
    void preselection_data()
    {
        // The expected values hold for a client running on Linux with LTS base 22; on another
        // system or base the rows would have to change. An empty "checked" stands for the first
        // box of the list, with no preselection logged.
        QTest::addColumn<Packages>("packages");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("logged");
        const Package l20 = package("player_3.4.6_20LTS_linux.zip", "linux/64");
        const Package l22 = package("player_3.4.6_22LTS_linux.zip", "linux/64");
        const Package w22 = package("player_3.4.6_22LTS_windows.zip", "Windows/64");
        const Package m22 = package("player_3.4.6_22LTS.dmg", "Macos/64");
        // This row and the next hold the same two Linux builds in opposite orders, so taking
        // simply the first or the last Linux build would fail one of them.
        QTest::newRow("22 after 20") << Packages{l20, l22, w22} << l22.name << "check perfect match :: " + l22.name;
        QTest::newRow("22 before 20") << Packages{l22, l20} << l22.name << "check perfect match :: " + l22.name;
        QTest::newRow("only another LTS for this system") << Packages{w22, l20} << l20.name
                                                          << "check only match :: " + l20.name;
        QTest::newRow("none for this system: the first listed") << Packages{w22, m22} << "" << "";
    }
    void preselection()
    {
        QFETCH(Packages, packages);
        QFETCH(QString, checked);
        QFETCH(QString, logged);
        // The capture has to exist before the dialog loads, since the preselection is logged
        // during that load.
        LogCapture logs;
        auto dialog = loadedDialog(packages);
        QVERIFY(dialog);
        QStringList names;
        // Boxes are told apart by their "name" property, the file name. Their labels drop the
        // system, so the Linux and Windows 22LTS builds would read the same.
        for (QCheckBox *box : dialog->listedBoxes())
            if (box->isChecked())
                names << box->property("name").toString();
        if (checked.isEmpty()) {
            // The first box of the list (Windows comes first).
            QCOMPARE(names, QStringList{dialog->listedBoxes().first()->property("name").toString()});
            QVERIFY(!logs.contains("[INFO] EXPORT DIALOG :: preselect OS option"));
        } else {
            QCOMPARE(names, QStringList{checked});
            QVERIFY(logs.contains("[INFO] EXPORT DIALOG :: preselect OS option :: " + logged));
        }
        // The box that asks for the player software is found on, and usable, after a load that
        // brought packages, even in the row where none of them suits this system.
        auto *integrate = boxWithText(dialog.get(), QStringLiteral("Intégration du logiciel d’exploitation"));
        QVERIFY(integrate->isChecked() && integrate->isEnabled());

        // Unchecking the player software unchecks every package; checking it
        // again preselects the same one.
        integrate->setChecked(false);
        for (QCheckBox *box : dialog->listedBoxes())
            QVERIFY(!box->isChecked());
        integrate->setChecked(true);
        QStringList again;
        for (QCheckBox *box : dialog->listedBoxes())
            if (box->isChecked())
                again << box->property("name").toString();
        QCOMPARE(again, names);
    }

    void packages_grouped_by_system_and_sorted()
    {
        // Given out of order on purpose. Ignoring case, aarch64 comes before x86_64, so "a" leads
        // and "b" (X86_64) and "c" (x86_64) tie and follow in that order. "odd" carries the system
        // "linux", which is not the known group "Linux", so five packages give four boxes.
        auto dialog = loadedDialog({package("b_3.4.6_linux.zip", "X86_64"), package("setup_3.4.6.exe", "x64"),
                                    package("a_3.4.6_linux.zip", "aarch64"), package("c_3.4.6_linux.zip", "x86_64"),
                                    package("odd_3.4.6.zip", "", "linux")});
        QVERIFY(dialog);
        dialog->findChild<QToolButton *>("optionsButton")->setChecked(true);
        // Linux builds by arch, whatever its case: the first for this system is preselected.
        QCOMPARE(listed(*dialog), QStringList({"# Windows", "[ ] SETUP 3.4.6", "-", "# Linux", "[x] A 3.4.6",
                                               "[ ] B 3.4.6", "[ ] C 3.4.6"}));
        QCOMPARE(dialog->findChild<QGroupBox *>("optionsGroup")->title(), QStringLiteral("Logiciel d'exploitation"));

        // A group outside the known systems shows only when it is alone, as received.
        auto alone = loadedDialog({package("z_3.4.6.zip", "", "linux"), package("y_3.4.6.zip", "", "solaris")});
        QVERIFY(alone);
        alone->findChild<QToolButton *>("optionsButton")->setChecked(true);
        // Neither "linux" nor "solaris" is a known group, so nothing is grouped or sorted: no
        // header, Z before Y as received, and the first box checked.
        QCOMPARE(listed(*alone), QStringList({"[x] Z 3.4.6", "[ ] Y 3.4.6"}));
    }

    // The whole window as the page bridge runs it: texts, the chosen folder,
    // the chosen package and where the window opens next time.
    void window_gives_the_folder_and_the_package()
    {
        QTemporaryDir target;
        const Packages packages{package("player_3.4.6_22DID_linux.zip", "linux/64"),
                                package("player_3.4.6_22DID.dmg", "Macos/64")};
        // The answers are queued before the blocking call below, and each callback runs while its
        // window is open.
        DialogAnswerer answerer;
        QStringList texts;
        answerer.custom([&](QWidget *w) {
            auto *dialog = static_cast<ExportWithOptionsDialog *>(w);
            // The window may open before its packages have come, and accepting it too early could
            // give no package.
            waitUntil([&] { return dialog->isLoaded(); }, 10000);
            auto *picker = dialog->findChild<QFileDialog *>();
            auto *options = dialog->findChild<QToolButton *>("optionsButton");
            texts << dialog->windowTitle() << picker->labelText(QFileDialog::Accept)
                  << picker->labelText(QFileDialog::Reject) << options->text()
                  << dialog->findChild<QGroupBox *>("optionsGroup")->title();
            options->setChecked(true);
            // Grabbing the window forces it to be laid out and painted with its options open.
            QCOMPARE(dialog->grab().isNull(), false);
            picker->setDirectory(target.path());
            // QFileDialog::accept() is protected, while the same virtual method is public in
            // QDialog, hence the cast.
            static_cast<QDialog *>(picker)->accept();
        });
        ExportWithOptionsDialog::Selection selection;
        // A value no folder would give, so the check below proves that the call filled the field
        // in.
        selection.folder = QStringLiteral("untouched");
        QVERIFY(ExportWithOptionsDialog::exec_and_get_selection(nullptr, selection, loaderOf(packages)));
        QCOMPARE(texts, QStringList({"Exporter — Choisir un dossier et des options", "Choisir ce dossier", "Annuler",
                                     "Options…", "Logiciel d'exploitation"}));
        QCOMPARE(selection.folder, QDir::cleanPath(target.path()));
        QCOMPARE(selection.options, QStringList());
        QCOMPARE(selection.downloads.size(), 1);
        QCOMPARE(selection.downloads.first().name, packages.first().name);
        QCOMPARE(selection.downloads.first().url, packages.first().url);
        QCOMPARE(selection.downloads.first().sha256, packages.first().sha256);
        // The packages were built without a system, so this "Linux" is the group the dialog worked
        // out and wrote into the selection.
        QCOMPARE(selection.downloads.first().os, QStringLiteral("Linux"));
        QCOMPARE(selection.packageDigests().value(packages.first().name), packages.first().sha256);

        // The next window opens on that folder; a rejected one leaves the record alone.
        answerer.custom([&](QWidget *w) {
            texts = QStringList{w->findChild<QFileDialog *>()->directory().absolutePath()};
            static_cast<QDialog *>(w)->reject();
        });
        // A copy to compare with: a rejected window returns false and leaves the caller's
        // selection as it was.
        const ExportWithOptionsDialog::Selection before = selection;
        QVERIFY(!ExportWithOptionsDialog::exec_and_get_selection(nullptr, selection, loaderOf(packages)));
        QCOMPARE(texts, QStringList{QDir(target.path()).absolutePath()});
        QCOMPARE(selection.folder, before.folder);
        QCOMPARE(selection.downloads.size(), 1);
    }

    // With nothing to load packages from, the folder can still be chosen.
    void without_packages_the_folder_is_still_chosen()
    {
        QTemporaryDir target;
        DialogAnswerer answerer;
        answerer.chooseFile(target.path());
        ExportWithOptionsDialog::Selection selection;
        // No loader at all here, unlike the second half of the test, where a loader runs and
        // returns an empty list. Both must leave the folder usable.
        QVERIFY(ExportWithOptionsDialog::exec_and_get_selection(nullptr, selection));
        QCOMPARE(selection.folder, QDir::cleanPath(target.path()));
        QVERIFY(selection.downloads.isEmpty());

        auto empty = loadedDialog({});
        QVERIFY(empty);
        // An empty list blocks only what depends on packages: the folder can be accepted, while
        // the player software box and the options button are disabled and a notice says why.
        QVERIFY(acceptButtonOf(empty.get())->isEnabled());
        QVERIFY(!boxWithText(empty.get(), QStringLiteral("Intégration du logiciel d’exploitation"))->isEnabled());
        QVERIFY(!empty->findChild<QToolButton *>("optionsButton")->isEnabled());
        QVERIFY(listed(*empty).contains("# Aucune URL de téléchargement disponible."));
    }

    // Accepting with the player software asked for, when no package can be
    // had: a warning, and the window stays open on its folder.
    void refusals_keep_the_window_open_data()
    {
        // The two rows fail at different points: the list itself never arrives, or it arrives with
        // a package that has no address to fetch.
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<QString>("warning");
        QTest::newRow("the list cannot be loaded") << true << "Impossible de récupérer la liste des logiciels.";
        QTest::newRow("no package can be fetched") << false << "Aucun logiciel n’a pu être sélectionné.";
    }
    void refusals_keep_the_window_open()
    {
        QFETCH(bool, serverFails);
        QFETCH(QString, warning);
        QTemporaryDir target;
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply failure = HttpReply::withStatus(500, "panne");
        // The delay keeps the request pending long enough for the test to see the dialog loading
        // and act before the failure arrives.
        failure.delayMs = 300;
        server.on("GET", "/options", failure);

        ExportWithOptionsDialog dialog(nullptr);
        if (serverFails)
            dialog.setOptionsUrl(server.url("/options"));
        else // a package the loader names without an address
            dialog.setOptionsLoader(loaderOf({Package{QUrl(), "player_3.4.6_linux.zip", "linux", "ab", ""}}));
        auto *integrate = boxWithText(&dialog, QStringLiteral("Intégration du logiciel d’exploitation"));
        dialog.show();
        if (serverFails) {
            // Asked for while the list still loads.
            QVERIFY(waitUntil([&] { return dialog.isLoading(); }, 5000));
            QVERIFY(!acceptButtonOf(&dialog)->isEnabled());
            // The box is enabled by hand so that the player software is asked for before any list
            // has come.
            integrate->setEnabled(true);
            integrate->setChecked(true);
        } else {
            QVERIFY(waitUntil([&] { return dialog.isLoaded(); }, 10000));
            QVERIFY(integrate->isChecked());
        }
        // The window itself is left to the test.
        DialogAnswerer answerer(60000);
        // The answer is queued before accept(), because the warning blocks inside that call until
        // its button is pressed.
        answerer.pressButton("OK", warning);
        auto *picker = dialog.findChild<QFileDialog *>();
        picker->setDirectory(target.path());
        // Called on the picker itself, not through its button, which the check above finds
        // disabled while the list loads.
        static_cast<QDialog *>(picker)->accept();
        // The warning came and went inside the acceptance.
        QCOMPARE(answerer.pendingAnswers(), 0);
        DialogAnswerer::Seen box;
        for (const DialogAnswerer::Seen &seen : answerer.seen())
            if (seen.className == "QMessageBox")
                box = seen;
        QCOMPARE(box.title, QStringLiteral("Téléchargement"));
        QCOMPARE(box.text, warning);
        QCOMPARE(box.buttons, QStringList{"OK"});
        QVERIFY(dialog.isVisible());
        QVERIFY(picker->isVisible());
        // Rejected is also a QDialog's initial result, so with the window still visible this shows
        // that the acceptance never went through.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The folder was remembered all the same, on disk by the store's writer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Posted calls were delivered just above, so a save queued to this thread has been handed
        // on before the wait. The value is then read through a handle of its own rather than from
        // the dialog's state.
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
        std::unique_ptr<QSettings> store(Settings::open_handle());
        QCOMPARE(store->value("export/lastDir").toString(), QDir::cleanPath(target.path()));
    }

    void options_url_replies_data()
    {
        // "ready" tells whether packages came, not whether the reply could be read: plain options
        // are listed, yet it stays false.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("ready");
        // One package with an address is enough for the plain strings to be dropped. The entry
        // without an address and the number are ignored. The token in the address serves the log
        // check at the end of the test.
        QTest::newRow("strings and one package: the package only")
            << 200
            << QByteArray("[\"DVD\", {\"name\":\"p_3.4.6_linux.zip\",\"url\":\"https://127.0.0.1/p.zip?token=T0K3N\","
                          "\"arch\":\"linux\"}, {\"name\":\"no-url\"}, 7]")
            << QStringList{"# Linux", "[x] P 3.4.6"} << true;
        QTest::newRow("plain options") << 200 << QByteArray("[\"Format DVD\", \"Sous-titres\"]")
                                       << QStringList{"[ ] Format DVD", "[ ] Sous-titres"} << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>erreur</html>")
                                  << QStringList{"[ ] Aucune option disponible"} << false;
        // "shown" stays empty here because the error text is checked by its parts in the test.
        QTest::newRow("server error") << 500 << QByteArray("panne") << QStringList() << false;
    }
    void options_url_replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, shown);
        QFETCH(bool, ready);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/options", status == 200 ? HttpReply::json(body) : HttpReply::withStatus(status, body));
        LogCapture logs;
        ExportWithOptionsDialog dialog(nullptr);
        dialog.setOptionsUrl(server.url("/options"));
        // The spy is connected before the window is shown, so the signal cannot be missed.
        QSignalSpy readySpy(&dialog, &ExportWithOptionsDialog::optionsBecameReady);
        dialog.show();
        QVERIFY(readySpy.wait(10000));
        QCOMPARE(readySpy.first().first().toBool(), ready);
        QCOMPARE(server.lastRequest().header("user-agent"), QByteArray("ExportWithOptionsDialog/1.0"));
        // Holds for each row, the server error included: a failed load must not prevent choosing a
        // folder.
        QVERIFY(acceptButtonOf(&dialog)->isEnabled());
        if (status == 200) {
            QCOMPARE(listed(dialog), shown);
        } else {
            // The reply's own error text, in the notice.
            QCOMPARE(dialog.listedBoxes().size(), 1);
            const QString text = dialog.listedBoxes().first()->text();
            QVERIFY2(text.startsWith("⚠ Erreur de chargement (") && text.endsWith(")") && text.contains("a répondu HTTP 500"),
                     qPrintable(text));
        }
        QVERIFY(logs.contains("[INFO] EXPORT DIALOG :: network request finished"));
        // Addresses may carry an access token in their query, which must not reach the log.
        QVERIFY(!logs.contains("T0K3N"));
    }

    // The list's height follows the window: at most 45 % of it, never below
    // 140 and never above the list's own height.
    void list_height_follows_the_window_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("cap");
        // 45 % of 520 is 234 and of 1000 is 450, both above the floor of 140, so these rows test
        // the share of the window and not the floor.
        QTest::newRow("minimum height") << 520 << 234;
        QTest::newRow("tall window") << 1000 << 450;
    }
    void list_height_follows_the_window()
    {
        QFETCH(int, height);
        QFETCH(int, cap);
        // Forty boxes make the list taller than either cap, so the cap is what limits it.
        Packages many;
        for (int i = 0; i < 40; ++i)
            many << package(QStringLiteral("player%1_3.4.6_linux.zip").arg(i, 2, 10, QLatin1Char('0')), "linux");
        auto dialog = loadedDialog(many);
        QVERIFY(dialog);
        dialog->resize(800, height);
        dialog->findChild<QToolButton *>("optionsButton")->setChecked(true);
        auto *area = dialog->findChild<QScrollArea *>("optionsScroll");
        // The height settles as layout events are handled, so it is waited for rather than read at
        // once.
        QVERIFY(waitUntil([&] { return area->height() == cap; }, 5000));

        auto few = loadedDialog({package("player_3.4.6_linux.zip", "linux")});
        QVERIFY(few);
        few->resize(800, height);
        few->findChild<QToolButton *>("optionsButton")->setChecked(true);
        auto *small = few->findChild<QScrollArea *>("optionsScroll");
        // With one package the list's own height is the limit: its content plus the frame's top
        // and bottom edges. It then needs no scroll bar and stays under the cap.
        QVERIFY(waitUntil([&] { return small->height() == small->widget()->sizeHint().height() + 2 * small->frameWidth(); },
                          5000));
        QVERIFY(!small->verticalScrollBar()->isVisible());
        QVERIFY(small->height() < cap);
    }

    // The sidebar holds the home folder first, with its own icon.
    void sidebar_starts_at_home()
    {
        ExportWithOptionsDialog dialog(nullptr);
        auto *picker = dialog.findChild<QFileDialog *>();
        // value(0) gives an empty address when the sidebar has no entry, so the comparison fails
        // cleanly instead of reading past the end.
        QCOMPARE(picker->sidebarUrls().value(0), QUrl::fromLocalFile(QDir::cleanPath(QDir::homePath())));
        bool decorated = false;
        // The picker holds several list views, and it is enough that one of them has the delegate.
        for (QListView *view : picker->findChildren<QListView *>())
            decorated = decorated || qobject_cast<HomeSidebarDelegate *>(view->itemDelegate());
        QVERIFY(decorated);
        // The height rows above rely on this minimum: 520 is the smallest height the window can be
        // given, and they resize it to the same width of 800.
        QCOMPARE(dialog.minimumSize(), QSize(800, 520));
    }
};

// The include that follows brings in the meta-object code moc generates from this source, needed
// because the Q_OBJECT class is declared here and not in a header.
OSTREL_TEST(TestExportOptionsDialog)
#include "tst_export_options.moc"
