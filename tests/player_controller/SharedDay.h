/*
 * Generates a fixed set of recordings in a temporary folder and opens it through the player
 * controller. SharedDay::get builds two consecutive days on its first call and hands the same
 * object to later callers, who should look at error before using it. open_day then walks a
 * controller through folder, date and camera in the order it needs.
 */
#pragma once

#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/RecordingDay.h"
#include "support/TestEnv.h"

#include <QSignalSpy>

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// The recording day several test classes read, generated once per run:
//  camera 3 "Entrée Nord": 09:30, 09:31, 09:33 (a gap at 09:32), 10:00, 23:59
//  camera 4 "Quai":        09:30, 09:31
//  camera 5, without a camera file: 09:31
// H.264 "video1" with MJPEG "video2" and AAC audio; alarms, previews and tags of cameras
// 3 and 4; and the next day with camera 3 at 00:00.
struct SharedDay
{
    // Declared first and so destroyed last, which keeps the folder in place until both day objects
    // are gone.
    QTemporaryDir dir;
    std::unique_ptr<ostrel::test::RecordingDay> day;
    std::unique_ptr<ostrel::test::RecordingDay> nextDay;
    ostrel::test::RecordingDaySpec plan;
    QString error;

    // This and dayFolder need day to be set, which get() does even when the build fails.
    QString root() const { return day->root(); }
    QString dayFolder() const { return day->dayFolder(); }

    static ostrel::test::RecordingDaySpec recipe()
    {
        using namespace ostrel::test;
        RecordingDaySpec s;
        s.day = QDate(2024, 5, 1);
        s.video.extraStream = true;
        s.video.audio = true;
        s.video.minutes = 2;
        s.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30), QTime(9, 31), QTime(9, 33), QTime(10, 0), QTime(23, 59)}},
                     {4, QStringLiteral("Quai"), {QTime(9, 30), QTime(9, 31)}},
                     {5, QString(), {QTime(9, 31)}}};
        s.alarms = {{3, 10, QTime(9, 30, 12), true, true},
                    {3, 9, QTime(9, 31, 0), false, true},
                    {4, 11, QTime(9, 30, 12), true, true}};
        s.previews = {{3, QTime(9, 30, 0), false}, {3, QTime(9, 31, 0), true}, {4, QTime(9, 30, 0), false}};
        s.tags = {{3, 7, QTime(9, 30, 20), QStringLiteral("Colis"), QStringLiteral("Livraison"), DayTag::Flat},
                  {3, 8, QTime(9, 31, 5), QStringLiteral("Liste"), QString(), DayTag::Array},
                  {4, 9, QTime(9, 30, 40), QStringLiteral("Quai"), QString(), DayTag::Flat}};
        return s;
    }

    static SharedDay *get()
    {
        static std::unique_ptr<SharedDay> shared;
        // A failed build is not tried again: the object already exists, so later calls return it
        // with the same error.
        if (!shared) {
            shared = std::make_unique<SharedDay>();
            shared->plan = recipe();
            shared->day = std::make_unique<ostrel::test::RecordingDay>(shared->dir.path());
            if (!shared->day->build(shared->plan)) {
                shared->error = shared->day->error();
                // nextDay is still null on this path.
                return shared.get();
            }
            // The next day goes into the same root with the same video settings, and its 00:00
            // recording follows the 23:59 one of camera 3, across midnight.
            ostrel::test::RecordingDaySpec next;
            next.day = QDate(2024, 5, 2);
            next.video = shared->plan.video;
            next.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(0, 0)}}};
            shared->nextDay = std::make_unique<ostrel::test::RecordingDay>(shared->dir.path());
            if (!shared->nextDay->build(next))
                shared->error = shared->nextDay->error();
        }
        return shared.get();
    }
};

// Opens a day as the QML player does: folder, cameras of the date, camera.
inline bool open_day(KWPlayerInferfaceController &c, const QString &root, const QString &day, const QString &camera,
                     QStringList *cameras = nullptr)
{
    // The root is handed over here, so this comes before a date is chosen. A folder without days
    // ends the attempt.
    if (c.get_available_days(root).isEmpty())
        return false;
    c.set_selected_date(day);
    // The spy must be listening before the request, or a signal sent at once would be missed.
    QSignalSpy ready(&c, &KWPlayerInferfaceController::camerasForDateReady);
    c.get_cameras_for_date_async(day);
    if (!ostrel::test::waitUntil([&] { return ready.count() > 0; }, 20000))
        return false;
    if (cameras)
        *cameras = ready.first().first().toStringList();
    // An empty camera name leaves the selection alone and still counts as success.
    if (!camera.isEmpty())
        c.set_selected_camera(camera);
    return true;
}
