#pragma once

// A whole recording day in the system's own layout, for the players' tests
// and benchmarks: several cameras, one-minute ".kwvideo"/".kwseek" files
// (and ".kwaudio") in hour folders, alarm pictures with their vignettes and
// previews (JPEGs made by ffmpeg), enciphered tags (flat and "tags" array),
// camera files (".kwnfo", current or older form) and the day's "index.kwnfo",
// then the day index built by the real KWIndexController.
//
//   ostrel::test::RecordingDay day(tmp.path());
//   ostrel::test::RecordingDaySpec plan;
//   plan.cameras = {{3, "Entrée Nord", {QTime(9, 30), QTime(9, 31)}}, {4, "Quai", {QTime(9, 30)}}};
//   plan.alarms = {{3, 10, QTime(9, 30, 12)}};
//   plan.tags = {{3, 7, QTime(9, 30, 20), "Colis"}};
//   QVERIFY2(day.build(plan), qPrintable(day.error()));
//   day.videoFile(3, QTime(9, 30));   // .../2024-05-01/090000/3_20240501_093000.kwvideo
//   day.lines(3);                     // every frame line written, with its source frame
//   day.reference(3, line.sourceIndex);  // ffmpeg's own BGRA picture of that frame
//
// Video is encoded once per camera (`video.minutes` minutes) and reused for
// every minute asked, with the times of its index lines moved to that minute.

#include "support/RecordingFixture.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>

#include <memory>

namespace ostrel::test {

struct DayCamera
{
    int id = 1;
    QString name;              // empty: no camera file for it
    QList<QTime> minutes;      // start of each one-minute file
    // With `RecordingDaySpec::stubs`, the minutes written with their
    // pictures (each also in `minutes`); the others are stubs.
    QList<QTime> playable = {};
};

struct DayAlarm
{
    int camera = 1;
    int alarm = 1;
    QTime time;
    bool picture = true;       // "<cam>_<alarm>_<day>_<time>.jpg"
    bool thumbnail = true;     // "...-thumb.jpg"
};

struct DayPreview
{
    int camera = 1;
    QTime time;
    bool video = false;        // "_videopreview.jpg" rather than "_preview.jpg"
};

struct DayTag
{
    enum Form { Flat, Array };
    int camera = 1;
    int id = 1;
    QTime time;
    QString name;
    QString description;
    Form form = Flat;
};

struct RecordingDaySpec
{
    enum CameraFiles { NoCameraFiles, InDayFolder, InHourFolders };

    QDate day = QDate(2024, 5, 1);
    QList<DayCamera> cameras;
    RecordingRecipe video;             // codec, size, rate, streams, audio; `minutes` encoded per camera (reused)
    QList<DayAlarm> alarms;
    QList<DayPreview> previews;
    QList<DayTag> tags;
    CameraFiles cameraFiles = InHourFolders;
    bool oldFormatCameraFiles = false; // the scrambled-line form
    bool cameraIndex = true;           // "index.kwnfo" of every named camera in the day folder
    bool minuteFolders = false;        // "HHmm00" folders instead of "HH0000"
    bool flat = false;                 // every file directly in the day folder, no time folders
    bool buildIndex = true;            // run the day-index controller at the end
    // Only each camera's `playable` minutes get pictures; every other minute
    // is a stub, an index of one key line over a one-byte payload: listed,
    // indexed and sought like any, never played, and made in microseconds
    // (a site's day of 46,080 minutes is built in seconds). A camera with
    // nothing playable is never encoded.
    bool stubs = false;
    int indexTimeoutMs = 120000;

    // A site's whole day: `cameras` cameras "Caméra <n>" (numbered from 1)
    // recording every minute of the day (1 picture a second) with an alarm
    // every half hour, their camera files in the day folder; stubs but for
    // the `playable` minutes of the cameras `shown`, which have their pictures.
    static RecordingDaySpec siteDay(int cameras, const QList<int> &shown, const QList<QTime> &playable);
};

class RecordingDay : public RecordingFixture
{
public:
    explicit RecordingDay(const QString &base);
    ~RecordingDay();

    bool build(const RecordingDaySpec &plan);
    QString error() const { return m_dayError.isEmpty() ? RecordingFixture::error() : m_dayError; }

    using RecordingFixture::dayFolder;
    QString dayFolder() const;
    QString hourFolder(const QTime &t) const;
    QString videoFile(int camera, const QTime &minute) const;
    QStringList videoFiles(int camera) const;           // time order
    QString alarmPicture(const DayAlarm &alarm, bool thumbnail) const;
    QString previewPicture(const DayPreview &preview) const;
    QString tagFile(const DayTag &tag) const;
    QString cameraIndexFile() const { return dayFolder() + QStringLiteral("/index.kwnfo"); }

    // Frame lines written for a camera (every file, time order), each with
    // the index of its frame in the camera's encoded stream.
    QList<RecordedLine> lines(int camera, const QString &stream = QStringLiteral("1")) const;
    QByteArray reference(int camera, int sourceIndex, const QString &stream = QStringLiteral("1"));

    // Runs the day-index controller on the day folder and waits for its end.
    bool regenerateIndex(int timeoutMs = 120000);

    // The enciphered writers the generator uses, for tests that add files.
    static bool writeCameraFile(const QString &path, int id, const QString &name, bool oldFormat = false);
    static bool writeCameraIndex(const QString &path, const QHash<int, QString> &names);
    static QByteArray tagJson(const DayTag &tag, const QDate &day);
    static bool writeTag(const QString &path, const DayTag &tag, const QDate &day);

private:
    bool encodeCamera(const DayCamera &camera);
    bool writeMinute(const DayCamera &camera, const QTime &minute, int sourceMinute);
    bool writeStub(const DayCamera &camera, const QTime &minute);
    bool makeJpeg(const QString &path, const QString &colour, int width, int height);

    RecordingDaySpec m_spec;
    QString m_dayError;
    QString m_scratch;
    QHash<int, std::shared_ptr<RecordingFixture>> m_encoded;
    QHash<int, QList<RecordedLine>> m_written;
};

} // namespace ostrel::test
