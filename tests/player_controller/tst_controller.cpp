/*
 * Exercises the controller with no recording open: its state is set through its own calls and read
 * back through getters, signals and log lines. The rate and the stream list are also followed
 * between the controller and the reader it holds. For the folder calls, small trees are built on
 * disk and the returned days, files or timeline type are compared. A folder without days is
 * reported in a message box that does not hold up the call, so its answer is collected afterwards.
 */
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/RecordingDay.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <QMessageBox>
#include <QApplication>
#include <QtTest>

using ostrel::test::DialogAnswerer;

// The controller's own state: folder test, read time, play-state buttons,
// the days of a folder and the folder listings of the widget player.
class TestPlayerControllerState : public QObject
{
    Q_OBJECT

private slots:
    void recordingRootName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("root");
        // The last path component has to be "ostrel_" and four groups of four hexadecimal digits,
        // in either case.
        QTest::newRow("plain") << "/media/usb/ostrel_0a1b-2c3d-4e5f-6a7b" << true;
        QTest::newRow("capitals") << "/media/usb/OSTREL_0A1B-2C3D-4E5F-6A7B" << true;
        // With a slash at the end the last component is empty, so the same folder is refused:
        // callers have to pass the path without it.
        QTest::newRow("trailing slash") << "/media/usb/ostrel_0a1b-2c3d-4e5f-6a7b/" << false;
        QTest::newRow("five groups") << "/x/ostrel_0a1b-2c3d-4e5f-6a7b-1234" << false;
        QTest::newRow("letter after f") << "/x/ostrel_0a1g-2c3d-4e5f-6a7b" << false;
        QTest::newRow("bare name") << "ostrel_0000-0000-0000-0000" << true;
        QTest::newRow("day inside") << "/x/ostrel_0a1b-2c3d-4e5f-6a7b/2024-05-01" << false;
    }
    void recordingRootName()
    {
        QFETCH(QString, folder);
        QFETCH(bool, root);
        KWPlayerInferfaceController c;
        QCOMPARE(c.is_ostrel_directory(folder), root);
    }

    void readTimeKeepsWholeSeconds()
    {
        KWPlayerInferfaceController c;
        QCOMPARE(c.get_current_read_time_is_ms(), 0);
        QSignalSpy changed(&c, &KWPlayerInferfaceController::timeChanged);
        // The 250 ms are dropped: 13:05:09 is 47109 seconds, read back as 47109000 ms.
        c.setTime(QTime(13, 5, 9, 250));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.get_read_time(), QString("130509"));
        QCOMPARE(c.get_current_read_time_is_ms(), QTime(13, 5, 9).msecsSinceStartOfDay());
    }

    void pauseOnlyWhilePlaying()
    {
        ostrel::test::LogCapture logs;
        KWPlayerInferfaceController c;
        // A new controller is in state 0, and the pause has to leave that alone, as it does 2. Of
        // the three states tried, only 1 is turned into 2.
        c.pause_button();
        QCOMPARE(c.get_play_state(), 0);
        c.set_play_state(2);
        c.pause_button();
        QCOMPARE(c.get_play_state(), 2);
        // The line belongs to a pause that is carried out, so neither call above may write it.
        QVERIFY(!logs.contains("set pause"));
        c.set_play_state(1);
        c.pause_button();
        QCOMPARE(c.get_play_state(), 2);
        // Back to 1 first, or the 2 left by the pause would make the next check pass whatever
        // next_frame_button() does.
        c.set_play_state(1);
        c.next_frame_button();
        QCOMPARE(c.get_play_state(), 2);
        QVERIFY(logs.contains("[INFO] KWPlayer Interface Controller :: next frame button"));
    }

    void rateGoesToTheEngine()
    {
        ostrel::test::LogCapture logs;
        KWPlayerInferfaceController c;
        c.set_playback_rate(-2);
        // Nothing opened: the rate is kept, nothing plays, and the state says so.
        QCOMPARE(c.get_play_state(), 0);
        QVERIFY(!c.is_playing());
        // The controller gives the rate as a floating-point number and the reader as a whole one;
        // both have to say -2.
        QCOMPARE(c.get_playback_rate(), -2.0);
        QCOMPARE(c.get_kwstream_reader()->current_rate(), -2);
        QVERIFY(logs.contains("[INFO] KWPlayer Interface Controller :: set playback rate -2"));
    }

    void streamsReported()
    {
        KWPlayerInferfaceController c;
        QSignalSpy updated(&c, &KWPlayerInferfaceController::updateStreams);
        // Qt signals are public, so the reader's can be sent from here. No event loop runs before
        // the checks, so the controller has to take the list during the emit.
        emit c.get_kwstream_reader()->send_available_videostream({"1", "2"});
        QCOMPARE(updated.count(), 1);
        QCOMPARE(c.get_videostreams_list(), (QStringList{"1", "2"}));
    }

    void daysOfAFolder()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        // Two of the four are days: "notes" is no date, and 2024-13-01 has the shape of one but no
        // such month.
        for (const char *d : {"2024-01-02", "2024-01-01", "notes", "2024-13-01"})
            QVERIFY(QDir().mkpath(root + "/" + d));
        KWPlayerInferfaceController c;
        QCOMPARE(c.get_available_days("file://" + root), (QStringList{"2024-01-01", "2024-01-02"}));
        QCOMPARE(c.get_root_directory(), root);
        // The latest day is selected without being asked for.
        QCOMPARE(c.selected_date(), QString("2024-01-02"));
        QCOMPARE(c.get_days_list(root).size(), 2);
        QVERIFY(c.get_available_days(QString()).isEmpty());
    }

    // A folder without days, chosen from the front end: said in a modal box
    // nobody waits for (the call returns at once, nothing runs inside it), one
    // box for a second try, gone with the controller.
    void folderWithoutDaysIsToldWithoutAWait()
    {
        QTemporaryDir tmp;
        auto c = std::make_unique<KWPlayerInferfaceController>();
        bool ranInside = false;
        // A zero timer fires as soon as an event loop runs, so it would fire inside the call if
        // the call waited on its box.
        QTimer::singleShot(0, c.get(), [&] { ranInside = true; });
        // Should the call wait all the same, this closes the box after 2 s and the test fails
        // instead of hanging. Both timers have the controller as context and end with it.
        QTimer::singleShot(2000, c.get(), [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        QVERIFY(c->get_available_days(tmp.path()).isEmpty());
        QVERIFY(!ranInside);
        QPointer<QMessageBox> told = c->get_days_warning();
        QVERIFY(told && told->isVisible() && told->isModal());
        QCOMPARE(told->text(), "Aucun enregistrement trouvé dans le dossier " + tmp.path());
        QVERIFY(c->get_available_days(tmp.path()).isEmpty());
        // The same pointer: the second try reuses the box that is still open.
        QCOMPARE(c->get_days_warning(), told.data());
        c.reset();
        // No event loop runs before this check, so the box has to be deleted along with the
        // controller, not later.
        QVERIFY(told.isNull());
    }

    void folderWithoutDaysWarns()
    {
        QTemporaryDir tmp;
        // A subfolder whose name is no day counts for nothing: the folder is reported as if it
        // were empty.
        QVERIFY(QDir().mkpath(tmp.filePath("photos")));
        KWPlayerInferfaceController c;
        DialogAnswerer answerer;
        answerer.accept();
        QVERIFY(c.get_available_days(tmp.path()).isEmpty());
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().title, QString("Attention"));
        QCOMPARE(answerer.seen().first().text, "Aucun enregistrement trouvé dans le dossier " + tmp.path());
        // The chosen folder is kept as the root even though it holds no day.
        QCOMPARE(c.get_root_directory(), tmp.path());

        ostrel::test::LogCapture logs;
        answerer.accept();
        QVERIFY(c.get_available_days(tmp.filePath("missing")).isEmpty());
        // The count includes the box of the first folder.
        QVERIFY(answerer.waitForDialogs(2));
        QVERIFY(logs.contains("[WARN] KWPlayer Interface Controller :: get available days :: " + tmp.filePath("missing")
                              + "is not a directory"));
    }

    void folderListings()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir().mkpath(tmp.filePath("b")));
        QVERIFY(QDir().mkpath(tmp.filePath("A")));
        QVERIFY(ostrel::test::RecordingDay::writeCameraFile(tmp.filePath("b/2_c.kwnfo"), 2, "Deux"));
        QVERIFY(ostrel::test::RecordingDay::writeCameraFile(tmp.filePath("A/1_c.kwnfo"), 1, "Un"));
        // Opening for writing is enough to create an empty file; the temporary object closes it at
        // the end of the statement.
        QFile(tmp.filePath("A/1_20240101_120000.kwvideo")).open(QIODevice::WriteOnly);
        QFile(tmp.filePath("loose.txt")).open(QIODevice::WriteOnly);
        KWPlayerInferfaceController c;
        const QFileInfoList nfos = c.kwnfo_with_multiple_directory(tmp.path());
        QCOMPARE(nfos.size(), 2);
        // The file in A comes first although b was created first.
        QCOMPARE(nfos.at(0).fileName(), QString("1_c.kwnfo"));
        QVERIFY(c.kwnfo_with_multiple_directory(QString()).isEmpty());
        // The answer is 0 for the folder with a video directly in it, 1 for the one with just a
        // camera file, and -1 for an empty path.
        QCOMPARE(c.check_timeline_type(tmp.filePath("A")), 0);
        QCOMPARE(c.check_timeline_type(tmp.filePath("b")), 1);
        QCOMPARE(c.check_timeline_type(QString()), -1);
        // The file name alone is compared, without its folder but with its case: 1_A is not 1_a.
        QVERIFY(KWPlayerInferfaceController::contains_file_name({QFileInfo("/x/1_a.kwvideo")}, "1_a.kwvideo"));
        QVERIFY(!KWPlayerInferfaceController::contains_file_name({QFileInfo("/x/1_a.kwvideo")}, "1_A.kwvideo"));
    }
};

OSTREL_TEST(TestPlayerControllerState)
#include "tst_controller.moc"
