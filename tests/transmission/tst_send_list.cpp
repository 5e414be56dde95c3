/*
 * Drives the send page KW_Transcode_presentation as a user would and checks the rows, the file
 * list and the title that result. Files come in through the drop zone's signal, through paths
 * handed to the page and through double clicks in its explorer. A folder path may open the import
 * dialog, so an answer has to be set on the DialogAnswerer before the call that opens it. Each
 * test builds its own page inside a fresh temporary home.
 */
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "transmission_pages/KW_Transcode_presentation.h"
#include "transmission_pages/KW_drop_enable.h"

#include "tests/support/DialogAnswerer.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using ostrel::test::DialogAnswerer;

namespace {

// Creates the parent folders first, since QFile does not make them. Content is empty by default,
// which is enough where only the name of a file counts.
QString make_file(const QTemporaryDir &dir, const QString &relative, const QByteArray &content = {})
{
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// The lines the drop zone hands over, as its own signal.
void drop(KW_Transcode_presentation &page, const QStringList &lines)
{
    // Going through the signal also tests the page's connection to its drop zone, which direct
    // calls of get_drop_event leave out.
    for (const QString &line : lines)
        emit page.get_drop_zone()->drop_event(line);
}

// Keeps the order of the rows, so a comparison with a list checks the order as well as the paths.
QStringList listed(const KW_Transcode_presentation &page)
{
    QStringList paths;
    for (const KWFile_presentation_widget *row : page.get_send_widgets())
        paths << row->get_fileinfo().absoluteFilePath();
    return paths;
}

// Runs `action` on the folder import dialog and answers it with `accept`.
void answer_folder_dialog(DialogAnswerer &answerer, std::function<void(KWFile_dialog *)> action, bool accept)
{
    // The callback runs after this function has returned, hence the captures by copy.
    answerer.custom([action, accept](QWidget *widget) {
        auto *dialog = qobject_cast<KWFile_dialog *>(widget);
        if (dialog && action)
            action(dialog);
        // The reject branch serves two cases: the import dialog when accept is false, and a dialog
        // of another class, which is turned down even when accept is true.
        if (dialog && accept)
            dialog->accept();
        else if (auto *other = qobject_cast<QDialog *>(widget))
            other->reject();
    });
}

// Own recordings of camera 3 in two day folders, as the recorder lays them out.
void make_days(const QTemporaryDir &dir)
{
    // The video files stay empty because the tests look only at the camera and the period. The
    // kwseek files beside them carry the times, one line per frame, starting with a 17-digit
    // timestamp.
    make_file(dir, "rec/2024-03-15/080000/3_20240315_080000.kwvideo");
    make_file(dir, "rec/2024-03-15/080000/3_20240315_080000.kwseek",
              "20240315080000000:video1:frame/h264:96x64:1:300\n20240315085958000:video1:frame/h264:96x64:0:10\n");
    make_file(dir, "rec/2024-03-16/120000/3_20240316_120000.kwvideo");
    make_file(dir, "rec/2024-03-16/120000/3_20240316_120000.kwseek",
              "20240316120000000:video1:frame/h264:96x64:1:300\n20240316121500000:video1:frame/h264:96x64:0:10\n");
    // A video outside the day folders, there to show that it does not turn into a row when days
    // are ticked.
    make_file(dir, "rec/foreign.mp4");
}

} // namespace

class TestSendList : public QObject
{
    Q_OBJECT

    // The page resumes its journal when built: never the user's own.
    std::unique_ptr<ostrel::test::TempHome> m_home;

private slots:
    // Qt Test calls init before each test and cleanup after it, so files left in the home by one
    // page cannot fill the list of the next.
    void init() { m_home = std::make_unique<ostrel::test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void drops_add_each_file_once_and_count_in_the_title()
    {
        QTemporaryDir dir;
        const QString blank = make_file(dir, "a b.mp4");
        // The name really contains the characters %20. Decoding it once too often would give "x
        // y.png", a file that does not exist.
        const QString percent = make_file(dir, "x%20y.png");
        KW_Transcode_presentation page;
        QCOMPARE(page.get_list_title()->text(), QStringLiteral("Liste des fichiers"));

        // URL drops come decoded.
        drop(page, {"file://" + blank, "file://" + percent});
        QCOMPARE(listed(page), QStringList({blank, percent}));
        QCOMPARE(page.get_list_title()->text(), QStringLiteral("Liste des fichiers ( 2 sélectionnés )"));

        // The same files again as encoded lines of text, each ended: nothing new.
        drop(page, {QString::fromLatin1(QUrl::fromLocalFile(blank).toEncoded()),
                    QString::fromLatin1(QUrl::fromLocalFile(percent).toEncoded()), QString()});
        // Encoding turned "a b.mp4" into "a%20b.mp4" and the %20 of the other name into %2520, so
        // the duplicates are found only if each line is decoded exactly once. The empty line at
        // the end adds no row.
        QCOMPARE(page.get_send_widgets().size(), 2);

        // Plain text is not a file; a URL to a missing file is listed, the
        // send decides.
        page.get_drop_event(dir.filePath("c.mp4"));
        // Only the file scheme counts: an http address is ignored although its path ends in .mp4.
        page.get_drop_event(QStringLiteral("http://127.0.0.1/a.mp4"));
        page.get_drop_event(QString::fromLatin1(QUrl::fromLocalFile(dir.filePath("gone file.mp4")).toEncoded()));
        QCOMPARE(listed(page), QStringList({blank, percent, dir.filePath("gone file.mp4")}));

        page.get_clear_button()->click();
        // Rows and file infos are two separate lists, and clearing has to empty both.
        QVERIFY(page.get_send_widgets().isEmpty() && page.get_send_fileinfos().isEmpty());
        QCOMPARE(page.get_list_title()->text(), QStringLiteral("Liste des fichiers"));
    }

    void folder_kinds_add_the_ticked_kinds_skipping_listed_files()
    {
        QTemporaryDir dir;
        const QString first = make_file(dir, "in/v1.mp4");
        const QString second = make_file(dir, "in/deep/v2.avi");
        make_file(dir, "in/p.jpg");
        make_file(dir, "in/notes.txt");
        KW_Transcode_presentation page;
        // Listed beforehand, so that the folder import below meets a file it has to skip.
        page.insert_into_transmit_list(first);

        DialogAnswerer answerer;
        answer_folder_dialog(answerer, nullptr, false);
        page.insert_into_transmit_list(dir.filePath("in"));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(page.get_send_widgets().size(), 1); // refused: nothing added

        QStringList offered;
        // The texts are read inside the callback, while the dialog is open. The videos number two
        // because subfolders are searched and the file already listed is counted too; notes.txt
        // counts nowhere. Unticking the images keeps p.jpg out.
        answer_folder_dialog(
            answerer,
            [&](KWFile_dialog *dialog) {
                offered << dialog->get_videos_checkbox()->text() << dialog->get_images_checkbox()->text();
                dialog->get_images_checkbox()->setChecked(false);
            },
            true);
        page.insert_into_transmit_list(dir.filePath("in"));
        QCOMPARE(offered, QStringList({"2 vidéos", "1 images"}));
        QStringList paths = listed(page);
        // Sorted so that the check does not depend on the order of the rows; "in/deep/v2.avi"
        // comes before "in/v1.mp4".
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths, QStringList({second, first}));

        // Nothing to offer: no dialog at all.
        QDir().mkpath(dir.filePath("empty/sub"));
        make_file(dir, "empty/sub/readme.txt");
        page.insert_into_transmit_list(dir.filePath("empty"));
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(page.get_send_widgets().size(), 2);
    }

    void ticked_days_become_folder_rows_with_their_own_date()
    {
        QTemporaryDir dir;
        make_days(dir);
        KW_Transcode_presentation page;
        DialogAnswerer answerer;
        const auto tick_all = [](KWFile_dialog *dialog) {
            for (KWDialog_date *row : dialog->get_dialog_dates())
                row->m_checkbox->setChecked(true);
        };
        answer_folder_dialog(answerer, tick_all, true);
        page.insert_into_transmit_list(dir.filePath("rec"));
        QCOMPARE(answerer.count(), 1);

        // Folder rows only, although the folder also holds a foreign video.
        const QList<KWFile_presentation_widget *> rows = page.get_send_widgets();
        QCOMPARE(rows.size(), 2);
        QVERIFY(page.get_send_fileinfos().isEmpty());
        // Keyed by folder name, since the order in which the days are listed is not part of the
        // check.
        QMap<QString, QPair<QString, QString>> periods;
        for (const KWFile_presentation_widget *row : rows) {
            QCOMPARE(row->get_camera(), QStringLiteral("3"));
            periods[row->get_fileinfo().fileName()] = {row->get_first_timestamp(), row->get_last_timestamp()};
        }
        // The period runs from the first to the last line of the day's kwseek file, cut from
        // milliseconds to seconds: 20240315085958000 becomes 20240315085958.
        QCOMPARE(periods.value("2024-03-15"), qMakePair(QStringLiteral("20240315080000"), QStringLiteral("20240315085958")));
        QCOMPARE(periods.value("2024-03-16"), qMakePair(QStringLiteral("20240316120000"), QStringLiteral("20240316121500")));
        // The title counts files and not folder rows, so it shows no number although two rows are
        // listed.
        QCOMPARE(page.get_list_title()->text(), QStringLiteral("Liste des fichiers"));

        // A folder named as a day is a day folder itself; the same day
        // twice gives two rows, and deleting that path removes both.
        answer_folder_dialog(answerer, tick_all, true);
        page.insert_into_transmit_list(dir.filePath("rec/2024-03-15"));
        QCOMPARE(page.get_send_widgets().size(), 3);
        page.delete_kwfile_presentation(dir.filePath("rec/2024-03-15"));
        QCOMPARE(listed(page), QStringList({dir.filePath("rec/2024-03-16")}));
    }

    // The explorer shows the whole file system; a double click lists a file
    // by its absolute path, and only opens a folder.
    void explorer_double_clicks_list_files_only()
    {
        QTemporaryDir dir;
        const QString clip = make_file(dir, "films/clip.mp4");
        KW_Transcode_presentation page;
        // The view works on the proxy's indexes, so each index taken from the file system model
        // must pass through mapFromSource before it is handed to the page.
        auto *proxy = qobject_cast<QSortFilterProxyModel *>(page.form().treeView->model());
        QVERIFY(proxy);
        auto *model = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
        QVERIFY(model);
        QCOMPARE(model->rootPath(), QStringLiteral("/"));
        const QModelIndex folder = model->index(dir.filePath("films"));
        // QFileSystemModel reads folders in a thread of its own. fetchMore only starts that, so
        // the test waits until the clip has a valid index and its folder has a row.
        model->fetchMore(folder);
        QVERIFY(ostrel::test::waitUntil([&] { return model->index(clip).isValid() && model->rowCount(folder) == 1; }, 10000));
        page.tree_doubleclicked(proxy->mapFromSource(folder));
        QVERIFY(page.get_send_widgets().isEmpty());
        page.tree_doubleclicked(proxy->mapFromSource(model->index(clip)));
        QCOMPARE(listed(page), QStringList({clip}));
        // An invalid index stands for a double click beside the entries and must leave the list as
        // it was.
        page.tree_doubleclicked(QModelIndex());
        QCOMPARE(page.get_send_widgets().size(), 1);
        // Column 0 holds the name and stays visible; 1 to 3 are the size, type and date columns of
        // QFileSystemModel.
        for (int column = 1; column <= 3; ++column)
            QVERIFY(page.form().treeView->isColumnHidden(column));
    }
};

OSTREL_TEST(TestSendList)
#include "tst_send_list.moc"
