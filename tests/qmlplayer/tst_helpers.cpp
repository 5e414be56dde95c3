// The QML player's helpers: the preview pop-up, where the program lies, and
// the recording-folder picker.
#include "qmlplayer/AppInfo.h"
#include "qmlplayer/KWFolderDialog.h"
#include "qmlplayer/PreviewPopup.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using ostrel::test::DialogAnswerer;
using ostrel::test::LogCapture;
using ostrel::test::waitUntil;

namespace {

// A folder tree made for one test, with every path under it.
struct Tree
{
    // Deletes the whole tree when it goes out of scope. The tests declare the Tree before the
    // dialog, so the dialog is destroyed first and never outlives the folders it shows.
    QTemporaryDir dir;
    // Creates the missing parents too, so "exports/a" needs no earlier call for "exports". A
    // folder that already exists is left as it is, and the path comes back absolute.
    QString make(const QString &relative)
    {
        const QString path = dir.path() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }
};

} // namespace

class TestQmlPlayerHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Checks the popup's window flags, then its caption, size and place over three calls on one
    // instance, because what a call leaves behind matters to the next one.
    void previewPopupShowsAboveThePoint()
    {
        QTemporaryDir dir;
        const QString picture = dir.filePath("alarm.jpg");
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 40));
        QVERIFY(image.save(picture, "JPG"));
        // A picture whose name says nothing of its format.
        QVERIFY(QFile::copy(picture, dir.filePath("alarm.data")));

        // A parentless tooltip window that stays on top and shows without activation: the popup
        // can float over the player without taking the keyboard focus from it.
        PreviewPopup popup;
        QVERIFY(popup.windowFlags() & Qt::ToolTip);
        QVERIFY(popup.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!popup.parent());

        // The file has no telling suffix, so the picture loads only if the format is found from
        // its content. The 14 digits become a date and time. 280 by 210 keeps the 4:3 shape of the
        // 640 by 480 picture, and the popup is centred 20 pixels above the point: x = 500 - 280 /
        // 2 = 360, y = 400 - 210 - 20 = 170.
        popup.showAtGlobal(500, 400, dir.filePath("alarm.data"), "20240131142501");
        QVERIFY(popup.isVisible());
        QVERIFY(popup.hasPicture());
        QCOMPARE(popup.shownText(), QString("2024-01-31 14:25:01"));
        QCOMPARE(popup.size(), QSize(280, 210));
        QCOMPARE(popup.pos(), QPoint(360, 170));

        // A text that isn't a 14-digit time is shown unchanged. The expected place has no
        // correction for the screen edge: at a width of 280, x would be 100 - 140 = -40.
        popup.showAtGlobal(100, 300, picture, "14:25");
        QCOMPARE(popup.shownText(), QString("14:25"));
        QCOMPARE(popup.pos(), QPoint(100 - popup.width() / 2, 300 - popup.height() - 20));
        // Without a text argument the caption of the call before stays, and hiding the popup
        // doesn't clear it either.
        popup.showAtGlobal(100, 300, picture);
        QCOMPARE(popup.shownText(), QString("14:25"));

        popup.hidePopup();
        QVERIFY(!popup.isVisible());
        QCOMPARE(popup.shownText(), QString("14:25"));
    }

    void previewPopupWithoutItsPicture()
    {
        // Has to exist before showAtGlobal(), since the message to look for is logged during that
        // call.
        LogCapture logs;
        PreviewPopup popup;
        // A picture that can't be loaded costs only the picture: the popup still opens with its
        // formatted time.
        popup.showAtGlobal(500, 400, "/nonexistent/alarm.jpg", "20240131142501");
        QVERIFY(popup.isVisible());
        QVERIFY(!popup.hasPicture());
        QCOMPARE(popup.shownText(), QString("2024-01-31 14:25:01"));
        // Either form will do, because Qt's debug stream puts quotes around a QString unless told
        // not to.
        QVERIFY(logs.contains("[PreviewPopup] Image non chargée: \"/nonexistent/alarm.jpg\"")
                || logs.contains("[PreviewPopup] Image non chargée: /nonexistent/alarm.jpg"));
    }

    // All paths are relative to the test's temporary folder. An empty appImage means the program
    // doesn't run from one, an empty parent means the temporary folder itself, and an empty set
    // means that no recording set is expected.
    void programPlace_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("set");
        // A trailing "bin" is dropped before going one level up: player/bin counts as player,
        // whose parent is the set folder.
        QTest::newRow("bin in a set") << "usb/ostrel_0a1b-2c3d-4e5f-6789/player/bin" << ""
                                      << "usb/ostrel_0a1b-2c3d-4e5f-6789" << "usb/ostrel_0a1b-2c3d-4e5f-6789";
        // No "bin" here, so the parent is just one level up. The set's name matches in capitals as
        // well, and comes back in the case it has on disk.
        QTest::newRow("upper-case set") << "OSTREL_0A1B-2C3D-4E5F-6789/player" << ""
                                        << "OSTREL_0A1B-2C3D-4E5F-6789" << "OSTREL_0A1B-2C3D-4E5F-6789";
        // The program's own folder may be the set; the search doesn't begin at its parent.
        QTest::newRow("program in the set") << "ostrel_0a1b-2c3d-4e5f-6789" << "" << "" << "ostrel_0a1b-2c3d-4e5f-6789";
        QTest::newRow("no set") << "opt/player/bin" << "" << "opt" << "";
        // Three groups of four digits don't make a set name, four are needed.
        QTest::newRow("short name") << "ostrel_0a1b-2c3d-4e5f/bin" << "" << "" << "";
        // The AppImage lies in no set, so the search has to fall back on the program's folder.
        QTest::newRow("appimage outside, program inside") << "ostrel_aaaa-bbbb-cccc-dddd/bin" << "apps/Player.AppImage"
                                                          << "" << "ostrel_aaaa-bbbb-cccc-dddd";
        // The program's folder is in no set here, so the answer can come only from where the
        // AppImage lies.
        QTest::newRow("appimage inside wins") << "opt/bin" << "ostrel_aaaa-bbbb-cccc-dddd/Player.AppImage" << ""
                                              << "ostrel_aaaa-bbbb-cccc-dddd";
    }
    void programPlace()
    {
        QFETCH(QString, program);
        QFETCH(QString, appImage);
        QFETCH(QString, parent);
        QFETCH(QString, set);
        Tree tree;
        const QString programDir = tree.make(program);
        QString image;
        // The AppImage is just an empty file at the right place. Its folder is made first, because
        // opening a file for writing doesn't create missing folders. In rows without one, image
        // stays null and is passed on like that.
        if (!appImage.isEmpty()) {
            image = tree.dir.filePath(appImage);
            tree.make(QFileInfo(appImage).path());
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString base = QDir(tree.dir.path()).absolutePath();
        const QString expectedParent = parent.isEmpty() ? base : base + "/" + parent;
        QCOMPARE(AppInfo::parentFolderOf(programDir), expectedParent);
        // A null QString compares equal to an empty one, so either passes for "no set".
        QCOMPARE(AppInfo::recordingSetOf(programDir, image), set.isEmpty() ? QString() : base + "/" + set);
    }

    void appInfoReadsTheRunningProgram()
    {
        AppInfo info;
        QCOMPARE(info.appDir(), QCoreApplication::applicationDirPath());
        QCOMPARE(info.workingDir(), QDir::currentPath());
        // Read by property name, as QML does it. A missing or renamed property would give an empty
        // string and fail the comparison.
        QCOMPARE(info.property("parentAppDir").toString(), AppInfo::parentFolderOf(info.appDir()));
    }

    // The test creates none of these folders, so the verdict has to come from the text of the path
    // alone.
    void folderNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("set") << "/media/usb/ostrel_0a1b-2c3d-4e5f-6789" << true;
        QTest::newRow("upper case") << "/media/usb/OSTREL_0A1B-2C3D-4E5F-6789" << true;
        // The part after the last slash is empty here, so the slash has to be ignored before the
        // name is taken.
        QTest::newRow("trailing slash") << "/media/usb/ostrel_0a1b-2c3d-4e5f-6789/" << true;
        QTest::newRow("three groups") << "/media/usb/ostrel_0a1b-2c3d-4e5f" << false;
        // Only the last folder of the path counts: being inside a set doesn't make a day folder
        // one.
        QTest::newRow("day inside a set") << "/media/usb/ostrel_0a1b-2c3d-4e5f-6789/2024-05-01" << false;
        // The length and the groups are right, but the final "g" is no hexadecimal digit.
        QTest::newRow("not hexadecimal") << "/media/usb/ostrel_0a1b-2c3d-4e5f-678g" << false;
    }
    void folderNames()
    {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        KWFolderDialog dialog;
        QCOMPARE(dialog.isRecordingSetName(path), accepted);
    }

    void dialogLooksAndSidebar()
    {
        KWFolderDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("Choisir un dossier"));
        // Other tests here depend on this option: they look up child widgets such as
        // "fileNameEdit" and "treeView", which exist only in Qt's own dialog, not in the
        // platform's.
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
        QVERIFY(!dialog.sidebarUrls().isEmpty());
        QCOMPARE(dialog.sidebarUrls().first(), QUrl::fromLocalFile(QDir::cleanPath(QDir::homePath())));
        // Each mount root has to be watched, or a volume that appears there later would go
        // unnoticed. On failure the message names the root that is missing.
        const QStringList watched = dialog.watchedFolders();
        for (const QString &root : KWFolderDialog::mountRoots())
            QVERIFY2(watched.contains(root), qPrintable(root));
    }

    // The Open button checks the name: a wrong folder gets the warning and
    // the dialog stays; a recording set is accepted.
    void openButtonChecksTheName()
    {
        Tree tree;
        const QString wrong = tree.make("ostrel_0a1b-2c3d-4e5f");
        const QString right = tree.make("ostrel_0a1b-2c3d-4e5f-6789");
        KWFolderDialog dialog;
        dialog.setDirectory(tree.dir.path());
        // Set up before validateAndAccept(), so that something is ready to press OK when the
        // warning comes up.
        DialogAnswerer answerer;
        answerer.pressButton("OK", "Dossier invalide");
        dialog.show();
        dialog.selectFile(wrong);
        dialog.validateAndAccept();
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.seen().at(0).title, QString("Dossier invalide"));
        QCOMPARE(answerer.seen().at(0).text,
                 QString("Seuls les dossiers d'exportation Ostrel avec un identifiant valide sont acceptés.\n\n"
                         "Exemple attendu : ostrel_aaaa-bbbb-cccc-dddd"));
        // Rejected is also the result of a dialog nobody has answered yet, so the visibility check
        // is what shows that it's still open.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // The same dialog is used again, which shows that a refusal leaves it fit for another
        // choice.
        dialog.selectFile(right);
        dialog.validateAndAccept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QDir::cleanPath(dialog.selectedFiles().value(0)), QDir::cleanPath(right));
    }

    // A name typed into the name field and confirmed with Enter goes
    // through the same check as the Open button.
    void enterInTheNameFieldChecksTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("not a recording set") << "ostrel_0a1b-2c3d-4e5f" << false;
        QTest::newRow("plain folder") << "exports" << false;
        QTest::newRow("recording set") << "ostrel_0a1b-2c3d-4e5f-6789" << true;
    }
    void enterInTheNameFieldChecksTheName()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        Tree tree;
        // All three folders exist, so a refusal can only be due to the name and not to Qt's own
        // complaint about a missing folder.
        tree.make("exports");
        tree.make("ostrel_0a1b-2c3d-4e5f");
        tree.make("ostrel_0a1b-2c3d-4e5f-6789");
        KWFolderDialog dialog;
        dialog.setDirectory(tree.dir.path());
        DialogAnswerer answerer;
        // The picker is a dialog too: left open, only the warning answered.
        answerer.custom([](QWidget *) {}, "Choisir un dossier");
        answerer.pressButton("OK", "Dossier invalide");
        // Searches by title instead of taking the first entry, since the picker is itself a dialog
        // the answerer may have seen before the warning.
        auto warned = [&] {
            for (const DialogAnswerer::Seen &seen : answerer.seen())
                if (seen.title == QLatin1String("Dossier invalide"))
                    return true;
            return false;
        };
        dialog.show();
        // Key presses need a window that is really on screen, so typing waits for it.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *field = dialog.findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(field);
        field->setFocus();
        // Clears what the dialog may have filled in, otherwise the typed name would be added to
        // it.
        field->clear();
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
        if (accepted) {
            // Closing is waited for first, as the result and the selection mean something only
            // after the dialog has been accepted.
            QVERIFY(waitUntil([&] { return !dialog.isVisible(); }, 5000));
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(QDir::cleanPath(dialog.selectedFiles().value(0)), QDir::cleanPath(tree.dir.path() + "/" + name));
            QVERIFY(!warned());
        } else {
            // The warning is the proof that the check ran; the dialog stays.
            QVERIFY(waitUntil(warned, 10000));
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
    }

    // A double-click on another folder enters it; on a recording set it
    // chooses that set at once, without entering it.
    void doubleClickChoosesARecordingSet()
    {
        Tree tree;
        const QString plain = tree.make("exports");
        const QString set = tree.make("exports/ostrel_0a1b-2c3d-4e5f-6789");
        // Gives the set a folder of its own, so that entering it would be a real possibility and
        // not just an empty view.
        tree.make("exports/ostrel_0a1b-2c3d-4e5f-6789/2024-05-01");
        KWFolderDialog dialog;
        dialog.setDirectory(tree.dir.path());
        dialog.resize(800, 500);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *files = dialog.findChild<QFileSystemModel *>();
        QVERIFY(files);
        // The file view on show (details or list), and a folder's row in it.
        QAbstractItemView *view = nullptr;
        for (const char *name : {"treeView", "listView"})
            if (auto *v = dialog.findChild<QAbstractItemView *>(name); v && v->isVisible())
                view = v;
        QVERIFY(view);
        // The view may show the file model through a sorting proxy. An index of the source model
        // means nothing to such a view, so it's mapped to the proxy first.
        auto rowOf = [&](const QString &path) {
            QModelIndex index = files->index(path);
            if (auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model()))
                index = proxy->mapFromSource(index);
            return index;
        };
        // Returns false, without having clicked, if the row doesn't come into view within five
        // seconds.
        auto doubleClick = [&](const QString &path) {
            QRect rect;
            // QFileSystemModel reads folders in the background, so a row can be missing or have an
            // empty rectangle at first. The rectangle is worked out anew on each try, and its
            // centre must lie inside the viewport or the click would miss the row.
            const bool shown = waitUntil([&] {
                rect = view->visualRect(rowOf(path));
                return rect.isValid() && !rect.isEmpty() && view->viewport()->rect().contains(rect.center());
            }, 5000);
            if (shown) {
                // What a user's double-click delivers: press, release, press,
                // double-click, release.
                QWidget *port = view->viewport();
                QTest::mousePress(port, Qt::LeftButton, {}, rect.center());
                QTest::mouseRelease(port, Qt::LeftButton, {}, rect.center());
                QTest::mousePress(port, Qt::LeftButton, {}, rect.center());
                QTest::mouseDClick(port, Qt::LeftButton, {}, rect.center());
                QTest::mouseRelease(port, Qt::LeftButton, {}, rect.center());
            }
            return shown;
        };

        // This has to come first: the set lies inside "exports", so its row can be clicked only
        // after the dialog has entered that folder.
        QVERIFY(doubleClick(plain));
        QVERIFY(waitUntil([&] { return QDir::cleanPath(dialog.directory().absolutePath()) == QDir::cleanPath(plain); }, 5000));
        QVERIFY(dialog.isVisible());

        QVERIFY(doubleClick(set));
        QVERIFY(waitUntil([&] { return !dialog.isVisible(); }, 5000));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QDir::cleanPath(dialog.selectedFiles().value(0)), QDir::cleanPath(set));
        // The dialog is still in "exports", which proves that the set was chosen and not entered.
        QCOMPARE(QDir::cleanPath(dialog.directory().absolutePath()), QDir::cleanPath(plain));
    }

    // Volumes come and go under /media/<user>; the user's folder itself goes
    // with the last volume and comes back with the next one.
    void sidebarFollowsVolumesThroughUnmounts()
    {
        // Skips before the environment or the disk is touched, so there is nothing to undo.
        if (!QFileInfo("/media").isDir() || !QFileInfo("/media").isWritable())
            QSKIP("needs a writable /media");
        // The process number keeps the folder apart from real users and from another test run at
        // the same time.
        const QByteArray user = "ostrel-test-" + QByteArray::number(QCoreApplication::applicationPid());
        const QByteArray oldUser = qgetenv("USER");
        // Set before the dialog is built, so that the dialog finds the test's own folder under
        // /media as the user's.
        qputenv("USER", user);
        const QString userRoot = "/media/" + QString::fromLatin1(user);
        // Runs even when a failed QVERIFY leaves the function early. The dialog is declared later
        // and so destroyed earlier, which means that its watches are gone before the folder is
        // removed.
        auto cleanup = qScopeGuard([&] {
            QDir(userRoot).removeRecursively();
            qputenv("USER", oldUser);
        });
        QVERIFY(QDir().mkpath(userRoot + "/first"));
        QVERIFY(QDir().mkpath(userRoot + "/.hidden"));

        KWFolderDialog dialog;
        auto has = [&](const QString &path) { return dialog.sidebarUrls().contains(QUrl::fromLocalFile(path)); };
        QVERIFY(has(userRoot + "/first"));
        QVERIFY(!has(userRoot + "/.hidden"));
        QVERIFY(dialog.watchedFolders().contains(userRoot));
        // Listed once although /media lists the user's folder too.
        QCOMPARE(dialog.sidebarUrls().count(QUrl::fromLocalFile(userRoot + "/first")), 1);

        // Made while the dialog is already open, so it can appear in the sidebar only if the
        // dialog notices the change. waitUntil() gives it up to five seconds for that.
        QVERIFY(QDir().mkpath(userRoot + "/second"));
        QVERIFY(waitUntil([&] { return has(userRoot + "/second"); }, 5000));

        // Takes the user's folder away together with its volumes, as the last unmount does. Both
        // entries have to leave the sidebar.
        QVERIFY(QDir(userRoot).removeRecursively());
        QVERIFY(waitUntil([&] { return !has(userRoot + "/first") && !has(userRoot + "/second"); }, 5000));
        QVERIFY(QDir().mkpath(userRoot));
        // A file system watcher drops a folder that is deleted, so the new one has to be added
        // again. Waiting for that matters: if "third" were made before the watch is back, its
        // arrival could pass without a notice.
        QVERIFY(waitUntil([&] { return dialog.watchedFolders().contains(userRoot); }, 5000));
        QVERIFY(QDir().mkpath(userRoot + "/third"));
        QVERIFY(waitUntil([&] { return has(userRoot + "/third"); }, 5000));
    }
};

// The class has Q_OBJECT inside a .cpp, so the moc output included below has to stay: without it
// the class's meta-object code would be missing when linking.
OSTREL_TEST(TestQmlPlayerHelpers)
#include "tst_helpers.moc"
