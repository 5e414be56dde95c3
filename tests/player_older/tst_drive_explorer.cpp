/*
 * Drives the removable-drive dialog against mount folders built under a temporary root, so no real
 * drive is needed. Before each data row, init() makes a fresh root and points the dialog class at
 * it; cleanup() undoes both. A test lays out folders and files, fixes USER, and only then builds
 * the dialog, whose drive list is read straight after construction. Where a message box is
 * expected, the answerer is armed first. Selections go through the tree's selection model and
 * onAcceptSelection(), and the result, paths and files are then compared.
 */
#include "player/UsbExplorerDialog.h"
#include "support/DialogAnswerer.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace ostrel::test;

namespace {

// Makes an empty file along with its missing parent folders. The result of mkpath is not looked
// at, because a parent that could not be made shows up as a failed open.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// Sets or removes USER for the life of the object.
class ScopedUser
{
public:
    // A null array removes the variable, while an empty but non-null one sets it to empty. Both
    // members are filled in the initializer list, so the old state is read before the body changes
    // it.
    explicit ScopedUser(const QByteArray &user) : m_had(qEnvironmentVariableIsSet("USER")), m_old(qgetenv("USER"))
    {
        if (user.isNull())
            qunsetenv("USER");
        else
            qputenv("USER", user);
    }
    // Runs on early returns too, so a failed QVERIFY or QCOMPARE in a test does not leave its USER
    // to the next one.
    ~ScopedUser()
    {
        if (m_had)
            qputenv("USER", m_old);
        else
            qunsetenv("USER");
    }

private:
    // Kept apart from the value, because qgetenv alone makes it easy to mix up a variable that was
    // unset with one that was empty.
    bool m_had;
    QByteArray m_old;
};

} // namespace

// The removable-drive explorer over mount folders made under a temporary
// root: which drives it offers, what it accepts, and the files a selection
// stands for.
class TestDriveExplorer : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_root;

    // Takes paths written as on a real system and drops the leading slash, since
    // QTemporaryDir::filePath() wants a relative name: "/media/u/KEY" becomes "media/u/KEY" under
    // the root.
    QString at(const QString &relative) const { return m_root->filePath(relative.mid(1)); }

    // Selects the given paths (under the shown drive or not) in the tree.
    static void select(UsbExplorerDialog &dialog, const QStringList &paths)
    {
        auto *model = qobject_cast<QFileSystemModel *>(dialog.tree()->model());
        for (const QString &path : paths) {
            const QModelIndex index = model->index(path);
            // A failure here returns from this helper only: the test is marked failed, but its
            // body carries on after the call.
            QVERIFY2(index.isValid(), qPrintable(path));
            // Select without Clear adds to what is already selected, so the paths of the list
            // build up into one selection.
            dialog.tree()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        UsbExplorerDialog::set_mount_prefix(m_root->path());
    }
    void cleanup()
    {
        // The prefix belongs to the class and outlives each dialog, so it is reset before the
        // folder it names is deleted.
        UsbExplorerDialog::set_mount_prefix(QString());
        m_root.reset();
    }

    void drivesFound_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("usbOnly");
        QTest::addColumn<QStringList>("drives");
        QTest::newRow("keys, then disks")
            << QStringList{"/media/u/KEY", "/mnt/disk"} << false << QStringList{"/media/u/KEY", "/mnt/disk"};
        QTest::newRow("USB keys only")
            << QStringList{"/media/u/KEY", "/mnt/disk"} << true << QStringList{"/media/u/KEY"};
        // The folders are made in the opposite order to the one expected: /media comes before
        // /run/media however they were created.
        QTest::newRow("both media folders")
            << QStringList{"/run/media/u/CARD", "/media/u/KEY"} << true << QStringList{"/media/u/KEY", "/run/media/u/CARD"};
        QTest::newRow("hidden folders are no drives")
            << QStringList{"/media/u/.trash", "/media/u/KEY"} << true << QStringList{"/media/u/KEY"};
        QTest::newRow("another user's keys are not offered")
            << QStringList{"/media/v/KEY", "/media/u/MINE"} << true << QStringList{"/media/u/MINE"};
    }
    void drivesFound()
    {
        QFETCH(QStringList, folders);
        QFETCH(bool, usbOnly);
        QFETCH(QStringList, drives);
        for (const QString &f : folders)
            QVERIFY(QDir().mkpath(at(f)));
        touch(at("/media/u/file.txt")); // a file is no drive
        ScopedUser user("u");
        UsbExplorerDialog dialog({"mp4"}, usbOnly);
        QStringList expected;
        for (const QString &d : drives)
            expected << at(d);
        QCOMPARE(dialog.drive_list(), expected);
        QCOMPARE(dialog.current_root(), expected.first());
        QCOMPARE(dialog.drive_selector()->count(), expected.size());
        QCOMPARE(dialog.windowTitle(), QString("Explorateur de disques"));
        // Only the name column shows.
        QVERIFY(dialog.tree()->isColumnHidden(1) && dialog.tree()->isColumnHidden(2) && dialog.tree()->isColumnHidden(3));
        QVERIFY(!dialog.tree()->isColumnHidden(0));
        // Entries of the selector stand in the order of drive_list(), so choosing index 1 must
        // move the root to the second drive.
        if (expected.size() > 1) {
            dialog.drive_selector()->setCurrentIndex(1);
            QCOMPARE(dialog.current_root(), expected.at(1));
        }
    }

    void noDrive_data()
    {
        QTest::addColumn<bool>("usbOnly");
        QTest::addColumn<QString>("text");
        QTest::newRow("USB keys") << true << "Aucune clé USB détectée.";
        QTest::newRow("any drive") << false << "Aucun disque monté détecté.";
    }
    void noDrive()
    {
        QFETCH(bool, usbOnly);
        QFETCH(QString, text);
        // Made for the USB row only; with usbOnly false this folder would count as a drive and no
        // message would come.
        if (usbOnly)
            QVERIFY(QDir().mkpath(at("/mnt/backup"))); // not searched for keys
        ScopedUser user("u");
        DialogAnswerer answerer;
        // Armed before the dialog exists, as building it without a drive is enough to bring up the
        // message.
        answerer.accept();
        UsbExplorerDialog dialog({"mp4"}, usbOnly);
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.seen().at(0).title, QString("Aucun disque détecté"));
        QCOMPARE(answerer.seen().at(0).text, text);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.drive_list().isEmpty());
        QCOMPARE(dialog.drive_selector()->count(), 0);
    }

    void withoutUserTheAccountNameIsUsed()
    {
        const passwd *entry = getpwuid(getuid());
        QVERIFY(entry);
        // Copied at once, because getpwuid() returns static storage that a later call may
        // overwrite.
        const QString name = QString::fromLocal8Bit(entry->pw_name);
        QVERIFY(QDir().mkpath(at("/media/" + name + "/KEY")));
        // The braces give a null array, so USER is removed rather than set to empty.
        ScopedUser user(QByteArray{});
        QCOMPARE(UsbExplorerDialog::user_name(), name);
        UsbExplorerDialog dialog({"mp4"}, true);
        QCOMPARE(dialog.drive_list(), QStringList{at("/media/" + name + "/KEY")});
    }

    // Files compare by suffix, exactly; folders are walked by pattern, which
    // ignores case as name filters do.
    void selectionStandsForFiles_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("suffix and pattern") << QStringList{"mp4", "*.mp4"}
                                            << QStringList{"a.mp4", "clips/b.mp4", "clips/d.MP4", "clips/sub/c.mp4"};
        QTest::newRow("suffix only") << QStringList{"mp4"} << QStringList{"a.mp4"};
        // The directly selected a.mp4 is missing here: its suffix "mp4" is not equal to "*.mp4".
        // The walk through clips does use the pattern, and so finds d.MP4 as well.
        QTest::newRow("pattern only") << QStringList{"*.mp4"} << QStringList{"clips/b.mp4", "clips/d.MP4", "clips/sub/c.mp4"};
    }
    void selectionStandsForFiles()
    {
        QFETCH(QStringList, filters);
        QFETCH(QStringList, files);
        const QString key = at("/media/u/KEY");
        for (const char *f : {"a.mp4", "notes.txt", "clips/b.mp4", "clips/sub/c.mp4", "clips/d.MP4", "clips/e.avi"})
            QVERIFY(touch(key + "/" + f));
        // A link inside a selected folder is neither followed nor listed.
        QVERIFY(QDir().mkpath(at("/elsewhere")));
        QVERIFY(touch(at("/elsewhere/x.mp4")));
        QVERIFY(QFile::link(at("/elsewhere"), key + "/clips/link"));
        // Both links would add a matching name if they were taken: clips/link/x.mp4 through the
        // folder link, clips/y.mp4 through the file link.
        QVERIFY(QFile::link(at("/elsewhere/x.mp4"), key + "/clips/y.mp4"));
        ScopedUser user("u");
        UsbExplorerDialog dialog(filters, true);
        select(dialog, {key + "/a.mp4", key + "/clips"});
        dialog.onAcceptSelection();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QStringList selected = dialog.selectedPaths();
        selected.sort();
        QCOMPARE(selected, (QStringList{key + "/a.mp4", key + "/clips"}));
        QStringList got = dialog.selectedFiles();
        // Only the result is sorted, so the file lists in the data rows must be written in sorted
        // order already.
        got.sort();
        QStringList expected;
        for (const QString &f : files)
            expected << key + "/" + f;
        QCOMPARE(got, expected);
    }

    // The drive check compares real paths with a separator after the
    // drive: a neighbouring drive sharing the name's start, or a link out
    // of the drive, is not on it.
    void itemsOffTheDriveAreRefused_data()
    {
        QTest::addColumn<QString>("item");
        // "/media/u/KEY2/a.mp4" begins with "/media/u/KEY", so a plain prefix comparison would let
        // it through.
        QTest::newRow("neighbour drive with a longer name") << "/media/u/KEY2/a.mp4";
        QTest::newRow("link leading off the drive") << "/media/u/KEY/out";
    }
    void itemsOffTheDriveAreRefused()
    {
        QFETCH(QString, item);
        QVERIFY(touch(at("/media/u/KEY/in.mp4")));
        QVERIFY(touch(at("/media/u/KEY2/a.mp4")));
        QVERIFY(QFile::link(at("/media/u/KEY2"), at("/media/u/KEY/out")));
        ScopedUser user("u");
        DialogAnswerer answerer;
        answerer.accept();
        UsbExplorerDialog dialog({"mp4"}, true);
        QCOMPARE(dialog.current_root(), at("/media/u/KEY"));
        // One good item goes with the bad one: the whole selection is refused, and in.mp4 is not
        // kept either.
        select(dialog, {at("/media/u/KEY/in.mp4"), at(item)});
        dialog.onAcceptSelection();
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.seen().at(0).title, QString("Sélection invalide"));
        QCOMPARE(answerer.seen().at(0).text, QString("Tous les éléments doivent être sur le lecteur sélectionné."));
        QVERIFY(dialog.selectedPaths().isEmpty());
        QVERIFY(dialog.selectedFiles().isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Rejected)); // still open, not accepted
    }

    void nothingSelected()
    {
        // A drive must exist, or the message about missing drives would be the first one seen.
        QVERIFY(QDir().mkpath(at("/media/u/KEY")));
        ScopedUser user("u");
        DialogAnswerer answerer;
        answerer.accept();
        UsbExplorerDialog dialog({"mp4"}, true);
        dialog.onAcceptSelection();
        QVERIFY(answerer.waitForDialogs(1, 5000));
        QCOMPARE(answerer.seen().at(0).title, QString("Aucune sélection"));
        QCOMPARE(answerer.seen().at(0).text, QString("Veuillez sélectionner au moins un fichier ou dossier."));
        QVERIFY(dialog.selectedPaths().isEmpty());
    }
};

OSTREL_TEST(TestDriveExplorer)
#include "tst_drive_explorer.moc"
