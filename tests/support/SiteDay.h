#pragma once

// A site's recording day in a temporary folder of its own, as the players'
// rows and benchmarks at a site's size open it: 32 cameras "Caméra <n>"
// recording every minute of 2024-05-01 (46,080 recordings) with an alarm
// every half hour (1,536 alarm pictures and their vignettes) and a video
// preview every minute (46,080), cameras 1 and
// 17 with their pictures at 12:00 and 12:01, every other minute a stub; and
// camera 33, "Caméra 33", listed for the day but offline all of it.
//
//   ostrel::test::SiteDay site;
//   QVERIFY2(site.build(ostrel::test::scaled(300000)), qPrintable(site.error()));
//   site.day().videoFile(17, QTime(12, 0));

#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/RecordingDay.h"

#include <QTemporaryDir>

namespace ostrel::test {

class SiteDay
{
public:
    static constexpr int kCameras = 32;      // those that recorded
    static constexpr int kIdleCamera = 33;   // listed, nothing recorded

    // Built with its day index, within `indexTimeoutMs` for the index.
    bool build(int indexTimeoutMs)
    {
        RecordingDaySpec plan = RecordingDaySpec::siteDay(kCameras, {1, 17}, {QTime(12, 0), QTime(12, 1)});
        // The timeline's strip of a camera that records all day.
        for (int cam = 1; cam <= kCameras; ++cam)
            for (int m = 0; m < 1440; ++m)
                plan.previews.append({cam, QTime(m / 60, m % 60), true});
        plan.cameras.append({kIdleCamera, QStringLiteral("Caméra %1").arg(kIdleCamera), {}});
        plan.indexTimeoutMs = indexTimeoutMs;
        m_plan = plan;
        return m_day.build(plan);
    }
    QString error() const { return m_day.error(); }
    RecordingDay &day() { return m_day; }
    const RecordingDaySpec &plan() const { return m_plan; }
    QString date() const { return m_plan.day.toString(QStringLiteral("yyyy-MM-dd")); }

private:
    QTemporaryDir m_dir;
    RecordingDay m_day{m_dir.path()};
    RecordingDaySpec m_plan;
};

// A camera chosen in the QML player's side panel, with what each panel then
// asks of the controller: the timeline, the alarm and the marker panels
// reload on dataChanged(), then the side panel reads the camera's lists.
inline void chooseCameraAsThePanelsDo(KWPlayerInferfaceController &controller, const QString &camera)
{
    const QMetaObject::Connection panels =
        QObject::connect(&controller, &KWPlayerInferfaceController::dataChanged, &controller, [&controller] {
            controller.day_timestamp_list();
            controller.day_tags_list_string();
            controller.day_alarm_list_string();
            controller.day_preview_list_string();
            controller.day_alarm_list_string();
            controller.day_tags_list_string();
        });
    controller.set_selected_camera(camera);
    QObject::disconnect(panels);
    controller.day_timestamp_list();
    controller.day_alarm_list_string();
    controller.day_tags_list_string();
}

} // namespace ostrel::test
