#pragma once

// The transmission page's tests, off screen, against a loopback HTTPS record
// import: what every one of them starts from (a home of its own, the server,
// the page as the tab makes it) and the user's gestures they share.

#include "transmission/KW_Transcode_log.h"
#include "transmission/KW_Transcode.h"
#include "transmission/KW_Transmitter.h"
#include "transmission_pages/CentralWidget_RODavidadiz.h"
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "transmission_pages/KW_Transcode_presentation.h"
#include "transmission_pages/KW_drop_enable.h"

#include "DropFiles.h"
#include "LocalZone.h"
#include "RecordImportServer.h"
#include "TaggedJpeg.h"
#include "ResidentMemory.h"
#include "app/Encrypt.h"
#include "tests/downloads/FileSizeLimit.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/OrdinaryRights.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QImageReader>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimeEdit>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <cmath>

#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using ostrel::test::DialogAnswerer;
using ostrel::test::HttpReply;
using ostrel::test::HttpRequest;

namespace page_fixture {

inline const QString kCode = QStringLiteral("K3Y_29");
inline const QString kRetriedStyle = QStringLiteral(
    "QProgressBar::chunk { background-color: gray; width: 20px; } QProgressBar {background-color: rgba(255,255,255,0.2); }");
inline const QString kFailedStyle = QStringLiteral(
    "QProgressBar::chunk { background-color: red; width: 20px; } QProgressBar {background-color: rgba(255,0,0,0.5); }");

// A foreign video of `seconds` pictures at one a second, dated by its
// modification time (the row's start when its name tells none).
inline QString make_video(const QString &path, int seconds, const QDateTime &modified)
{
    ostrel::test::VideoRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.fps = 1;
    recipe.frames = seconds;
    recipe.container = QStringLiteral("mp4");
    const QString made = ostrel::test::MediaFixtures::instance().video(recipe);
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    if (!QFile::copy(made, path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return QString();
    return path;
}

inline QString make_picture(const QString &path, int width, int height, const char *format)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    return picture.save(path, format) ? path : QString();
}

// A drop from a file manager: file URLs, blanks percent-encoded, one a line.
inline void drop_files(KW_Transcode_presentation &page, const QStringList &paths)
{
    ::drop_files(page.get_drop_zone(), paths);
}

inline void type_destination(KW_Transcode_presentation &page, const QString &server, const QString &code)
{
    page.form().ui_comboBox_serveurs->setCurrentText(server);
    page.form().txt_transmit_code->setText(code);
}

// Nothing left to do: the journal's sources taken up too (a page that gets
// the journal late, once another let it go, resumes it in slices from then).
inline bool idle(const KW_Transcode_presentation &page)
{
    return !page.resuming() && page.rows_not_reached() == 0 && page.get_send_widgets().isEmpty()
        && page.pictures_to_convert() == 0
        && page.transcode_queue().isEmpty() && page.transmit_queue().isEmpty();
}

inline QStringList titles(const KW_Transcode_presentation &page)
{
    return {page.form().label_title_transcode->text(), page.form().label_title_transmission->text()};
}

// `count` acceptances of an upload, each answered after `delayMs`: a server
// slow to answer.
inline QList<HttpReply> slow_acceptances(int count, int delayMs)
{
    QList<HttpReply> replies;
    for (int i = 0; i < count; ++i) {
        HttpReply reply = HttpReply::json(R"({"KWRETURN_CODE":"OK"})");
        reply.delayMs = delayMs;
        replies << reply;
    }
    return replies;
}

// The upload's datetime field of each minute (no "format") or picture.
inline QStringList sent_times(const RecordImportServer &server, bool pictures)
{
    QStringList times;
    for (const HttpRequest &r : server.uploads())
        if (RecordImportServer::field(r, "format").isEmpty() != pictures)
            times << QString::fromLatin1(RecordImportServer::field(r, "datetime"));
    return times;
}

inline QStringList work_files(const QString &work, const QString &pattern)
{
    QStringList found;
    QDirIterator it(work, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// `count` small pictures of a camera's day in `folder`, one a second from
// `from` on 2024-03-15 (cam1_20240315_HHmmss.jpg): one made, the others its
// copies, told apart at the server by the time their names give; empty
// when they could not be made.
inline QStringList camera_pictures(const QString &folder, int count, const QTime &from = QTime(10, 0))
{
    const auto name = [&](int i) {
        return folder + QStringLiteral("/cam1_20240315_") + from.addSecs(i).toString(QStringLiteral("HHmmss"))
            + QStringLiteral(".jpg");
    };
    const QString first = make_picture(name(0), 16, 12, "JPEG");
    if (first.isEmpty())
        return {};
    QStringList pictures{first};
    for (int i = 1; i < count; ++i) {
        pictures << name(i);
        if (!QFile::copy(first, pictures.last()))
            return {};
    }
    return pictures;
}

// `count` pictures in `folder`, each its own (its number in black and white
// squares), `width` x `height`, as JPEGs of that quality; empty when they
// could not be made.
inline QStringList numbered_pictures(const QString &folder, int count, int width, int height, int quality = 95)
{
    QDir().mkpath(folder);
    QStringList pictures;
    const int square = qMax(1, width / 10);
    for (int i = 0; i < count; ++i) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        for (int bit = 0; bit < 10; ++bit)
            for (int x = 0; x < square; ++x)
                for (int y = 0; y < qMin(square, height); ++y)
                    picture.setPixelColor(bit * square + x, y, (i >> bit) & 1 ? Qt::white : Qt::black);
        pictures << folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!picture.save(pictures.last(), "JPEG", quality))
            return {};
    }
    return pictures;
}

// `count` small pictures of a phone's day in `folder`: one made, the others
// its copies; empty when they could not be made.
inline QStringList many_pictures(const QString &folder, int count)
{
    const QString first = make_picture(folder + "/IMG_0000.jpg", 16, 12, "JPEG");
    if (first.isEmpty())
        return {};
    QStringList pictures{first};
    for (int i = 1; i < count; ++i) {
        pictures << folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(first, pictures.last()))
            return {};
    }
    return pictures;
}

// `count` photos as a 12 MP phone takes them (4000x3000, grain and all,
// 3 to 4 MB each), each its own picture, in `folder`, made by ffmpeg;
// empty when they could not be made.
inline QStringList phone_photos(const QString &folder, int count)
{
    QDir().mkpath(folder);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=4000x3000:r=25,noise=alls=12:allf=t",
                  "-frames:v", QString::number(count), "-q:v", "3", folder + "/IMG_%04d.jpg"});
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return {};
    QStringList photos;
    for (int i = 1; i <= count; ++i)
        photos << folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    return photos;
}

// The digests of the pictures the server was given, one per upload.
inline QStringList sent_digests(const RecordImportServer &server)
{
    QStringList digests;
    for (const HttpRequest &r : server.uploads())
        digests << QString::fromLatin1(
            QCryptographicHash::hash(RecordImportServer::picture(r), QCryptographicHash::Sha256).toHex());
    return digests;
}

// How many of `digests` repeat one before them.
inline int repeats(const QStringList &digests)
{
    return int(digests.size() - QSet<QString>(digests.cbegin(), digests.cend()).size());
}

// A 20 ms heartbeat of the GUI thread: the longest gap between two beats
// since it started (or restart()), the beat not yet given counted too.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = qMax(m_longest, m_beat.restart()); });
        m_beat.start();
        m_timer.start(20);
    }
    void restart() { m_beat.restart(); }
    qint64 longest() const { return qMax(m_longest, m_beat.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_beat;
    qint64 m_longest = 0;
};

inline QPushButton *retry_button(QProgressBar *bar)
{
    return bar && bar->parentWidget() ? bar->parentWidget()->findChild<QPushButton *>() : nullptr;
}

} // namespace page_fixture

using namespace page_fixture;

class TransmissionPageTest : public QObject
{
protected:
    std::unique_ptr<ostrel::test::TempHome> m_home;
    RecordImportServer m_server;
    QString m_work;
    QString m_own;
    QString m_server_text;

    std::unique_ptr<KW_Transcode_presentation> new_page()
    {
        auto page = std::make_unique<KW_Transcode_presentation>();
        page->set_transmit_watchdog(ostrel::test::scaled(2000), 1);
        // What the journal lists is taken up in slices: the rows see it all.
        ostrel::test::waitUntil([&] { return !page->resuming(); }, ostrel::test::scaled(60000));
        return page;
    }

    void start_server() { QVERIFY(m_server.start()); }

    void new_home()
    {
        m_home = std::make_unique<ostrel::test::TempHome>();
        m_work = m_home->dataFolder() + "/KWTRANSMISSION_FILES/";
        m_own = m_home->path("own files");
        QVERIFY(QDir().mkpath(m_work) && QDir().mkpath(m_own));
        m_server.script_uploads({});
        m_server.set_key_code("OK");
        {
            QMutexLocker locker(&m_server.script->lock);
            m_server.script->received.clear();
        }
        m_server_text = "127.0.0.1:" + m_server.port();
    }

    void leave_home() { m_home.reset(); }

    // The page in a program of its own (transmission_page_once), off screen,
    // sending `files` (and `extra` arguments) to the test's server, to be
    // killed midway.
    void start_page_once(QProcess &program, const QStringList &files, const QStringList &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        QStringList args{ostrel::test::TestCertificates::instance().ca().certPath, files.value(0), m_server.port(),
                         kCode};
        args << files.mid(1) << extra;
        program.start(ostrel::test::binaryPath("bin/transmission_page_once"), args);
    }
};
