#include "SharedDay.h"

#include "app/Encrypt.h"

#include "recordings/KWIndexManager.h"

#include "qmlplayer/KWPlayerInferfaceController.h"
#include "player/AlarmViewer.h"
#include "recordings/KWFile.h"
#include "recordings/KWIndexController.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ostrel::test::DialogAnswerer;
using ostrel::test::LogCapture;
using ostrel::test::RecordingDay;
using ostrel::test::RecordingDaySpec;
using ostrel::test::waitUntil;

namespace {

// Opens a day as the QML player does: folder, cameras of the date, camera.

QStringList file_names(const QFileInfoList &list)
{
    QStringList out;
    for (const QFileInfo &fi : list)
        out.append(fi.fileName());
    return out;
}

QList<AlarmViewer *> open_viewers()
{
    QList<AlarmViewer *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<AlarmViewer *>(w))
            out.append(v);
    return out;
}

// One minute of camera 2 "Parking" at 08:00 on `date`, the day's index folder
// taken by a file (which stops root too): no index of it can be saved. Says
// what failed, empty when the day is ready.
QString build_day_without_index_room(RecordingDay &day, const QDate &date)
{
    RecordingDaySpec plan;
    plan.day = date;
    plan.video.minutes = 1;
    plan.cameras = {{2, "Parking", {QTime(8, 0)}}};
    plan.buildIndex = false;
    if (!day.build(plan))
        return day.error();
    QFile blocker(day.root() + "/.kwindex");
    if (!blocker.open(QIODevice::WriteOnly))
        return "cannot write " + blocker.fileName();
    return QString();
}

} // namespace

// The day lists of the controller over a generated recording day: the
// cameras of a date with their camera index, the values the QML draws, and
// the index regeneration that a stale day starts.
class TestPlayerDayLists : public QObject
{
    Q_OBJECT
    SharedDay *m_day = nullptr;

private slots:
    void initTestCase()
    {
        m_day = SharedDay::get();
        QVERIFY2(m_day->error.isEmpty(), qPrintable(m_day->error));
    }

    void camerasOfADate()
    {
        KWPlayerInferfaceController c;
        QStringList cameras;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", QString(), &cameras));
        cameras.sort();
        QCOMPARE(cameras, (QStringList{"Camera 5", "Entrée Nord", "Quai"}));
        QCOMPARE(c.day_video_list().size(), 8);
        QCOMPARE(c.day_alarm_list().size(), 5);
        QCOMPARE(c.day_tag_list().size(), 3);
        QCOMPARE(c.day_preview_list().size(), 3);
        QCOMPARE(c.day_audio_list().size(), 8);
        QCOMPARE(c.camera_names().value(3), QString("Entrée Nord"));
    }

    // Alarm pictures named without an alarm number are listed like the
    // others, as the widget player lists them.
    void alarmPicturesWithoutAlarmNumber()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 1);
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30)}}};
        plan.alarms = {{3, 10, QTime(9, 30, 12), true, true}};
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        const QString thumb = day.alarmPicture(plan.alarms.first(), true);
        const QString folder = QFileInfo(thumb).path();
        QVERIFY(QFile::copy(thumb, folder + "/3_20240501_093040-thumb.jpg"));
        QVERIFY(QFile::copy(day.alarmPicture(plan.alarms.first(), false), folder + "/3_20240501_093040.jpg"));
        KWIndexManager().background_generation(day.dayFolder());
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Entrée Nord"));
        const QVariantList alarms = c.day_alarm_list_string();
        QCOMPARE(alarms.size(), 2);
        QVariantMap plain;
        for (const QVariant &a : alarms)
            if (a.toMap().value("datetime").toString() == "20240501093040")
                plain = a.toMap();
        QVERIFY(!plain.isEmpty());
        QCOMPARE(plain.value("cameraId").toString(), QString("3"));
        QVERIFY(plain.value("alarmId").toString().isEmpty());
        QCOMPARE(plain.value("thumbnail").toString(), folder + "/3_20240501_093040-thumb.jpg");
        QCOMPARE(plain.value("image").toString(), folder + "/3_20240501_093040.jpg");
    }

    void selectedCameraViews()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        QCOMPARE(c.get_selected_camera_id(), 3);
        // One segment per minute file, at the file's own minute even inside
        // an hour folder.
        QCOMPARE(c.day_timestamp_list(),
                 (QList<qint64>{QTime(9, 30).msecsSinceStartOfDay(), QTime(9, 31).msecsSinceStartOfDay(),
                                QTime(9, 33).msecsSinceStartOfDay(), QTime(10, 0).msecsSinceStartOfDay(),
                                QTime(23, 59).msecsSinceStartOfDay()}));
        QCOMPARE(c.camera_video_files().size(), 5);

        const QVariantList alarms = c.day_alarm_list_string();
        QCOMPARE(alarms.size(), 2);
        // Text order of the base names: alarm 10 before alarm 9.
        const QVariantMap first = alarms.at(0).toMap();
        QCOMPARE(first.value("alarmId").toString(), QString("10"));
        QCOMPARE(first.value("cameraId").toString(), QString("3"));
        QCOMPARE(first.value("datetime").toString(), QString("20240501093012"));
        QCOMPARE(first.value("type").toString(), QString("20240501093012"));
        QCOMPARE(first.value("severity").toString(), QString("medium"));
        QCOMPARE(first.value("filename").toString(), QString("3_10_20240501_093012.jpg"));
        QCOMPARE(first.value("image").toString(), m_day->day->alarmPicture(m_day->plan.alarms.at(0), false));
        QCOMPARE(first.value("thumbnail").toString(), m_day->day->alarmPicture(m_day->plan.alarms.at(0), true));
        const QVariantMap second = alarms.at(1).toMap();
        QCOMPARE(second.value("alarmId").toString(), QString("9"));
        QVERIFY(!second.contains("image"));
        QVERIFY(second.contains("thumbnail"));

        const QVariantList tags = c.day_tags_list_string();
        // The flat tag and the one kept in a "tags" array, as the widget
        // player lists them; their times in the form the front end seeks with.
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags.first().toMap().value("tag_name").toString(), QString("Colis"));
        QCOMPARE(tags.first().toMap().value("tag_cam_id").toInt(), 3);
        QCOMPARE(tags.first().toMap().value("tag_datetime").toString(), QString("20240501093020"));
        QCOMPARE(tags.at(1).toMap().value("tag_name").toString(), QString("Liste"));
        QCOMPARE(tags.at(1).toMap().value("tag_datetime").toString(), QString("20240501093105"));

        const QVariantList previews = c.day_preview_list_string();
        QCOMPARE(previews.size(), 2);
        QCOMPARE(previews.at(0).toMap().value("ms").toLongLong(), qint64(QTime(9, 30).msecsSinceStartOfDay()));
        QCOMPARE(previews.at(0).toMap().value("date").toString(), QString("20240501"));
        QCOMPARE(previews.at(0).toMap().value("id").toInt(), 3);
        QCOMPARE(QUrl(previews.at(1).toMap().value("url").toString()).toLocalFile(),
                 m_day->day->previewPicture(m_day->plan.previews.at(1)));
        // Every audio file of the day, whatever its camera.
        QCOMPARE(c.day_audio_list_string().size(), 8);
        QVERIFY(c.day_audio_list_string().contains(QString(m_day->day->videoFile(4, QTime(9, 30))).replace(".kwvideo", ".kwaudio")));
    }

    // A tag whose time cannot be read has no place on the day: left out,
    // said in the log, never handed over to be drawn at midnight.
    void tagsWithoutAReadableTimeAreLeftOut()
    {
        QTemporaryDir tmp;
        RecordingDay day(tmp.path());
        RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 12);
        plan.video.minutes = 1;
        plan.cameras = {{2, "Parking", {QTime(8, 0)}}};
        plan.tags = {{2, 1, QTime(8, 0, 10), "Bon", QString(), ostrel::test::DayTag::Flat}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        const QString odd = day.hourFolder(QTime(8, 0)) + "/2_2_20240512_080020.kwtag";
        QCOMPARE(Encrypt().encrypt_to_file(R"({"tag_id":"2","tag_datetime":"hier","tag_cam_id":2,"tag_name":"Sans heure"})", odd), 1);
        QVERIFY(day.regenerateIndex());

        // Said as the day is read, with its lists.
        LogCapture logs;
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, day.root(), "2024-05-12", "Parking"));
        const QVariantList tags = c.day_tags_list_string();
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first().toMap().value("tag_name").toString(), QString("Bon"));
        QCOMPARE(tags.first().toMap().value("tag_datetime").toString(), QString("20240512080010"));
        QVERIFY(logs.contains("tag without a readable time in 2_2_20240512_080020.kwtag"));
    }

    void tagTextNeverLogged()
    {
        LogCapture logs;
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        QCOMPARE(c.day_tags_list_string().size(), 2);
        QVERIFY(logs.contains("day_tags_list_string :: json value length"));
        QVERIFY(!logs.contains("Livraison"));
        QVERIFY(!logs.contains("tag_description"));
    }

    void alarmVignetteLookup()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        QCOMPARE(c.get_alarm_thumbnail_path("20240501093012"), m_day->day->alarmPicture(m_day->plan.alarms.at(0), true));
        QVERIFY(c.get_alarm_thumbnail_path("20240501093013").isEmpty());
        c.set_selected_camera("Quai");
        QCOMPARE(c.get_alarm_thumbnail_path("20240501093012"), m_day->day->alarmPicture(m_day->plan.alarms.at(2), true));
    }

    void alarmPopupOpensTheFullPictureInsideTheRootOnly()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        const QString full = m_day->day->alarmPicture(m_day->plan.alarms.at(0), false);
        c.open_alarm_popup(full);
        QList<AlarmViewer *> viewers = open_viewers();
        QCOMPARE(viewers.size(), 1);
        QPointer<AlarmViewer> viewer = viewers.first();
        QCOMPARE(viewer->source_path(), full);
        QCOMPARE(viewer->suggested_name(), QString("EntréeNord_10_2024-05-01_093012.jpg"));
        viewer->close();
        QVERIFY(waitUntil([&] { return viewer.isNull(); }, 2000));

        QTemporaryDir outside;
        QVERIFY(QFile::copy(full, outside.filePath("3_10_20240501_093012.jpg")));
        LogCapture logs;
        c.open_alarm_popup(outside.filePath("3_10_20240501_093012.jpg"));
        c.open_alarm_popup(m_day->root() + "/../" + QFileInfo(outside.path()).fileName() + "/x.jpg");
        QVERIFY(open_viewers().isEmpty());
        QCOMPARE(logs.count("open alarm popup :: picture outside the recording folder"), 2);
    }

    // Where the day's alarm pictures and previews lie is looked at as the
    // day is read, not at each camera change: pictures linked out of the
    // recording folder are left out, and lists handed in since, or another
    // recording folder chosen, are looked at again, never answered from
    // what was found for the day read.
    void picturesLinkedOutOfTheFolderAreLeftOut()
    {
        QTemporaryDir tmp;
        QTemporaryDir outside;
        RecordingDay day(tmp.path());
        RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 1);
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30), QTime(9, 31)}}};
        plan.video.minutes = 1;
        plan.alarms = {{3, 10, QTime(9, 30, 12), true, true}, {3, 11, QTime(9, 31, 5), true, true}};
        plan.previews = {{3, QTime(9, 30)}, {3, QTime(9, 31)}};
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        QFileInfoList linked_alarms;
        QFileInfoList linked_previews;
        for (const QString &path : {day.alarmPicture(plan.alarms.at(1), true), day.alarmPicture(plan.alarms.at(1), false),
                                    day.previewPicture(plan.previews.at(1))}) {
            const QString away = outside.filePath(QFileInfo(path).fileName());
            QVERIFY(QFile::rename(path, away));
            QVERIFY(QFile::link(away, path));
            (path.contains("preview") ? linked_previews : linked_alarms).append(QFileInfo(path));
        }
        QVERIFY(day.regenerateIndex());

        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Entrée Nord"));
        QCOMPARE(c.day_alarm_list_string().size(), 1);
        QCOMPARE(c.day_alarm_list_string().first().toMap().value("datetime").toString(), QString("20240501093012"));
        QCOMPARE(c.day_preview_list_string().size(), 1);
        QCOMPARE(c.day_preview_list_string().first().toMap().value("ms").toLongLong(),
                 qint64(QTime(9, 30).msecsSinceStartOfDay()));

        // Lists of as many files handed in since, the linked ones in them.
        QCOMPARE(c.day_alarm_list().size(), linked_alarms.size());
        QCOMPARE(c.day_preview_list().size(), linked_previews.size());
        {
            LogCapture logs;
            c.set_day_lists(c.day_video_list(), linked_alarms, c.day_tag_list(), c.day_audio_list(), linked_previews);
            QVERIFY(c.day_alarm_list_string().isEmpty());
            QVERIFY(c.day_preview_list_string().isEmpty());
            QCOMPARE(logs.count("day alarm list string :: outside the recording folder"), 2);
            QCOMPARE(logs.count("day preview list string :: outside the recording folder"), 1);
        }

        // Another recording folder chosen: the day read in the first is not
        // in it.
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Entrée Nord"));
        QCOMPARE(c.day_alarm_list_string().size(), 1);
        RecordingDay other(outside.filePath("other"));
        RecordingDaySpec small;
        small.day = QDate(2024, 5, 2);
        small.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(8, 0)}}};
        small.video.minutes = 1;
        small.buildIndex = false;
        QVERIFY2(other.build(small), qPrintable(other.error()));
        QVERIFY(!c.get_available_days(other.root()).isEmpty());
        QVERIFY(c.day_alarm_list_string().isEmpty());
        QVERIFY(c.day_preview_list_string().isEmpty());
    }

    void pathShapeOfTheTimeline()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        const QString day = root + "/2024-05-11";
        auto media = [&](const QString &folder, const QString &base, const char *videoSuffix) {
            QDir().mkpath(day + "/" + folder);
            for (const QString &name : {base + videoSuffix, base + ".kwseek"}) {
                QFile f(day + "/" + folder + "/" + name);
                f.open(QIODevice::WriteOnly);
                f.write("20240511093000000:video1:h264:160x120:1:1\n");
            }
        };
        media("093000", "3_20240511_093000", ".kwvideo");
        media("093000", "4_20240511_093000", ".kwvideo");
        media("99x999", "3_20240511_120000", ".kwvideo");
        media("100000", "3_x", ".KWVIDEO");
        QVERIFY(RecordingDay::writeCameraIndex(day + "/index.kwnfo", {{3, "Trois"}, {4, "Quatre"}}));
        {
            KWIndexController index;
            QSignalSpy done(&index, &KWIndexController::allFinished);
            index.regenerate(day);
            QVERIFY(waitUntil([&] { return done.count() > 0; }, 30000));
        }
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, root, "2024-05-11", "Trois"));
        QCOMPARE(c.day_video_list().size(), 4);
        // A name without its time takes its folder's; a folder that is no
        // time is left out; the extension's case does not matter.
        QCOMPARE(c.day_timestamp_list(),
                 (QList<qint64>{QTime(9, 30).msecsSinceStartOfDay(), QTime(10, 0).msecsSinceStartOfDay()}));
        QCOMPARE(file_names(c.camera_video_files()), (QStringList{"3_20240511_093000.kwvideo", "3_x.KWVIDEO"}));
        // Another selected day leaves every file of this one out.
        c.set_selected_date("2024-05-12");
        QVERIFY(c.day_timestamp_list().isEmpty());
        QVERIFY(c.camera_video_files().isEmpty());
    }

    // The camera list, and the camera the player opens first, are the same
    // at every start: by camera number, whatever a hash's order of the
    // start (its seed changes from one process to the next).
    void camerasAreListedByNumberAtEveryStart()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        const QString day = root + "/2024-05-06";
        QHash<int, QString> names;
        QStringList expected;
        for (int camera = 1; camera <= 16; ++camera) {
            names.insert(camera, QString("Caméra %1").arg(camera, 2, 10, QChar('0')));
            expected << names.value(camera);
            QDir().mkpath(day + "/120000");
            const QString base = day + QString("/120000/%1_20240506_120000").arg(camera);
            for (const QString &name : {base + ".kwvideo", base + ".kwseek"}) {
                QFile f(name);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("20240506120000000:video1:h264:160x120:1:1\n");
            }
        }
        QVERIFY(RecordingDay::writeCameraIndex(day + "/index.kwnfo", names));
        // Two starts: one seed, then another.
        QHashSeed::setDeterministicGlobalSeed();
        const CamerasForDateResult first = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-06", root);
        QHashSeed::resetRandomGlobalSeed();
        const CamerasForDateResult second = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-06", root);
        QCOMPARE(first.cameras, expected);
        QCOMPARE(second.cameras, expected);
    }

    void dateErrors()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        QVERIFY(QDir().mkpath(root + "/2024-05-03"));
        QFile(root + "/2024-05-03/3_20240503_120000.kwvideo").open(QIODevice::WriteOnly);

        const CamerasForDateResult noRoot = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-03", QString());
        QCOMPARE(noRoot.error, QString("Le répertoire principal est vide."));
        const CamerasForDateResult missing = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-04", root);
        QCOMPARE(missing.error, "Le dossier " + root + "/2024-05-04 n'existe pas.");
        const CamerasForDateResult flat = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-03", root);
        QCOMPARE(flat.error, "Aucun enregistrement trouvé dans le dossier " + root + "/2024-05-03");
        QVERIFY(flat.cameras.isEmpty());

        // The error reaches QML, and the (empty) lists still replace the old ones.
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", QString()));
        QVERIFY(!c.day_video_list().isEmpty());
        QSignalSpy error(&c, &KWPlayerInferfaceController::camerasForDateError);
        QSignalSpy ready(&c, &KWPlayerInferfaceController::camerasForDateReady);
        c.get_cameras_for_date_async("2024-06-30");
        QVERIFY(waitUntil([&] { return error.count() > 0; }, 10000));
        QVERIFY(c.day_video_list().isEmpty());
        QCOMPARE(ready.count(), 0);
    }

    void onlyTheLatestRequestAnswers()
    {
        KWPlayerInferfaceController c;
        QVERIFY(!c.get_available_days(m_day->root()).isEmpty());
        QSignalSpy ready(&c, &KWPlayerInferfaceController::camerasForDateReady);
        QSignalSpy error(&c, &KWPlayerInferfaceController::camerasForDateError);
        c.get_cameras_for_date_async("2024-05-01");
        c.get_cameras_for_date_async("2024-05-02");
        QVERIFY(waitUntil([&] { return ready.count() + error.count() > 0; }, 20000));
        ostrel::test::spin(300);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(error.count(), 0);
        QCOMPARE(ready.first().first().toStringList(), QStringList{"Entrée Nord"});
        QCOMPARE(c.day_video_list().size(), 1);
    }

    void aTaskOutlivingItsControllerDropsItsResult()
    {
        auto *c = new KWPlayerInferfaceController;
        QVERIFY(!c->get_available_days(m_day->root()).isEmpty());
        c->get_cameras_for_date_async("2024-05-01");
        delete c;
        QThreadPool::globalInstance()->waitForDone(20000);
        ostrel::test::spin(100);
    }

    void cameraIndexTrustAndRepair_data()
    {
        QTest::addColumn<int>("otherFiles");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("three cameras, three files: trusted") << 3 << false;
        QTest::newRow("three cameras, four files: rebuilt") << 4 << true;
        QTest::newRow("only the index: trusted") << 0 << false;
    }
    void cameraIndexTrustAndRepair()
    {
        QFETCH(int, otherFiles);
        QFETCH(bool, rewritten);
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        const QString day = root + "/2024-05-05";
        QVERIFY(QDir().mkpath(day + "/120000"));
        QVERIFY(RecordingDay::writeCameraIndex(day + "/index.kwnfo", {{1, "Un"}, {2, "Deux"}, {3, "Trois"}}));
        for (int i = 1; i <= otherFiles; ++i)
            QVERIFY(RecordingDay::writeCameraFile(day + QString("/%1_cam.kwnfo").arg(i), i, QString("Fichier %1").arg(i)));
        const QByteArray before = [&] { QFile f(day + "/index.kwnfo"); f.open(QIODevice::ReadOnly); return f.readAll(); }();

        LogCapture logs;
        const CamerasForDateResult r = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-05", root);
        QVERIFY(r.error.isEmpty());
        const QByteArray after = [&] { QFile f(day + "/index.kwnfo"); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        QCOMPARE(before != after, rewritten);
        QCOMPARE(logs.contains("get cameras for date :: kwnfo_cam_count"), rewritten);
        const KWFile::CameraTable table = KWFile::check_and_parse_nfo_file(QFileInfo(day + "/index.kwnfo"), {});
        QCOMPARE(table.size(), rewritten ? 4 : 3);
        QCOMPARE(table.value(1), QString("Un"));
    }

    void camerasFromHourFoldersAndOlderForm()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        const QString day = root + "/2024-05-06";
        QVERIFY(QDir().mkpath(day + "/120000"));
        QVERIFY(RecordingDay::writeCameraFile(day + "/120000/7_cam.kwnfo", 7, "Sept", true));
        const CamerasForDateResult r = KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-06", root);
        QCOMPARE(r.cameras, QStringList{"Sept"});
        QCOMPARE(KWFile::check_and_parse_nfo_file(QFileInfo(day + "/index.kwnfo"), {}).value(7), QString("Sept"));
    }

    void twoTasksOfOneDayDoNotInterleave()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        const QString day = root + "/2024-05-07";
        QVERIFY(QDir().mkpath(day + "/120000"));
        for (int i = 1; i <= 40; ++i)
            QVERIFY(RecordingDay::writeCameraFile(day + QString("/120000/%1_cam.kwnfo").arg(i), i, QString("Caméra %1").arg(i)));
        QList<QFuture<CamerasForDateResult>> runs;
        for (int i = 0; i < 6; ++i)
            runs.append(QtConcurrent::run([root] { return KWPlayerInferfaceController::get_cameras_for_date(nullptr, "2024-05-07", root); }));
        for (QFuture<CamerasForDateResult> &f : runs) {
            f.waitForFinished();
            QCOMPARE(f.result().cameras.size(), 40);
        }
        QCOMPARE(KWFile::check_and_parse_nfo_file(QFileInfo(day + "/index.kwnfo"), {}).size(), 40);
        QCOMPARE(QDir(day).entryList(QDir::Files), QStringList{"index.kwnfo"});
    }

    void staleDayIsRegeneratedOnceThenReloads()
    {
        QTemporaryDir tmp;
        RecordingDay day(tmp.path());
        RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 8);
        plan.video.minutes = 1;
        plan.cameras = {{2, "Parking", {QTime(8, 0)}}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        // A new hour after the index was built: the day no longer matches.
        plan.cameras = {{2, "Parking", {QTime(8, 0), QTime(9, 0)}}};
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));

        KWPlayerInferfaceController c;
        QSignalSpy started(&c, &KWPlayerInferfaceController::startIndexGeneration);
        QSignalSpy generated(&c, &KWPlayerInferfaceController::indexGenerated);
        QSignalSpy failed(&c, &KWPlayerInferfaceController::indexFailed);
        QVERIFY(open_day(c, day.root(), "2024-05-08", "Parking"));
        QVERIFY(c.day_video_list().isEmpty());
        QVERIFY(waitUntil([&] { return generated.count() > 0; }, 30000));
        QCOMPARE(started.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(generated.first().first().toBool(), true);
        // The QML asks again after indexGenerated(): the lists come from the new index.
        QVERIFY(open_day(c, day.root(), "2024-05-08", "Parking"));
        QCOMPARE(c.day_video_list().size(), 2);
        ostrel::test::spin(200);
        QCOMPARE(started.count(), 1);
    }

    // Days without an index picked one after the other while the first is
    // being rebuilt: each is rebuilt in its turn, the day on screen, read
    // again after every run as the QML does, is never said to have failed
    // while its own run waits, and comes from its new index in the end.
    void staleDaysPickedQuicklyAreRebuiltInTurn()
    {
        QTemporaryDir tmp;
        const QList<QDate> dates = {QDate(2024, 5, 12), QDate(2024, 5, 13), QDate(2024, 5, 14)};
        QString root;
        for (const QDate &d : dates) {
            RecordingDay day(tmp.path());
            RecordingDaySpec plan;
            plan.day = d;
            plan.video.minutes = 1;
            plan.cameras = {{2, "Parking", {QTime(8, 0), QTime(8, 1)}}};
            plan.buildIndex = false;
            QVERIFY2(day.build(plan), qPrintable(day.error()));
            root = day.root();
        }
        KWPlayerInferfaceController c;
        QVERIFY(!c.get_available_days(root).isEmpty());
        QSignalSpy failed(&c, &KWPlayerInferfaceController::indexFailed);
        QSignalSpy rebuilt(&c, &KWPlayerInferfaceController::dayIndexGenerated);
        QSignalSpy ready(&c, &KWPlayerInferfaceController::camerasForDateReady);
        LogCapture logs;
        const QString shown = dates.last().toString("yyyy-MM-dd");
        connect(&c, &KWPlayerInferfaceController::indexGenerated, &c, [&] { c.get_cameras_for_date_async(shown); });
        for (const QDate &d : dates) {
            c.set_selected_date(d.toString("yyyy-MM-dd"));
            c.get_cameras_for_date_async(d.toString("yyyy-MM-dd"));
        }
        QVERIFY(waitUntil([&] { return rebuilt.count() >= 3 || failed.count() > 0; }, 60000));
        QVERIFY(waitUntil([&] { return !c.day_video_list().isEmpty() || failed.count() > 0; }, 20000));
        ostrel::test::spin(300);
        QVERIFY2(failed.isEmpty(), qPrintable(logs.matching("still out of date").join('\n')));
        QCOMPARE(c.day_video_list().size(), 2);
        QStringList days;
        for (const QList<QVariant> &args : std::as_const(rebuilt))
            days << QFileInfo(args.first().toString()).fileName();
        days.sort();
        QCOMPARE(days, QStringList({"2024-05-12", "2024-05-13", "2024-05-14"}));
        QCOMPARE(logs.count("start regenerate index for current date"), 3);
    }

    // The widget player's way: no folder or day chosen in the controller,
    // the day's lists asked for directly. The day asked for is rebuilt.
    void dayWithoutIndexIsRebuiltWithoutASelectedDay()
    {
        QTemporaryDir tmp;
        RecordingDay day(tmp.path());
        RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 11);
        plan.video.minutes = 1;
        plan.cameras = {{2, "Parking", {QTime(8, 0), QTime(8, 1)}}};
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));

        KWPlayerInferfaceController c;
        QSignalSpy generated(&c, &KWPlayerInferfaceController::indexGenerated);
        QSignalSpy failed(&c, &KWPlayerInferfaceController::indexFailed);
        LogCapture logs;
        c.init_day_video_list(day.dayFolder());
        QVERIFY(c.day_video_list().isEmpty());
        QVERIFY(waitUntil([&] { return generated.count() + failed.count() > 0; }, 30000));
        QCOMPARE(failed.count(), 0);
        QVERIFY2(logs.contains("start regenerate index for current date :: " + QDir::cleanPath(day.dayFolder())),
                 qPrintable(logs.lines().join('\n')));
        QVERIFY(!KWIndexManager().get_kwvideo_indexfile_lastmodified_hash(QFileInfo(day.dayFolder())).isEmpty());
        c.init_day_video_list(day.dayFolder());
        QCOMPARE(c.day_video_list().size(), 2);
    }

    // A day whose index cannot be written (a read-only share, a DVD; here
    // the index folder is taken by a file, which stops root too): its
    // rebuild is a failure, yet the day is listed from the index built in
    // memory, plays, and the user is told the index could not be saved.
    // Opened again later, it is read from memory with no new rebuild.
    void dayWhoseIndexCannotBeSavedStillPlays()
    {
        QTemporaryDir tmp;
        RecordingDay day(tmp.path());
        const QString error = build_day_without_index_room(day, QDate(2024, 5, 9));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        auto c = std::make_unique<KWPlayerInferfaceController>();
        QSignalSpy started(c.get(), &KWPlayerInferfaceController::startIndexGeneration);
        QSignalSpy generated(c.get(), &KWPlayerInferfaceController::indexGenerated);
        QSignalSpy failed(c.get(), &KWPlayerInferfaceController::indexFailed);
        QSignalSpy ready(c.get(), &KWPlayerInferfaceController::camerasForDateReady);
        LogCapture logs;
        // The QML's own loop: reload the date after each indexGenerated().
        connect(c.get(), &KWPlayerInferfaceController::indexGenerated, c.get(),
                [&c] { c->get_cameras_for_date_async("2024-05-09"); });
        QVERIFY(open_day(*c, day.root(), "2024-05-09", "Parking"));
        QVERIFY(waitUntil([&] { return !c->day_video_list().isEmpty(); }, 30000));
        ostrel::test::spin(300);
        QCOMPARE(started.count(), 1);
        QCOMPARE(generated.count(), 1);
        QCOMPARE(failed.count(), 1);
        // The rebuild ends failed, the day and why told with its failure.
        QCOMPARE(generated.first().first().toBool(), false);
        QCOMPARE(failed.first().at(0).toString(), QDir::cleanPath(day.dayFolder()));
        QVERIFY(failed.first().at(1).toString().contains("n'a pas pu être enregistré"));
        QVERIFY(logs.contains("writeDayIndexJson failed"));
        QVERIFY(!logs.contains("regenerated index for"));
        QCOMPARE(file_names(c->day_video_list()), QStringList{"2_20240509_080000.kwvideo"});
        QVERIFY(c->get_index_warning() && c->get_index_warning()->isVisible());
        QVERIFY(!c->get_index_warning()->isModal());
        QVERIFY2(c->get_index_warning()->text().contains("n'a pas pu être enregistré"),
                 qPrintable(c->get_index_warning()->text()));

        c->set_selected_camera("Parking");
        c->start_button();
        QVERIFY(c->is_playing());
        QCOMPARE(QFileInfo(c->get_current_file()).fileName(), QString("2_20240509_080000.kwvideo"));
        c->pause_button();

        // Another controller (a player opened again): the day comes at
        // once from memory, told again, nothing rebuilt.
        c->get_index_warning()->close();
        ostrel::test::spin(50);
        c.reset();
        KWPlayerInferfaceController again;
        QSignalSpy startedAgain(&again, &KWPlayerInferfaceController::startIndexGeneration);
        QVERIFY(open_day(again, day.root(), "2024-05-09", "Parking"));
        QCOMPARE(again.day_video_list().size(), 1);
        QVERIFY(again.get_index_warning() && again.get_index_warning()->isVisible());
        ostrel::test::spin(200);
        QCOMPARE(startedAgain.count(), 0);
        again.get_index_warning()->close();
    }

    // Today's folder on a share the user cannot write grows while it is
    // shown: the new minute is listed after its rebuild, and a user who
    // closed the box is not shown it again at each rebuild that follows.
    void growingDayWhoseIndexCannotBeSavedIsToldOnce()
    {
        QTemporaryDir tmp;
        RecordingDay day(tmp.path());
        const QString error = build_day_without_index_room(day, QDate(2024, 5, 10));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        KWPlayerInferfaceController c;
        QSignalSpy started(&c, &KWPlayerInferfaceController::startIndexGeneration);
        QSignalSpy generated(&c, &KWPlayerInferfaceController::indexGenerated);
        connect(&c, &KWPlayerInferfaceController::indexGenerated, &c, [&c] { c.get_cameras_for_date_async("2024-05-10"); });
        QVERIFY(open_day(c, day.root(), "2024-05-10", "Parking"));
        QVERIFY(waitUntil([&] { return !c.day_video_list().isEmpty(); }, 30000));
        QVERIFY(c.get_index_warning() && c.get_index_warning()->isVisible());
        c.get_index_warning()->close();
        ostrel::test::spin(50);
        QVERIFY(!c.get_index_warning());

        // A new minute written beside the first (as a recorder would).
        const QFileInfo first(day.videoFile(2, QTime(8, 0)));
        for (const QString &f : first.dir().entryList({first.completeBaseName() + ".*"}, QDir::Files))
            QVERIFY(QFile::copy(first.dir().filePath(f),
                                first.dir().filePath(QString(f).replace("080000", "080100"))));
        const qsizetype before = generated.size();
        c.get_cameras_for_date_async("2024-05-10");
        QVERIFY(waitUntil([&] { return c.day_video_list().size() == 2 && generated.size() > before; }, 30000));
        ostrel::test::spin(300);
        QCOMPARE(started.count(), 2);
        QCOMPARE(file_names(c.day_video_list()),
                 (QStringList{"2_20240510_080000.kwvideo", "2_20240510_080100.kwvideo"}));
        QVERIFY2(!c.get_index_warning(), qPrintable(c.get_index_warning() ? c.get_index_warning()->text() : QString()));
    }

    void fullRegenerationReportsWorkerErrors()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        QVERIFY(QDir().mkpath(root + "/2024-05-10/120000"));
        KWPlayerInferfaceController c;
        DialogAnswerer answerer;
        answerer.accept();
        QVERIFY(c.get_available_days(root).size() == 1);
        QSignalSpy generated(&c, &KWPlayerInferfaceController::indexGenerated);
        QSignalSpy failed(&c, &KWPlayerInferfaceController::indexFailed);
        c.regenerate_index();
        QVERIFY(waitUntil([&] { return generated.count() > 0; }, 30000));
        QCOMPARE(failed.count(), 1);
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().title, QString("Attention"));
        QVERIFY(answerer.seen().first().text.startsWith("Aucun enregistrement trouvé dans le dossier "));

        // The current-date kind, asked from a pool thread, runs on the GUI thread.
        QSignalSpy started(&c, &KWPlayerInferfaceController::startIndexGeneration);
        answerer.accept();
        QThread *startedOn = nullptr;
        connect(&c, &KWPlayerInferfaceController::startIndexGeneration, &c, [&] { startedOn = QThread::currentThread(); },
                Qt::DirectConnection);
        LogCapture logs;
        QtConcurrent::run([&c] { c.regenerate_index_for_current_date(); }).waitForFinished();
        QVERIFY(waitUntil([&] { return generated.count() > 1; }, 30000));
        QCOMPARE(startedOn, QThread::currentThread());
        // The handlers made by the full kind answer for the day kind too.
        QVERIFY(logs.contains("start regenerate index for current date :: " + root + "/2024-05-10"));
        QVERIFY(!logs.contains("finished regenerate index for current date"));
    }

    // Failed rebuilds are told in one box nobody waits for: two failures of
    // a run show the last in the same box; a failure right after the user
    // closed the box (not yet gone) gets a box of its own; the box goes with
    // the controller, and so does a controller whose rebuild still runs.
    void failedRebuildsShownInOneBox()
    {
        auto shown_boxes = [] {
            QList<QMessageBox *> boxes;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    boxes << box;
            return boxes;
        };
        QTemporaryDir tmp;
        const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
        QVERIFY(QDir().mkpath(root + "/2024-05-10/120000"));
        QVERIFY(QDir().mkpath(root + "/2024-05-11/120000"));
        auto c = std::make_unique<KWPlayerInferfaceController>();
        QCOMPARE(c->get_available_days(root).size(), 2);
        QSignalSpy generated(c.get(), &KWPlayerInferfaceController::indexGenerated);
        QSignalSpy failed(c.get(), &KWPlayerInferfaceController::indexFailed);
        c->regenerate_index();
        QVERIFY(waitUntil([&] { return generated.count() > 0; }, 30000));
        QCOMPARE(failed.count(), 2);
        QCOMPARE(shown_boxes().size(), 1);
        QPointer<QMessageBox> first = shown_boxes().first();
        QVERIFY(!first->isModal());
        QVERIFY(first->text().startsWith("Aucun enregistrement trouvé dans le dossier " + root + "/2024-05-1"));

        first->close();
        emit c->get_index_controller()->dayFailed("x", KWIndexManager::Failure::Missing, "Le dossier x n'existe pas.");
        QCOMPARE(shown_boxes().size(), 1);
        QCOMPARE(shown_boxes().first()->text(), QString("Le dossier x n'existe pas."));
        QVERIFY(waitUntil([&] { return first.isNull(); }, 5000));

        QPointer<QMessageBox> second = shown_boxes().first();
        c->regenerate_index();
        QVERIFY(c->get_index_controller()->is_busy());
        c.reset();
        QVERIFY(second.isNull());
        // The run left behind ends on its own thread; nothing is told of it.
        ostrel::test::spin(1000);
        QVERIFY(shown_boxes().isEmpty());
    }
};

OSTREL_TEST(TestPlayerDayLists)
#include "tst_daylists.moc"
