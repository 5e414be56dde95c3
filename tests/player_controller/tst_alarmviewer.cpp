/*
 * Opens the viewer from a vignette or from an image in memory, checks the name it suggests and the
 * picture it shows, then drives its save through the dialogs. A vignette's path must lead to the
 * full-size file, which is copied byte for byte under a JPEG name; a snapshot exists only in
 * memory and is encoded. Answers are queued in order before the call that raises the dialogs, and
 * the dialogs seen are counted from the start of the test. A successful save closes and deletes
 * the viewer, which is why a QPointer holds it.
 */
#include "player/AlarmViewer.h"
#include "support/DialogAnswerer.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QImageReader>
#include <QtTest>

using ostrel::test::DialogAnswerer;
using ostrel::test::TempHome;

namespace {

// An unreadable file gives the same empty array as an empty one. Two missing files would compare
// equal, so one side of a comparison must be known to exist.
QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage picture(int w, int h, Qt::GlobalColor c)
{
    // The constructor leaves the pixels undefined until fill() sets them. The format has no alpha,
    // which JPEG could not store.
    QImage i(w, h, QImage::Format_RGB32);
    i.fill(c);
    return i;
}

QAction *save_action(AlarmViewer *viewer)
{
    // The save must stay the first entry of the menu to be found here. value(0) gives null on an
    // empty menu, where at(0) would assert.
    return viewer->file_menu()->actions().value(0);
}

// The viewer of an alarm as the alarm list opens it, from its vignette.
AlarmViewer *open_alarm(const QString &fileName, const QString &camera, const QString &path)
{
    // No parent is passed: the viewer goes when it is closed, or when the test deletes it.
    Vignette v;
    v.file_name = fileName;
    v.camera_name = camera;
    v.file_path = path;
    return new AlarmViewer(v);
}

} // namespace

// The viewer the players open on an alarm picture or a snapshot, and its
// save.
class TestAlarmViewer : public QObject
{
    Q_OBJECT

private slots:
    void snapshotNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        // Each forbidden character becomes one underscore, so the length is kept: ":", "/" and "?"
        // give three.
        QTest::newRow("path characters") << "cam:1/2?.jpg" << "cam_1_2_.jpg";
        QTest::newRow("all forbidden ones") << "a\\b*c\"d<e>f|g.jpg" << "a_b_c_d_e_f_g.jpg";
        // The whole run of dots and blanks at the end goes, ". ." here. When that leaves nothing,
        // as in the next rows, the name falls back to "fichier".
        QTest::newRow("trailing dot and blank") << "shot. ." << "shot";
        QTest::newRow("only blanks and dots") << " . . " << "fichier";
        QTest::newRow("empty") << "" << "fichier";
        // Dots and blanks inside the name stay; only the two colons of 09:30:00 change.
        QTest::newRow("frame time") << "2024-05-01 09:30:00.200.jpg" << "2024-05-01 09_30_00.200.jpg";
    }
    void snapshotNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        QCOMPARE(AlarmViewer::clean_name(given), kept);
        // The constructor has to apply the same cleaning as the direct call above.
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(20, 10, Qt::blue), given);
        QCOMPARE(viewer->suggested_name(), kept);
        QCOMPARE(viewer->windowFilePath(), kept);
        QVERIFY(viewer->testAttribute(Qt::WA_DeleteOnClose));
        viewer->close();
        // The deletion asked for by WA_DeleteOnClose is left to the event loop, so the pointer is
        // not yet null when close() returns.
        QVERIFY(ostrel::test::waitUntil([&] { return viewer.isNull(); }, 2000));
    }

    void alarmNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("name");
        // The name is made of the camera with its blanks removed, the alarm when there is one, the
        // day with dashes, and the time. The camera number 12 is dropped.
        QTest::newRow("with alarm") << "12_Intrusion_20240131_142501-thumb.jpg" << "Entrée Nord" << "EntréeNord_Intrusion_2024-01-31_142501.jpg";
        QTest::newRow("without alarm") << "12_20240131_142501-thumb.jpg" << "Entrée Nord" << "EntréeNord_2024-01-31_142501.jpg";
        // 2024x131 cannot be read as a day, so the whole base name, camera number included,
        // follows the camera name unchanged.
        QTest::newRow("bad day") << "12_2024x131_142501.jpg" << "Quai" << "Quai_12_2024x131_142501.jpg";
        QTest::newRow("alarm number") << "3_10_20240101_120000-thumb.jpg" << "Quai" << "Quai_10_2024-01-01_120000.jpg";
        // The slashes become underscores, so the result stays a single file name: ../../etc turns
        // into .._.._etc.
        QTest::newRow("path in the camera name") << "3_10_20240101_120000.jpg" << "../../etc" << ".._.._etc_10_2024-01-01_120000.jpg";
        // The seven characters after "Est" become seven underscores, and the separator before the
        // day makes eight.
        QTest::newRow("path characters in the alarm name")
            << "3_Porte:Est*?<>|\"\\_20240101_120000-thumb.jpg" << "Quai" << "Quai_Porte_Est________2024-01-01_120000.jpg";
    }
    void alarmNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, camera);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        // Only the full-size file is written, so a viewer that opened the vignette's own path
        // would find nothing.
        QVERIFY(picture(30, 20, Qt::green).save(tmp.filePath(QString(fileName).remove("-thumb")), "JPEG"));
        QPointer<AlarmViewer> viewer = open_alarm(fileName, camera, tmp.filePath(fileName));
        QCOMPARE(viewer->suggested_name(), name);
        // The full-size picture is shown, not the vignette.
        QCOMPARE(viewer->source_path(), tmp.filePath(QString(fileName).remove("-thumb")));
        QCOMPARE(viewer->picture_label()->pixmap().size(), QSize(30, 20));
        delete viewer;
    }

    void missingPictureSaysSoAndShowsEmpty()
    {
        DialogAnswerer answerer;
        // Queued first, because building the viewer is what raises the box.
        answerer.accept();
        QPointer<AlarmViewer> viewer = open_alarm("3_10_20240101_120000-thumb.jpg", "Quai",
                                                    "/nonexistent/3_10_20240101_120000-thumb.jpg");
        QVERIFY(answerer.waitForDialogs(1));
        // The path in the message has lost its "-thumb": the full-size picture is the one
        // reported.
        QCOMPARE(answerer.seen().first().text, QString("Cannot load /nonexistent/3_10_20240101_120000.jpg."));
        QVERIFY(viewer->windowFilePath().isEmpty());
        QVERIFY(viewer->picture_label()->pixmap().isNull());
        delete viewer;
    }

    void sizeAgainstTheScreen()
    {
        const QSize available = QGuiApplication::primaryScreen()->availableSize();
        // A picture of exactly the available size still fits. These viewers live on the stack and
        // must not be closed: WA_DeleteOnClose would have the event loop delete an object that was
        // never allocated with new.
        AlarmViewer exact(picture(available.width(), available.height(), Qt::red), "a.jpg");
        QCOMPARE(exact.size(), available);
        AlarmViewer wider(picture(available.width() + 1, available.height(), Qt::red), "b.jpg");
        // One column too many halves both sides, not just the one that overflows. lround() takes
        // halves away from zero: a width of 1921 gives 960.5, thus 961, and a height of 1080 gives
        // 540.
        QCOMPARE(wider.size(), QSize(int(std::lround((available.width() + 1) / 2.0)), int(std::lround(available.height() / 2.0))));
    }

    void savingAnAlarmKeepsItsBytesAndReplacesWhole()
    {
        TempHome home;
        // The save dialog is expected to start in this folder when it exists. The cancelled save
        // further down creates none, and starts in the home itself.
        QVERIFY(QDir().mkpath(home.path("Téléchargements")));
        QTemporaryDir rec;
        const QString full = rec.filePath("3_10_20240101_120000.jpg");
        QVERIFY(picture(64, 48, Qt::yellow).save(full, "JPEG"));
        const QString target = home.path("Téléchargements/copie.jpg");
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Far longer than the JPEG, as 64 x 48 pixels are 9216 bytes even uncompressed.
            // Writing over the old file without truncating it would leave a tail of x, and the
            // byte comparison would fail.
            old.write(QByteArray(100000, 'x'));
        }

        QPointer<AlarmViewer> viewer = open_alarm("3_10_20240101_120000-thumb.jpg", "Quai",
                                                    rec.filePath("3_10_20240101_120000-thumb.jpg"));
        viewer->show();
        DialogAnswerer answerer;
        // The answers are used in this order: the file to write, the question about replacing it,
        // the success message.
        answerer.chooseFile(target);
        answerer.accept(); // the dialog's own question before replacing
        answerer.accept();
        save_action(viewer)->trigger();
        QVERIFY(answerer.waitForDialogs(3));
        QCOMPARE(answerer.seen().at(0).directory, home.path("Téléchargements"));
        QCOMPARE(answerer.seen().at(2).title, QString("Information"));
        QCOMPARE(answerer.seen().at(2).text, QString("Fichier enregistré avec succés."));
        // Decoding and encoding again could change the bytes, so equality asks for a plain copy.
        QCOMPARE(file_bytes(target), file_bytes(full));
        QVERIFY(ostrel::test::waitUntil([&] { return viewer.isNull(); }, 2000));
        // Nothing of the temporary copy is left beside the file.
        QCOMPARE(QDir(home.path("Téléchargements")).entryList(QDir::Files), QStringList{"copie.jpg"});
    }

    // An alarm's bytes are kept under a JPEG name (any case); a name of
    // another picture format holds that format, never JPEG bytes under a
    // ".png"; a name without a suffix gets ".jpg".
    void savingAnAlarmUnderAnotherName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("written");
        // The name the image reader gives the format, "jpeg" whatever the suffix: .JPG, .jpeg and
        // a missing suffix all expect the same.
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("upper-case JPG") << "copie.JPG" << "copie.JPG" << QByteArray("jpeg");
        QTest::newRow("jpeg") << "copie.jpeg" << "copie.jpeg" << QByteArray("jpeg");
        QTest::newRow("no suffix") << "copie" << "copie.jpg" << QByteArray("jpeg");
        QTest::newRow("png") << "copie.png" << "copie.png" << QByteArray("png");
        QTest::newRow("upper-case PNG") << "copie.PNG" << "copie.PNG" << QByteArray("png");
    }
    void savingAnAlarmUnderAnotherName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, written);
        QFETCH(QByteArray, format);
        TempHome home;
        QVERIFY(QDir().mkpath(home.path("Téléchargements")));
        QTemporaryDir rec;
        const QString full = rec.filePath("3_10_20240101_120000.jpg");
        QVERIFY(picture(64, 48, Qt::yellow).save(full, "JPEG"));
        QPointer<AlarmViewer> viewer = open_alarm("3_10_20240101_120000-thumb.jpg", "Quai",
                                                    rec.filePath("3_10_20240101_120000-thumb.jpg"));
        viewer->show();
        DialogAnswerer answerer;
        answerer.chooseFile(home.path("Téléchargements/") + fileName);
        // The target does not exist yet, so no question about replacing comes in between: two
        // dialogs instead of three.
        answerer.accept();
        save_action(viewer)->trigger();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.seen().at(1).text, QString("Fichier enregistré avec succés."));
        // One file, under its final name: neither a temporary copy nor a "copie" without its
        // suffix stays behind.
        QCOMPARE(QDir(home.path("Téléchargements")).entryList(QDir::Files), QStringList{written});
        const QString target = home.path("Téléchargements/") + written;
        // What the bytes are, whatever the name says.
        QFile bytes(target);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        // Given a device opened for reading, imageFormat() looks at the contents.
        QCOMPARE(QImageReader::imageFormat(&bytes), format);
        bytes.close();
        QImageReader back(target);
        // The suffix is ignored here, so this read checks that the picture is whole, and the line
        // above checks its format.
        back.setDecideFormatFromContent(true);
        QCOMPARE(back.read().size(), QSize(64, 48));
        if (format == "jpeg")
            QCOMPARE(file_bytes(target), file_bytes(full));
        QVERIFY(ostrel::test::waitUntil([&] { return viewer.isNull(); }, 2000));
    }

    // A name typed without a picture suffix is saved with ".jpg" added; a
    // failed save keeps the viewer, and its picture, open.
    void savingASnapshot_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("saved");
        QTest::newRow("jpeg") << "snap.jpg" << "snap.jpg" << true;
        QTest::newRow("png") << "snap.png" << "snap.png" << true;
        QTest::newRow("no suffix") << "snap" << "snap.jpg" << true;
        // The new suffix is added to the whole name, not put in the place of ".xyz".
        QTest::newRow("unknown suffix") << "snap.xyz" << "snap.xyz.jpg" << true;
        // The suggested name with its ".jpg" deleted: ".000" is no format.
        QTest::newRow("suggested name without .jpg") << "2024-05-01 09_30_00.000" << "2024-05-01 09_30_00.000.jpg"
                                                     << true;
    }
    void savingASnapshot()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, written);
        QFETCH(bool, saved);
        TempHome home;
        QVERIFY(QDir().mkpath(home.path("Downloads")));
        const QString target = home.path("Downloads/") + written;
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(32, 24, Qt::red), "2024-05-01 09:30:00.000.jpg");
        viewer->show();
        DialogAnswerer answerer;
        answerer.chooseFile(home.path("Downloads/") + fileName);
        answerer.accept();
        // Called directly, where the alarm tests go through the menu action.
        viewer->save();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.seen().at(1).text, saved ? QString("Fichier enregistré avec succés.")
                                                   : QString("Erreur lors de l'enregistrement du fichier"));
        QCOMPARE(answerer.seen().at(1).title, saved ? QString("Information") : QString("Attention"));
        QCOMPARE(QFileInfo::exists(target), saved);
        // Listing the folder also catches a file left under the typed name when ".jpg" was added.
        QCOMPARE(QDir(home.path("Downloads")).entryList(QDir::Files), saved ? QStringList{written} : QStringList());
        if (saved) {
            const QImage back(target);
            QCOMPARE(back.size(), QSize(32, 24));
            // The centre of the 32 x 24 picture. JPEG does not keep a colour exactly, so a strong
            // red is accepted in place of 255.
            QVERIFY(qRed(back.pixel(16, 12)) > 200);
            QVERIFY(ostrel::test::waitUntil([&] { return viewer.isNull(); }, 2000));
        } else {
            ostrel::test::spin(100);
            QVERIFY(!viewer.isNull());
            QVERIFY(viewer->isVisible());
            delete viewer;
        }
    }

    void cancelledSaveKeepsTheViewerOpen()
    {
        TempHome home;
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(16, 16, Qt::red), "x.jpg");
        viewer->show();
        DialogAnswerer answerer;
        answerer.reject();
        save_action(viewer)->trigger();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().directory, home.home());
        QCOMPARE(answerer.seen().first().nameFilters, QStringList{"jpg (*.jpg)"});
        // A deletion would come from the event loop, so it gets time to happen before the viewer
        // is said to be still there.
        ostrel::test::spin(100);
        QVERIFY(!viewer.isNull());
        QVERIFY(viewer->isVisible());
        // trigger() toggles a checkable action, and a cancelled save leaves this one checked.
        QVERIFY(save_action(viewer)->isChecked());
        QCOMPARE(save_action(viewer)->text(), QString("Enregistrer"));
        QCOMPARE(save_action(viewer)->toolTip(), QString("Enregistrer l'alarme"));
        delete viewer;
    }

    void nullSnapshotSavesNothing()
    {
        TempHome home;
        DialogAnswerer answerer;
        answerer.accept();
        QPointer<AlarmViewer> viewer = new AlarmViewer(QImage(), "vide.jpg");
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().text, QString("Cannot load vide.jpg."));
        // The count goes on from the load message: that was the first dialog, the file choice is
        // the second and the error the third, hence at(2) below.
        answerer.chooseFile(home.path("vide.jpg"));
        answerer.accept();
        viewer->save();
        QVERIFY(answerer.waitForDialogs(3));
        QCOMPARE(answerer.seen().at(2).text, QString("Erreur lors de l'enregistrement du fichier"));
        // A null image cannot be encoded, and the failed attempt must not leave an empty file
        // behind.
        QVERIFY(!QFileInfo::exists(home.path("vide.jpg")));
        delete viewer;
    }
};

OSTREL_TEST(TestAlarmViewer)
#include "tst_alarmviewer.moc"
