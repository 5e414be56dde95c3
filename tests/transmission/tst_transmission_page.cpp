// The transmission page end to end, off screen, against a loopback HTTPS
// record import: files and folders dropped, destination typed or chosen,
// the send and its questions, both queues with their rows and titles,
// pictures converted, the page closed and opened again, the program killed
// and resumed from the journal.
#include "transmission/KW_Transcode_log.h"
#include "transmission/KW_Transcode.h"
#include "transmission/KW_Transmitter.h"
#include "transmission_pages/CentralWidget_RODavidadiz.h"
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "transmission_pages/KW_Transcode_presentation.h"
#include "transmission_pages/KW_drop_enable.h"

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

namespace {

const QString kCode = QStringLiteral("K3Y_29");
const QString kRetriedStyle = QStringLiteral(
    "QProgressBar::chunk { background-color: gray; width: 20px; } QProgressBar {background-color: rgba(255,255,255,0.2); }");
const QString kFailedStyle = QStringLiteral(
    "QProgressBar::chunk { background-color: red; width: 20px; } QProgressBar {background-color: rgba(255,0,0,0.5); }");

// A foreign video of `seconds` pictures at one a second, dated by its
// modification time (the row's start when its name tells none).
QString make_video(const QString &path, int seconds, const QDateTime &modified)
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

QString make_picture(const QString &path, int width, int height, const char *format)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    return picture.save(path, format) ? path : QString();
}

// A drop from a file manager: file URLs, blanks percent-encoded, one a line.
void drop_files(KW_Transcode_presentation &page, const QStringList &paths)
{
    QList<QUrl> urls;
    QString text;
    for (const QString &path : paths) {
        urls << QUrl::fromLocalFile(path);
        text += QString::fromLatin1(urls.last().toEncoded()) + QLatin1Char('\n');
    }
    QMimeData data;
    data.setUrls(urls);
    data.setText(text);
    // As a window system delivers it: the drag enters, then drops.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.get_drop_zone(), &enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.get_drop_zone(), &event);
}

void type_destination(KW_Transcode_presentation &page, const QString &server, const QString &code)
{
    page.form().ui_comboBox_serveurs->setCurrentText(server);
    page.form().txt_transmit_code->setText(code);
}

bool idle(const KW_Transcode_presentation &page)
{
    return page.get_send_widgets().isEmpty() && page.transcode_queue().isEmpty() && page.transmit_queue().isEmpty();
}

QStringList titles(const KW_Transcode_presentation &page)
{
    return {page.form().label_title_transcode->text(), page.form().label_title_transmission->text()};
}

// `count` acceptances of an upload, each answered after `delayMs`: a server
// slow to answer.
QList<HttpReply> slow_acceptances(int count, int delayMs)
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
QStringList sent_times(const RecordImportServer &server, bool pictures)
{
    QStringList times;
    for (const HttpRequest &r : server.uploads())
        if (RecordImportServer::field(r, "format").isEmpty() != pictures)
            times << QString::fromLatin1(RecordImportServer::field(r, "datetime"));
    return times;
}

QStringList work_files(const QString &work, const QString &pattern)
{
    QStringList found;
    QDirIterator it(work, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

QPushButton *retry_button(QProgressBar *bar)
{
    return bar && bar->parentWidget() ? bar->parentWidget()->findChild<QPushButton *>() : nullptr;
}

} // namespace

class TestTransmissionPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ostrel::test::TempHome> m_home;
    RecordImportServer m_server;
    QString m_work;
    QString m_own;
    QString m_server_text;

    std::unique_ptr<KW_Transcode_presentation> new_page()
    {
        auto page = std::make_unique<KW_Transcode_presentation>();
        page->set_transmit_watchdog(ostrel::test::scaled(2000), 1);
        return page;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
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

    void cleanup() { m_home.reset(); }

    void the_destination_is_chosen_from_the_deployment_list_or_typed_data()
    {
        QTest::addColumn<QByteArray>("configuration");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no configuration") << QByteArray() << QStringList();
        QTest::newRow("two servers") << QByteArray(R"({"kwserverlist":[{"name":"Nord","address":"127.0.0.2","port":"8443"},)"
                                                   R"({"name":"Sud","address":"127.0.0.3","port":"9443"}]})")
                                     << QStringList({"Nord", "Sud"});
    }
    void the_destination_is_chosen_from_the_deployment_list_or_typed()
    {
        QFETCH(QByteArray, configuration);
        QFETCH(QStringList, names);
        if (!configuration.isEmpty())
            QCOMPARE(Encrypt().encrypt_to_file(configuration, m_home->external("kwconfiguration.bin")), 1);
        auto page = new_page();
        page->show();
        const auto &ui = page->form();
        QStringList offered;
        for (int i = 0; i < ui.ui_comboBox_serveurs->count(); ++i)
            offered << ui.ui_comboBox_serveurs->itemText(i);
        QCOMPARE(offered, names);
        QCOMPARE(ui.ui_comboBox_serveurs->isEditable(), names.isEmpty());
        QCOMPARE(ui.txt_port->isVisible(), names.isEmpty());
        QCOMPARE(ui.label_7->isVisible(), names.isEmpty());
        QVERIFY(ui.txt_port->text().isEmpty());
        QVERIFY(!ui.button_pause_transmit->isVisible());
        QCOMPARE(titles(*page), QStringList({"Transcodages", "Transmissions"}));
        QCOMPARE(ui.pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
        QCOMPARE(ui.txt_transmit_code->maxLength(), 8);
        QStringList video, image;
        for (int i = 0; i < ui.ui_comboBox_profils_video->count(); ++i)
            video << ui.ui_comboBox_profils_video->itemText(i);
        for (int i = 0; i < ui.ui_comboBox_profils_image->count(); ++i)
            image << ui.ui_comboBox_profils_image->itemText(i);
        QCOMPARE(video, QStringList({"Qualité originale", "HIGH (1920x1080)", "MEDIUM (1280x960)", "LOW (640x480)"}));
        QCOMPARE(image, QStringList({"Qualité originale", "MEDIUM (1280x960)"}));
    }

    // What the form gives, what the pre-flight says and where the check goes.
    void the_send_checks_its_fields_before_asking_the_server_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("port_after");
        QTest::newRow("scheme and port") << "https://127.0.0.1:%1" << "" << kCode << "" << "127.0.0.1:%1" << "%1";
        QTest::newRow("port field") << "http://127.0.0.1" << "%1" << kCode << "" << "127.0.0.1" << "%1";
        QTest::newRow("no code") << "127.0.0.1:%1" << "" << "" << "Champs transmissions non renseigné." << "127.0.0.1:%1"
                                 << "%1";
        QTest::newRow("no server") << "" << "%1" << kCode << "Champs transmissions non renseigné." << "" << "443";
    }
    void the_send_checks_its_fields_before_asking_the_server()
    {
        QFETCH(QString, typed);
        QFETCH(QString, port);
        QFETCH(QString, code);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QFETCH(QString, port_after);
        const QString p = m_server.port();
        auto page = new_page();
        const QString picture = make_picture(m_own + "/photo.png", 32, 24, "PNG");
        DialogAnswerer answerer;

        // Nothing to send yet.
        answerer.accept();
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().title, QStringLiteral("Erreur"));
        QCOMPARE(answerer.last().text, QStringLiteral("Pas de fichier ou dossier selectionné."));

        page->insert_into_transmit_list(picture);
        type_destination(*page, QString(typed).replace("%1", p), code);
        page->form().txt_port->setText(QString(port).replace("%1", p));
        if (!error.isEmpty())
            answerer.accept();
        page->form().pushButton_videoTranscode->click();
        if (error.isEmpty()) {
            QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(20000)));
            QCOMPARE(m_server.upload_count(), 1);
            QCOMPARE(answerer.count(), 1);
        } else {
            QVERIFY(answerer.waitForDialogs(2, 20000));
            QCOMPARE(answerer.last().text, error);
            QCOMPARE(page->get_send_widgets().size(), 1); // nothing sent, nothing lost
            QCOMPARE(m_server.upload_count(), 0);
        }
        QCOMPARE(page->form().ui_comboBox_serveurs->currentText(), QString(shown).replace("%1", p));
        QCOMPARE(page->form().txt_port->text(), QString(port_after).replace("%1", p));
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        QCOMPARE(page->form().pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    }

    void a_refused_code_names_the_earliest_file()
    {
        m_server.set_key_code("ERROR");
        auto page = new_page();
        const QString late = make_picture(m_own + "/cam1_20240302_100000.jpg", 16, 16, "JPEG");
        const QString early = make_picture(m_own + "/cam1_20240301_090000.jpg", 16, 16, "JPEG");
        page->insert_into_transmit_list(late);
        page->insert_into_transmit_list(early);
        type_destination(*page, m_server_text, kCode);
        ostrel::test::LogCapture logs;
        DialogAnswerer answerer;
        answerer.accept();
        page->transcode_test_connection();
        QCOMPARE(page->form().pushButton_videoTranscode->text(), QStringLiteral("Chargement en cours ..."));
        QVERIFY(!page->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(answerer.waitForDialogs(1, 20000));
        QCOMPARE(answerer.last().title, QStringLiteral("Erreur"));
        QVERIFY2(answerer.last().text.startsWith("Fichier : cam1_20240301_090000.jpg<br><br>"),
                 qPrintable(answerer.last().text));
        QVERIFY(logs.contains("test connexion on date : 20240301090000"));
        QVERIFY(!logs.contains(kCode)); // the code is never logged
        QCOMPARE(page->get_send_widgets().size(), 2);
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());

        // A colon with no port after it: the dispatch finds no port.
        type_destination(*page, "127.0.0.1:", kCode);
        answerer.accept();
        page->transcode_data();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.last().text, QStringLiteral("Champs transmissions non renseignés."));
        QCOMPARE(page->get_send_widgets().size(), 2);
    }

    // The whole page as a user drives it: a drop of files and of a folder,
    // a typed server and code, a video profile, one press of the button.
    void dropped_videos_pictures_and_folders_are_transcoded_and_sent()
    {
        const QString video = make_video(m_own + "/clip one.mp4", 200, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        const QString png = make_picture(m_own + "/vue avant.png", 64, 48, "PNG");
        const QString named = make_picture(m_own + "/cam2_20240315_101112.jpg", 64, 48, "JPEG");
        const QString tiff = make_picture(m_own + "/scan.tiff", 64, 48, "TIFF");
        QVERIFY(!png.isEmpty() && !named.isEmpty() && !tiff.isEmpty());
        // A folder of pictures: its dialog offers them, ticked.
        const QString inside = make_picture(m_own + "/lot/vue avant.png", 40, 30, "PNG");
        QVERIFY(!inside.isEmpty());

        auto page = new_page();
        page->show();
        DialogAnswerer answerer;
        QStringList offered;
        answerer.custom([&](QWidget *widget) {
            if (auto *dialog = qobject_cast<KWFile_dialog *>(widget)) {
                offered << (dialog->get_images_checkbox() ? dialog->get_images_checkbox()->text() : QString());
                dialog->accept();
            }
        });
        drop_files(*page, {video, png, named, tiff, m_own + "/lot"});
        QCOMPARE(offered, QStringList({"1 images"}));
        QCOMPARE(page->get_send_widgets().size(), 5);
        QCOMPARE(page->get_list_title()->text(), QStringLiteral("Liste des fichiers ( 5 sélectionnés )"));
        QCOMPARE(page->get_send_widgets().at(0)->get_datetime_edit()->dateTime(), QDateTime({2024, 3, 15}, {10, 0, 30}));

        ostrel::test::LogCapture logs;
        type_destination(*page, m_server_text, kCode);
        page->form().ui_comboBox_profils_video->setCurrentIndex(3);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(20000)));
        QCOMPARE(page->get_list_title()->text(), QStringLiteral("Liste des fichiers"));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QCOMPARE(titles(*page), QStringList({"Transcodages", "Transmissions"}));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(answerer.count(), 1);

        // Four minutes, 10:00 to 10:03, each once; four pictures.
        QCOMPARE(sent_times(m_server, false),
                 QStringList({"20240315100000", "20240315100100", "20240315100200", "20240315100300"}));
        QStringList pictures = sent_times(m_server, true);
        QCOMPARE(pictures.size(), 4);
        QVERIFY(pictures.contains("20240315101112"));
        for (const HttpRequest &r : m_server.uploads())
            QCOMPARE(RecordImportServer::field(r, "key"), kCode.toUtf8());
        // Work files gone once sent, the user's files kept, the journal
        // empty; no work folder shows the code.
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
        QVERIFY(work_files(m_work, "*.jpeg").isEmpty());
        for (const QString &path : {video, png, named, tiff, inside})
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(!logs.contains(kCode));
        // Each upload keeps its row, shown, full and gray; the transcoding's
        // row went with its end.
        const QList<QProgressBar *> rows = page->form().ui_scrollAreaWidgetContents_transmit->findChildren<QProgressBar *>();
        QCOMPARE(rows.size(), 8);
        for (const QProgressBar *bar : rows) {
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->value(), 100);
            QCOMPARE(bar->styleSheet(), QStringLiteral("QProgressBar::chunk { background-color: gray; width: 20px; }"));
        }
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->form().ui_scrollAreaWidgetContents_transcode->findChildren<QProgressBar *>().isEmpty(); }, ostrel::test::scaled(5000)));
        QDirIterator folders(m_work, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (folders.hasNext())
            QVERIFY2(!folders.next().contains(kCode), qPrintable(folders.filePath()));
    }

    // A phone photo sent as the user sends it, the picture profile left at
    // its default "Qualité originale": the server gets it upright (a
    // portrait taller than wide), with no turn left for it to make. A
    // damaged Exif block turns nothing and still sends the picture as
    // stored. The sensor's left half is white.
    void a_phone_photo_is_sent_upright_with_the_default_profile_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("white"); // a point of the white half, as received
        QTest::addColumn<QPoint>("black");
        QTest::newRow("portrait, turned right (6)") << 6 << false << QSize(48, 64) << QPoint(24, 8) << QPoint(24, 56);
        QTest::newRow("portrait, turned left (8)") << 8 << false << QSize(48, 64) << QPoint(24, 56) << QPoint(24, 8);
        QTest::newRow("mirrored portrait (5)") << 5 << false << QSize(48, 64) << QPoint(24, 8) << QPoint(24, 56);
        QTest::newRow("half a turn (3)") << 3 << false << QSize(64, 48) << QPoint(56, 24) << QPoint(8, 24);
        QTest::newRow("damaged Exif block") << 6 << true << QSize(64, 48) << QPoint(8, 24) << QPoint(56, 24);
    }
    void a_phone_photo_is_sent_upright_with_the_default_profile()
    {
        QFETCH(int, orientation);
        QFETCH(bool, damaged);
        QFETCH(QSize, size);
        QFETCH(QPoint, white);
        QFETCH(QPoint, black);
        const QString photo = m_own + "/IMG_20240315_101112.jpg";
        QVERIFY(make_tagged_jpeg(photo, orientation));
        if (damaged) {
            // The Exif block's first entries said to lie past its end.
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray jpeg = file.readAll();
            const qsizetype tiff = jpeg.indexOf(QByteArray("II*\0", 4));
            QVERIFY(tiff > 0);
            jpeg.replace(tiff + 4, 4, QByteArray("\xF0\xFF\0\0", 4));
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(jpeg), jpeg.size());
        }
        auto page = new_page();
        page->show();
        QCOMPARE(page->form().ui_comboBox_profils_image->currentText(), QString::fromUtf8("Qualité originale"));
        drop_files(*page, {photo});
        QCOMPARE(page->get_send_widgets().size(), 1);
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 1; },
                                        ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        const QByteArray jpeg = RecordImportServer::picture(m_server.uploads().first());
        QVERIFY(!jpeg.isEmpty());
        QBuffer stored;
        stored.setData(jpeg);
        QImageReader reader(&stored, "jpeg");
        reader.setAutoTransform(false);
        const QImage received = reader.read();
        QCOMPARE(received.size(), size);
        QVERIFY(qGray(received.pixel(white)) > 200);
        QVERIFY(qGray(received.pixel(black)) < 60);
        QVERIFY(QFile::exists(photo)); // the user's photo stays as it was
        page->close();
    }

    // Photos as today's phones take them (48 and 200 MP), stored lying down
    // with orientation 6: sent upright at their own size with the default
    // profile, fitted with one that scales, and never held whole twice (the
    // scaling profile never holds them whole at all).
    void a_large_phone_photo_is_sent_upright_in_bounded_memory_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QSize>("received");
        QTest::addColumn<qint64>("most"); // the peak's growth, bytes
        const qint64 mb = 1024 * 1024;
        const auto once = [mb](const QSize &size) { return qint64(size.width()) * size.height() * 4 * 5 / 4 + 256 * mb; };
        QTest::newRow("48 MP, default profile") << QSize(6000, 8000) << 0 << QSize(8000, 6000) << once({6000, 8000});
        QTest::newRow("48 MP, scaled profile") << QSize(6000, 8000) << 1 << QSize(1280, 960) << 160 * mb;
        QTest::newRow("200 MP, default profile")
            << QSize(12240, 16320) << 0 << QSize(16320, 12240) << once({12240, 16320});
        QTest::newRow("200 MP, scaled profile") << QSize(12240, 16320) << 1 << QSize(1280, 960) << 160 * mb;
    }
    void a_large_phone_photo_is_sent_upright_in_bounded_memory()
    {
        QFETCH(QSize, stored);
        QFETCH(int, profile);
        QFETCH(QSize, received);
        QFETCH(qint64, most);
        const QString photo = m_own + "/IMG_20240315_101114.jpg";
        QVERIFY(make_tagged_jpeg(photo, 6, stored));
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(profile);
        drop_files(*page, {photo});
        type_destination(*page, m_server_text, kCode);
        const qint64 before = resident_bytes();
        QVERIFY(reset_peak());
        page->form().pushButton_videoTranscode->click();
        QVERIFY2(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 1; },
                                         ostrel::test::scaled(120000)),
                 qPrintable(page->transmit_queue().isEmpty() ? QString() : page->transmit_bar(photo)->format()));
        const qint64 growth = peak_bytes() - before;
        QVERIFY(page->transmit_failed_now().isEmpty());
        QBuffer sent;
        sent.setData(RecordImportServer::picture(m_server.uploads().first()));
        QImageReader reader(&sent, "jpeg");
        reader.setAutoTransform(false);
        QCOMPARE(reader.size(), received);
        // Looked at an eighth of its size: white above, black below.
        reader.setScaledSize(received / 8);
        const QImage seen = reader.read();
        QVERIFY(!seen.isNull());
        QVERIFY(qGray(seen.pixel(seen.width() / 2, seen.height() / 4)) > 200);
        QVERIFY(qGray(seen.pixel(seen.width() / 2, seen.height() * 3 / 4)) < 60);
        qInfo("peak memory growth while sending: %lld MB (bound %lld MB)", growth / (1024 * 1024), most / (1024 * 1024));
        // The sanitizer's own bookkeeping would be counted too.
        if (ostrel::test::kSlowdown == 1)
            QVERIFY2(growth < most, qPrintable(QString::number(growth)));
        page->close();
    }

    // A picture that cannot be decoded (damaged, empty, or too large to
    // decode within the reader's memory bound), with the default profile or
    // one that scales: no empty picture goes to the server as if it were the
    // photo; the row fails saying why, in French.
    void an_undecodable_picture_is_never_sent_empty_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("reason");
        for (int profile : {0, 1}) {
            const QByteArray p = profile == 0 ? " (default profile)" : " (scaled profile)";
            QTest::newRow("not a picture" + p) << "garbage" << profile << "image";
            QTest::newRow("empty file" + p) << "empty" << profile << "fichier vide";
            QTest::newRow("too large to decode" + p)
                << "huge" << profile << QString::fromUtf8("image trop grande (60000 × 60000 pixels");
        }
    }
    void an_undecodable_picture_is_never_sent_empty()
    {
        QFETCH(QString, kind);
        QFETCH(int, profile);
        QFETCH(QString, reason);
        const QString photo = m_own + "/IMG_20240315_101113.jpg";
        if (kind == "garbage") {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The marker's bytes and the text, without the literal's closing zero.
            const char start[] = "\xFF\xD8\xFF\xE0 not a picture";
            file.write(QByteArray(start, sizeof start - 1) + QByteArray(4000, 'x'));
        } else if (kind == "empty") {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            // A small JPEG whose frame header says 60000 x 60000 pixels.
            QVERIFY(make_tagged_jpeg(photo, 1));
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray jpeg = file.readAll();
            const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
            QVERIFY(frame > 0);
            jpeg.replace(frame + 5, 4, QByteArray("\xEA\x60\xEA\x60", 4));
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(jpeg), jpeg.size());
        }
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(profile);
        drop_files(*page, {photo});
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && !page->transmit_failed_now().isEmpty(); },
                                        ostrel::test::scaled(30000)));
        QCOMPARE(page->transmit_failed_now(), QStringList{photo});
        QCOMPARE(m_server.upload_count(), 0);
        const QString told = page->transmit_bar(photo)->format();
        QVERIFY2(told.startsWith("[IMG_20240315_101113.jpg] - Image non transmise : ") && told.contains(reason)
                     && !told.contains("ERROR_IO_FILE"),
                 qPrintable(told));
        page->close();
    }

    // A Send of hundreds of small pictures, as a phone's day gives them,
    // never holds the window: a 20 ms heartbeat of the GUI thread keeps
    // beating while every row becomes its job, each file once.
    void a_send_of_many_pictures_keeps_the_window_live_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("300 pictures") << 300;
        QTest::newRow("1000 pictures") << 1000;
    }
    void a_send_of_many_pictures_keeps_the_window_live()
    {
        QFETCH(int, count);
        const QString first = make_picture(m_own + "/day/IMG_0000.jpg", 16, 12, "JPEG");
        QVERIFY(!first.isEmpty());
        QStringList pictures{first};
        for (int i = 1; i < count; ++i) {
            pictures << m_own + QStringLiteral("/day/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            QVERIFY(QFile::copy(first, pictures.last()));
        }
        // The first upload is held: the Send alone is measured.
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        QCOMPARE(page->get_send_widgets().size(), count);
        type_destination(*page, m_server_text, kCode);

        QElapsedTimer beat;
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        connect(&heartbeat, &QTimer::timeout, [&] {
            longest = qMax(longest, beat.restart());
        });
        beat.start();
        heartbeat.start(20);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->get_send_widgets().isEmpty() && page->transmit_queue().size() == count; },
            ostrel::test::scaled(120000)));
        // The beat not yet given when the wait ended counts too.
        longest = qMax(longest, beat.elapsed());
        heartbeat.stop();
        const QStringList queued = page->transmit_queue();
        QCOMPARE(QSet<QString>(queued.cbegin(), queued.cend()).size(), count);
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        // Every job on record, in one journal that reads whole.
        QVERIFY(KW_Transcode_log::flush(10000));
        QCOMPARE(KW_Transcode_log::json_keys().size(), count);
        qInfo("longest gap of the GUI thread's heartbeat during the Send: %lld ms", longest);
        // Timing is the plain build's: a sanitizer slows every step.
        if (ostrel::test::kSlowdown == 1)
            QVERIFY2(longest < 250, qPrintable(QString::number(longest)));
        page->close();
    }

    // A hovered explorer item stays legible: its text against both ends of
    // the hover background has at least the usual 4.5:1 contrast.
    void hovered_explorer_items_stay_legible()
    {
        auto page = new_page();
        const QString sheet = page->form().treeView->styleSheet();
        const QRegularExpressionMatch rule =
            QRegularExpression("QTreeView::item:hover\\s*\\{([^}]*)\\}").match(sheet);
        QVERIFY2(rule.hasMatch(), qPrintable(sheet));
        const QRegularExpressionMatch text = QRegularExpression("(?:^|;|\\s)color:\\s*([^;]+);").match(rule.captured(1));
        const QColor ink(text.hasMatch() ? text.captured(1).trimmed()
                                         : QRegularExpression("QTreeView\\s*\\{[^}]*color:\\s*([^;]+);")
                                               .match(sheet)
                                               .captured(1)
                                               .trimmed());
        QVERIFY(ink.isValid());
        const auto luminance = [](const QColor &c) {
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        QRegularExpressionMatchIterator stops = QRegularExpression("stop:\\s*[0-9.]+\\s+(#[0-9a-fA-F]{6})").globalMatch(rule.captured(1));
        int seen = 0;
        while (stops.hasNext()) {
            const QColor background(stops.next().captured(1));
            const double a = luminance(ink) + 0.05;
            const double b = luminance(background) + 0.05;
            QVERIFY2(qMax(a, b) / qMin(a, b) >= 4.5, qPrintable(ink.name() + " on " + background.name()));
            ++seen;
        }
        QVERIFY(seen >= 1);
    }

    // A folder of own recordings by day: the day ticked and its camera
    // chosen in the dialog become a folder row, whose send uploads that
    // camera's minutes of the period, and nothing of the other camera.
    void a_ticked_day_sends_its_camera_within_the_period()
    {
        const QString hour = m_own + "/rec/2024-03-15/100000/";
        QVERIFY(QDir().mkpath(hour));
        write_pair(hour + "3_20240315_100000", minute_times("202403151000", 2));
        write_pair(hour + "3_20240315_100100", minute_times("202403151001", 2));
        write_pair(hour + "4_20240315_100000", minute_times("202403151000", 2));
        auto page = new_page();
        page->show();
        DialogAnswerer answerer;
        QString period;
        answerer.custom([&](QWidget *widget) {
            auto *dialog = qobject_cast<KWFile_dialog *>(widget);
            if (!dialog || dialog->get_dialog_dates().size() != 1)
                return;
            KWDialog_date *day = dialog->get_dialog_dates().first();
            day->m_checkbox->setChecked(true);
            day->m_camera_combobox->setCurrentText("3");
            dialog->combobox_camera_text_changed("3"); // the period of camera 3 even when it was shown first
            period = day->m_start_time->time().toString("HHmmss") + "-" + day->m_end_time->time().toString("HHmmss");
            dialog->accept();
        });
        drop_files(*page, {m_own + "/rec"});
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(period, QStringLiteral("100000-100101"));
        QCOMPARE(page->get_send_widgets().size(), 1);
        QCOMPARE(page->get_send_widgets().first()->get_camera(), QStringLiteral("3"));
        QCOMPARE(page->get_send_widgets().first()->get_first_timestamp(), QStringLiteral("20240315100000"));

        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100"}));
        QVERIFY(QFile::exists(hour + "3_20240315_100000.kwvideo")); // the recordings stay
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
    }

    // Two pictures of one name from two folders, both converted for the
    // same destination: two uploads of their own, neither overwriting.
    void pictures_of_one_name_are_converted_apart()
    {
        const QString first = make_picture(m_own + "/a/photo.png", 80, 60, "PNG");
        const QString second = make_picture(m_own + "/b/photo.png", 80, 60, "PNG");
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        type_destination(*page, m_server_text, kCode);
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        page->insert_into_transmit_list(first);
        page->insert_into_transmit_list(second);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() == 2; }, ostrel::test::scaled(20000)));
        const QStringList converted = work_files(m_work, "*.jpeg");
        QCOMPARE(converted.size(), 2);
        QCOMPARE(QFileInfo(converted.at(0)).fileName(), QFileInfo(converted.at(1)).fileName());
        QCOMPARE(QImage(page->transmit_queue().at(0)).size(), QSize(1280, 960));
        QCOMPARE(QImage(page->transmit_queue().at(1)).size(), QSize(1280, 960));
        QVERIFY(page->transmit_queue().at(0) != page->transmit_queue().at(1));
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions en cours (2)"));
        page->close();
    }

    // Questions answered as a user would: a file sent twice, then both
    // cancellations.
    void the_duplicate_and_cancel_questions_are_answered()
    {
        const QString video = make_video(m_own + "/long.mp4", 200, QDateTime({2024, 3, 15}, {9, 0, 0}));
        const QString picture = make_picture(m_own + "/photo.png", 32, 24, "PNG");
        m_server.script_uploads({HttpReply::stalled(), HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        type_destination(*page, m_server_text, kCode);
        page->insert_into_transmit_list(picture);
        page->insert_into_transmit_list(video);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));

        // Sent again: asked; "Non" sends nothing and keeps the row.
        DialogAnswerer answerer;
        answerer.pressButton("Non");
        page->insert_into_transmit_list(picture);
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().title, QStringLiteral("Attention"));
        QCOMPARE(answerer.last().text, QStringLiteral("Fichier déjà présent en liste d'attente. Souhaitez-vous le rajouter ?"));
        QCOMPARE(answerer.last().buttons, QStringList({"Oui", "Non"}));
        QCOMPARE(page->get_send_widgets().size(), 1);
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        page->clear_kwfile_presentation();

        // Cancelling: "Non" leaves everything, "Oui" empties the panel.
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() >= 2; }, ostrel::test::scaled(60000)));
        answerer.pressButton("Non");
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.last().text, QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transmissions ?"));
        QVERIFY(page->transmit_queue().size() >= 2);
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(60000)));
        const QStringList minutes = work_files(m_work, "*.kwvideo");
        QVERIFY(!minutes.isEmpty());
        answerer.pressButton("Oui");
        page->form().button_stop_transmit->click();
        QVERIFY(answerer.waitForDialogs(3));
        QVERIFY(page->transmit_queue().isEmpty());
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions"));
        QCOMPARE(page->form().button_stop_transmit->text(), QStringLiteral("Annuler et supprimer les transmissions"));
        // No row left; only the trailing spacer, kept by the layout.
        QCOMPARE(page->form().layout_progress_transmit->count(), 1);
        QCOMPARE(page->form().layout_progress_transmit->itemAt(0), static_cast<QLayoutItem *>(page->form().spacer_transmit));
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty()); // minutes of the work folder deleted
        QVERIFY(work_files(m_work, "*.kwseek").isEmpty());
        QVERIFY(QFile::exists(picture) && QFile::exists(video)); // the user's own never
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());

        // The transcoding side, with a file queued behind a running one.
        const QString second = make_video(m_own + "/second.mp4", 200, QDateTime({2024, 3, 15}, {11, 0, 0}));
        const QString third = make_video(m_own + "/third.mp4", 200, QDateTime({2024, 3, 15}, {12, 0, 0}));
        QString a = second, b = third;
        page->transcode_file(a, "127.0.0.1", m_server.port(), kCode, QDateTime());
        page->transcode_file(b, "127.0.0.1", m_server.port(), kCode, QDateTime());
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages en cours (2)"));
        answerer.pressButton("Oui");
        page->form().button_stop_transcode->click();
        QVERIFY(answerer.waitForDialogs(4));
        QCOMPARE(answerer.last().text, QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transcodages ?"));
        QVERIFY(page->transcode_queue().isEmpty());
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages"));
        // No row left; only the trailing spacer, kept by the layout.
        QCOMPARE(page->form().layout_progress_transcode->count(), 1);
        QCOMPARE(page->form().layout_progress_transcode->itemAt(0), static_cast<QLayoutItem *>(page->form().spacer_transcode));
        QVERIFY(QFile::exists(second) && QFile::exists(third));
        // The same file can be sent again at once.
        page->transcode_file(a, "127.0.0.1", m_server.port(), kCode, QDateTime());
        QCOMPARE(page->transcode_queue(), QStringList({second}));
        page->close();
    }

    // Only a file's own extension makes it a picture: a video in a folder
    // named like one is transcoded and sent minute by minute, and its
    // journal entry lasts until its last minute is sent.
    void a_video_in_a_folder_named_like_a_picture_goes_as_video()
    {
        const QString video = make_video(m_own + "/Export.jpg/clip.mp4", 70, QDateTime({2024, 3, 15}, {10, 0, 0}));
        QVERIFY(!video.isEmpty());
        auto page = new_page();
        type_destination(*page, m_server_text, kCode);
        page->insert_into_transmit_list(video);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100"}));
        QVERIFY(sent_times(m_server, true).isEmpty());
        for (const HttpRequest &r : m_server.uploads())
            QVERIFY(!r.body.contains("Content-Type: image/jpeg"));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
    }

    // "Annuler et supprimer les transmissions" removes what the page made
    // for them: pairs of failed jobs, converted picture copies, half-written
    // pairs; the user's files stay. Enter answers "Non".
    void cancelling_removes_the_pages_own_work_files()
    {
        const QString picture = make_picture(m_own + "/scan.png", 64, 48, "PNG");
        QVERIFY(!picture.isEmpty());
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, "/src.mp4");
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3));
        const QString own = m_own + "/1_20240315_100600";
        write_pair(own, minute_times("202403151006", 3));
        // What a stopped transcoding left behind.
        for (const QString &left : {folder + "/.1_20240315_100700.kwvideo.part", folder + "/.1_20240315_100700.kwseek.part"}) {
            QFile file(left);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})"),
                                 HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})"), HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        type_destination(*page, m_server_text, kCode);
        page->transmit_data("/src.mp4", base, "127.0.0.1", m_server.port(), kCode, QString());
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        // As the page's own flows leave them: nothing is transcoded for these.
        KW_Transcode_log::json_set_video_transcoding("/src.mp4", 0);
        KW_Transcode_log::json_set_video_transcoding(own, 0);
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        page->convert_jpeg(picture, picture, QString(), page->form().ui_comboBox_profils_image->currentText());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_errors().size() == 2; }, ostrel::test::scaled(30000)));
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 3; }, ostrel::test::scaled(30000)));
        const QStringList copies = work_files(m_work, "*.jpeg");
        QCOMPARE(copies.size(), 1);

        DialogAnswerer answerer;
        answerer.custom([](QWidget *box) { QTest::keyClick(box, Qt::Key_Return); });
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().text, QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transmissions ?"));
        QCOMPARE(page->transmit_errors().size(), 2);
        QVERIFY(QFile::exists(base + ".kwvideo") && QFile::exists(copies.first()));

        answerer.pressButton("Oui");
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(2));
        QVERIFY(page->transmit_queue().isEmpty() && page->transmit_errors().isEmpty());
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
        QVERIFY(work_files(m_work, "*.kwseek").isEmpty());
        QVERIFY(work_files(m_work, "*.jpeg").isEmpty());
        QVERIFY(work_files(m_work, "*.part").isEmpty());
        QVERIFY(QFile::exists(own + ".kwvideo") && QFile::exists(own + ".kwseek") && QFile::exists(picture));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // Closing never waits on a worker: one stuck in its input (a pipe that
    // never delivers) is told to stop and goes once it has ended.
    void closing_never_waits_on_a_worker()
    {
        const QString input = m_own + "/stuck.mp4";
        QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
        auto page = new_page();
        QString path = input;
        page->transcode_file(path, "127.0.0.1", m_server.port(), kCode, QDateTime({2024, 3, 15}, {10, 0, 0}));
        const QPointer<KW_Transcode> worker = page->transcoder(input);
        QVERIFY(worker);
        QVERIFY(ostrel::test::waitUntil([&] { return worker->isRunning(); }, ostrel::test::scaled(10000)));
        QElapsedTimer closing;
        closing.start();
        page->close();
        QVERIFY2(closing.elapsed() < ostrel::test::scaled(5000), qPrintable(QString::number(closing.elapsed())));
        QVERIFY(worker && worker->isRunning());
        // The pipe gives its reader something at last: the worker ends and
        // is deleted by itself.
        const QByteArray fifo = QFile::encodeName(input);
        std::thread writer([fifo] {
            const int fd = ::open(fifo.constData(), O_WRONLY); // once the worker reads
            if (fd >= 0) {
                (void)!::write(fd, "not a video", 11);
                ::close(fd);
            }
        });
        const bool ended = ostrel::test::waitUntil([&] { return worker.isNull(); }, ostrel::test::scaled(30000));
        // A writer still waiting for its reader is let go.
        const int unblock = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (unblock >= 0)
            ::close(unblock);
        QVERIFY(ended);
    }

    // An upload never answered fails through the watchdog (shortened here), gets
    // "Recommencer", and goes out when retried; a broken video fails its
    // transcoding and lets the next file start.
    void failed_jobs_are_retried_from_their_row()
    {
        const QString picture = make_picture(m_own + "/photo.jpg", 32, 24, "JPEG");
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(1000), 1);
        page->transmit_jpeg_data(picture, picture, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_errors() == QStringList({picture}); }, ostrel::test::scaled(30000)));
        QCOMPARE(m_server.upload_count(), 1); // received whole, never answered: not posted again
        QProgressBar *bar = page->transmit_bar(picture);
        QCOMPARE(bar->styleSheet(), kFailedStyle);
        QPushButton *retry = retry_button(bar);
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Recommencer"));
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions"));
        QVERIFY(KW_Transcode_log::json_keys().contains(picture)); // kept for a retry

        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0); // the retry is not raced by the watchdog
        retry->click();
        QCOMPARE(bar->format(), QStringLiteral("Transfert en attente ...  [photo.jpg]"));
        QCOMPARE(bar->styleSheet(), kRetriedStyle);
        QVERIFY2(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty(); }, ostrel::test::scaled(20000)),
                 qPrintable(bar->format() + " " + QString::number(m_server.upload_count())));
        QCOMPARE(bar->value(), 100);
        QCOMPARE(m_server.upload_count(), 2);
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());

        const QString broken = m_own + "/broken.mp4";
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        const QString good = make_video(m_own + "/good.mp4", 20, QDateTime({2024, 3, 15}, {8, 0, 0}));
        QString a = broken, b = good;
        page->transcode_file(a, "127.0.0.1", m_server.port(), kCode, QDateTime());
        page->transcode_file(b, "127.0.0.1", m_server.port(), kCode, QDateTime());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors() == QStringList({broken}); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(60000)));
        QProgressBar *failed = page->transcode_bar(broken);
        QCOMPARE(failed->styleSheet(), kFailedStyle);
        QVERIFY2(failed->format().startsWith("[" + broken + "] Erreur - "), qPrintable(failed->format()));
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages"));
        QVERIFY(KW_Transcode_log::json_is_transcoding(broken));
        QVERIFY(ostrel::test::waitUntil([&] { return sent_times(m_server, false).size() == 1; }, ostrel::test::scaled(20000)));

        // Retried, it fails again: listed twice, and the row still offers it.
        retry_button(failed)->click();
        QCOMPARE(failed->format(), QStringLiteral("Transcodage en attente ...  [broken.mp4]"));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors().size() == 2; }, ostrel::test::scaled(20000)));
        QVERIFY(retry_button(failed));
        page->close();
    }

    // A clip that cannot be transcoded (under a second) fails once with its
    // reason; the pages opened after keep it failed, with its reason and
    // "Recommencer", instead of running it again to fail again; a retry
    // runs it, and the user's removal takes it from the journal.
    void a_failed_clip_stays_failed_over_page_opens()
    {
        ostrel::test::VideoRecipe recipe;
        recipe.width = 96;
        recipe.height = 64;
        recipe.frames = 15; // 0.6 s at 25 pictures a second
        recipe.container = QStringLiteral("mp4");
        const QString clip = m_own + "/brief.mp4";
        QVERIFY(QFile::copy(ostrel::test::MediaFixtures::instance().video(recipe), clip));
        const QString reason = QString::fromUtf8("Vidéo trop courte (moins d'une seconde).");
        const QString failed_text = "[" + clip + "] Erreur - " + reason;
        ostrel::test::LogCapture logs;
        const QString ran = "[ERROR] RODavidadiz :: run :: failed to get duration";
        {
            auto page = new_page();
            QString input = clip;
            page->transcode_file(input, "127.0.0.1", m_server.port(), kCode, QDateTime());
            QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors() == QStringList({clip}); },
                                            ostrel::test::scaled(20000)));
            QCOMPARE(page->transcode_bar(clip)->format(), failed_text);
            page->close();
        }
        for (int open = 0; open < 2; ++open) {
            auto page = new_page();
            QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors() == QStringList({clip}); },
                                            ostrel::test::scaled(20000)));
            QProgressBar *bar = page->transcode_bar(clip);
            QCOMPARE(bar->format(), failed_text);
            QCOMPARE(bar->styleSheet(), kFailedStyle);
            QVERIFY(retry_button(bar));
            QVERIFY(page->transcode_queue().isEmpty());
            ostrel::test::spin(ostrel::test::scaled(300));
            QCOMPARE(logs.count(ran), 1);
            if (open == 1) {
                // Tried again by the user: run once more, failed with its reason.
                retry_button(bar)->click();
                QVERIFY(ostrel::test::waitUntil([&] { return logs.count(ran) == 2 && page->transcode_queue().isEmpty(); },
                                                ostrel::test::scaled(20000)));
                QCOMPARE(bar->format(), failed_text);
                QCOMPARE(KW_Transcode_log::json_transcode_failure(clip), reason);
                // Removed by the user: the journal lets it go.
                DialogAnswerer answerer;
                answerer.pressButton("Oui");
                page->stop_transcode();
                QVERIFY(!KW_Transcode_log::json_keys().contains(clip));
            }
            page->close();
        }
        QCOMPARE(m_server.upload_count(), 0);
    }

    // The tab closed while a file is transcoded and its minutes wait: the
    // threads end, the journal stays, and the next page finishes the work
    // without sending an accepted minute twice.
    void a_page_closed_mid_work_is_resumed_by_the_next()
    {
        const QString video = make_video(m_own + "/clip.mp4", 200, QDateTime({2024, 3, 15}, {10, 0, 30}));
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"), HttpReply::stalled()});
        {
            CentralWidget_RODavidadiz host;
            auto *page = new KW_Transcode_presentation(&host);
            host.set_page(page);
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            type_destination(*page, m_server_text, kCode);
            page->insert_into_transmit_list(video);
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 2; }, ostrel::test::scaled(60000)));
            host.close_page();
            QVERIFY(page->transmit_queue().size() >= 1); // nothing forgotten by the close
            // Nothing new starts on a closed page, whatever arrives late.
            const QStringList queued = page->transmit_queue();
            page->transmit_jpeg_data(video, video, "127.0.0.1", m_server.port(), kCode, QString());
            QString again = video;
            page->transcode_file(again, "127.0.0.1", m_server.port(), kCode, QDateTime());
            page->transcode_data();
            QCOMPARE(page->transmit_queue(), queued);
        }
        QVERIFY(KW_Transcode_log::json_keys().contains(video));

        // Opened again at once: the journal is taken once the closed page's
        // workers are gone, and the work resumed then.
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QCOMPARE(page->transcode_queue().size() + page->transmit_queue().size() > 0, true);
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty());
        // 10:00 answered, 10:01 never answered, so sent again; then the rest.
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100", "20240315100100",
                                                           "20240315100200", "20240315100300"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
    }

    void the_program_killed_midway_resumes_from_the_journal()
    {
        const QString video = make_video(m_own + "/clip.mp4", 200, QDateTime({2024, 3, 15}, {10, 0, 30}));
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"), HttpReply::stalled()});
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        first.setProcessEnvironment(env);
        first.start(ostrel::test::binaryPath("bin/transmission_page_once"),
                    {ostrel::test::TestCertificates::instance().ca().certPath, video, m_server.port(), kCode});
        QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() == 2; }, ostrel::test::scaled(60000)),
                 first.readAllStandardError().right(3000).constData());
        {
            // A second program meanwhile: the journal is the first's, this
            // page resumes nothing and sends nothing.
            auto other = new_page();
            QVERIFY(other->journal_open_elsewhere());
            QVERIFY(other->transcode_queue().isEmpty() && other->transmit_queue().isEmpty());
            QVERIFY(!other->form().pushButton_videoTranscode->isEnabled());
        }
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(
            video, KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, video), "202403151000"));
        QVERIFY(QFile::exists(KW_Transcode_log::lock_path())); // left by the killed program

        auto page = new_page();
        QVERIFY(!page->journal_open_elsewhere()); // its process is gone: taken over
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100", "20240315100100",
                                                           "20240315100200", "20240315100300"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
    }

    // The program killed in the middle of a Send of 500 pictures: the
    // journal it leaves reads whole, and the next page sends what it lists,
    // and nothing the server had accepted, again.
    void a_program_killed_during_a_large_send_leaves_a_whole_journal_data()
    {
        QTest::addColumn<int>("accepted"); // answered before the kill; 0: killed as the rows are queued
        QTest::newRow("killed while the rows are queued") << 0;
        QTest::newRow("killed while the pictures go") << 3;
    }
    void a_program_killed_during_a_large_send_leaves_a_whole_journal()
    {
        QFETCH(int, accepted);
        constexpr int kPictures = 500;
        const int kAccepted = accepted;
        const QString first = make_picture(m_own + "/day/cam1_20240315_100000.jpg", 16, 12, "JPEG");
        QVERIFY(!first.isEmpty());
        QStringList pictures{first};
        for (int i = 1; i < kPictures; ++i) {
            const QTime time = QTime(10, 0).addSecs(i);
            pictures << m_own + "/day/cam1_20240315_" + time.toString("HHmmss") + ".jpg";
            QVERIFY(QFile::copy(first, pictures.last()));
        }
        QList<HttpReply> replies = slow_acceptances(kAccepted, 0);
        replies << HttpReply::stalled();
        m_server.script_uploads(replies);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        QStringList args{ostrel::test::TestCertificates::instance().ca().certPath, first, m_server.port(), kCode};
        args << pictures.mid(1);
        program.start(ostrel::test::binaryPath("bin/transmission_page_once"), args);
        if (kAccepted == 0) {
            // As soon as the first rows are on disk, while the others are
            // still being queued.
            QVERIFY2(ostrel::test::waitUntil([&] { return !KW_Transcode_log::json_keys().isEmpty(); },
                                             ostrel::test::scaled(60000)),
                     program.readAllStandardError().right(3000).constData());
        } else {
            QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() == kAccepted + 1; },
                                             ostrel::test::scaled(60000)),
                     program.readAllStandardError().right(3000).constData());
        }
        // Killed once the accepted ones are off the record on disk (read by
        // this process as any other program would).
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                const QStringList keys = KW_Transcode_log::json_keys();
                for (int i = 0; i < kAccepted; ++i)
                    if (keys.contains(pictures.at(i)))
                        return false;
                return !keys.isEmpty();
            },
            ostrel::test::scaled(20000)));
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        m_server.script_uploads({}); // the server answers every upload from now on
        const QStringList before_kill = sent_times(m_server, true);

        // Whole: a JSON object naming every picture still to send.
        QFile file(KW_Transcode_log::journal_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument journal = QJsonDocument::fromJson(file.readAll(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(journal.isObject());
        const QStringList listed = journal.object().keys();
        qInfo("pictures on record at the kill: %lld of %d", qint64(listed.size()), kPictures);
        for (const QString &picture : listed)
            QVERIFY2(pictures.contains(picture), qPrintable(picture));
        // The accepted ones are off the record; the one in flight is not.
        for (int i = 0; i < kAccepted; ++i)
            QVERIFY(!listed.contains(pictures.at(i)));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000)));
        QVERIFY(page->transmit_failed_now().isEmpty());
        QCOMPARE(page->transmit_queue().size(), 0);
        const QStringList all = sent_times(m_server, true);
        QCOMPARE(all.size(), before_kill.size() + listed.size());
        // Each picture at most once, but the one the server never answered.
        QSet<QString> seen;
        int twice = 0;
        for (const QString &time : all)
            if (seen.contains(time))
                ++twice;
            else
                seen.insert(time);
        QVERIFY2(twice <= 1, qPrintable(QString::number(twice)));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A day folder sends the row's camera within its period; any other
    // folder everything in it, each file by its kind.
    void folders_send_the_camera_of_the_period_or_everything()
    {
        const QString hour = m_own + "/rec/2024-03-15/100000/";
        QVERIFY(QDir().mkpath(hour));
        const QStringList names = {"3_20240315_100000", "3_20240315_104500", "3_20240315_113000", "4_20240315_104000"};
        for (const QString &name : names)
            write_pair(hour + name, minute_times("20240315" + name.right(6).left(4), 1));
        write_pair(hour + "3_20240315_105000", minute_times("202403151050", 1));
        QFile::remove(hour + "3_20240315_105000.kwseek"); // without its index: never sent
        const QString alarm = make_picture(hour + "3_alarm_20240315_104600.jpg", 16, 16, "JPEG");
        const QString misc = m_own + "/misc/";
        QVERIFY(QDir().mkpath(misc));
        write_pair(misc + "1_20240101_000000", minute_times("202401010000", 1));
        const QString upper = make_picture(misc + "PHOTO.JPG", 16, 16, "JPEG");
        const QString clip = make_video(misc + "clip.mp4", 5, QDateTime({2024, 1, 1}, {7, 0, 0}));

        auto page = new_page();
        page->transcode_dir(m_own + "/rec/2024-03-15", "127.0.0.1", "1", kCode, "3", "20240315103000",
                            "20240315113000");
        QStringList sent = KW_Transcode_log::json_keys();
        QCOMPARE(sent, QStringList({hour + "3_20240315_100000", hour + "3_20240315_104500", alarm}));
        page->transcode_dir(m_own + "/misc", "127.0.0.1", "1", kCode, QString(), QString(), QString());
        QCOMPARE(page->transcode_queue(), QStringList({clip}));
        // The file's time, kept as an instant.
        const QString start = KW_Transcode_log::json_transmission_params(clip).value("datetime");
        QCOMPARE(KW_Transcode_log::read_start(start), QDateTime({2024, 1, 1}, {7, 0, 0}));
        QVERIFY2(start.endsWith('Z') || start.contains('+') || start.lastIndexOf('-') > 10, qPrintable(start));
        sent = KW_Transcode_log::json_keys();
        QVERIFY(sent.contains(misc + "1_20240101_000000") && sent.contains(upper));
        QVERIFY(!KW_Transcode_log::json_is_transcoding(misc + "1_20240101_000000"));
        page->close();
    }

    // One source sent to two servers while the first is slow to answer:
    // each gets every minute once, whatever the other accepted meanwhile.
    void one_source_reaches_each_of_two_servers()
    {
        RecordImportServer second;
        QVERIFY(second.start());
        const QString video = make_video(m_own + "/clip.mp4", 150, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        m_server.script_uploads(slow_acceptances(3, 1500));
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(20000), 0);
        QString first = video;
        page->transcode_file(first, "127.0.0.1", m_server.port(), kCode, QDateTime());
        // The first server's minutes made and queued, the first one out and
        // not yet answered.
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->transcode_queue().isEmpty() && m_server.upload_count() >= 1; }, ostrel::test::scaled(60000)));
        QVERIFY(page->transmit_queue().size() >= 2);
        QString again = video;
        page->transcode_file(again, "127.0.0.1", second.port(), kCode, QDateTime());
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        const QStringList minutes{"20240315100000", "20240315100100", "20240315100200"};
        QCOMPARE(sent_times(m_server, false), minutes);
        QCOMPARE(sent_times(second, false), minutes);
        for (const HttpRequest &r : second.uploads())
            QVERIFY(!RecordImportServer::field(r, "sha").isEmpty());
        // Every row says its minute went to its server.
        const QList<QProgressBar *> rows = page->form().ui_scrollAreaWidgetContents_transmit->findChildren<QProgressBar *>();
        QCOMPARE(rows.size(), 6);
        for (const QProgressBar *bar : rows)
            QVERIFY2(!bar->format().contains("déjà reçu") && !bar->format().contains(" - 0.00 octets en "),
                     qPrintable(bar->format()));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // The same file asked for a second server while its run for the first
    // is under way or still queued: a job of its own, every minute to each
    // server, and the journal keeps the source until both are done. So does
    // an own recording sent to two servers while the first upload waits.
    void a_second_server_asked_while_the_first_is_at_work_gets_every_minute_data()
    {
        QTest::addColumn<bool>("behind_another");
        QTest::newRow("first server's run under way") << false;
        QTest::newRow("first server's run queued") << true;
    }

    void a_second_server_asked_while_the_first_is_at_work_gets_every_minute()
    {
        QFETCH(bool, behind_another);
        RecordImportServer second;
        QVERIFY(second.start());
        const QString video = make_video(m_own + "/clip.mp4", 150, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 3));
        m_server.script_uploads(slow_acceptances(2, 800));
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(20000), 0);
        if (behind_another) {
            QString before = make_video(m_own + "/before.mp4", 60, QDateTime({2024, 3, 15}, {8, 0, 0}));
            page->transcode_file(before, "127.0.0.1", m_server.port(), kCode, QDateTime());
        }
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QString first = video, again = video;
        page->transcode_file(first, "127.0.0.1", m_server.port(), kCode, QDateTime());
        page->transcode_file(again, "127.0.0.1", second.port(), kCode, QDateTime());
        page->transmit_data(own, own, "127.0.0.1", second.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(own, 0); // as the send does for an own recording
        QCOMPARE(page->transcode_queue().count(video), 2);
        QCOMPARE(page->transmit_queue().count(own + ".kwvideo"), 2);
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages en cours (%1)").arg(behind_another ? 3 : 2));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        const QStringList minutes{"20240315100000", "20240315100100", "20240315100200"};
        const QStringList own_minutes{"20240315110000"};
        QCOMPARE(sent_times(second, false), own_minutes + minutes);
        const QStringList at_first = sent_times(m_server, false);
        for (const QString &minute : minutes + own_minutes)
            QCOMPARE(at_first.count(minute), 1);
        QVERIFY2(KW_Transcode_log::json_keys().isEmpty(), qPrintable(KW_Transcode_log::json_keys().join(' ')));
        QVERIFY(QFile::exists(own + ".kwvideo")); // the user's own never deleted
        page->close();
    }

    // A profile that never transcoded has no work folder: the first send of
    // an own recording makes it (its owner's only) with the journal, so a
    // restart resumes after the accepted minutes. A journal that cannot be
    // written is said on the row, and the minutes still go.
    void the_journal_is_kept_from_the_first_send_data()
    {
        QTest::addColumn<bool>("folder_blocked");
        QTest::newRow("new profile") << false;
        QTest::newRow("work folder cannot be made") << true;
    }

    void the_journal_is_kept_from_the_first_send()
    {
        QFETCH(bool, folder_blocked);
        QVERIFY(QDir(m_work).removeRecursively());
        if (folder_blocked) {
            QFile blocker(m_home->dataFolder() + "/KWTRANSMISSION_FILES");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2) + minute_times("202403151101", 2)
                            + minute_times("202403151102", 2));
        if (!folder_blocked)
            m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"),
                                     HttpReply::json(R"({"KWRETURN_CODE":"OK"})"),
                                     HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})")});
        {
            auto page = new_page();
            type_destination(*page, m_server_text, kCode);
            page->insert_into_transmit_list(own + ".kwvideo");
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty() && page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(30000)));
            QProgressBar *bar = page->transmit_bar(own + ".kwvideo");
            QVERIFY(bar && bar->parentWidget());
            const QLabel *note = bar->parentWidget()->findChild<QLabel *>("not_on_record");
            QCOMPARE(note != nullptr, folder_blocked);
            if (folder_blocked) {
                QCOMPARE(note->text(), QStringLiteral("Journal non enregistré : pas de reprise après redémarrage"));
                QCOMPARE(sent_times(m_server, false),
                         QStringList({"20240315110000", "20240315110100", "20240315110200"}));
                page->close();
                return;
            }
            QCOMPARE(page->transmit_errors().size(), 1);
            page->close();
        }
        QCOMPARE(QFile::permissions(m_work) & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QVERIFY(KW_Transcode_log::json_keys().contains(own));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        // The two accepted minutes are not sent again.
        QCOMPARE(sent_times(m_server, false),
                 QStringList({"20240315110000", "20240315110100", "20240315110200", "20240315110200"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // Two pages on one journal (a second window of the tab): the second
    // resumes nothing, sends nothing and says why; once the first and its
    // workers are gone, a new page owns the journal and finishes the work.
    void one_page_at_a_time_owns_the_journal()
    {
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        QVERIFY(KW_Transcode_log::json_add_video_file(own, own + ".kwvideo", "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        const QString picture = make_picture(m_own + "/photo.png", 32, 24, "PNG");
        m_server.script_uploads({HttpReply::stalled()});

        auto first = new_page();
        first->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QCOMPARE(first->transmit_queue(), QStringList({own + ".kwvideo"}));
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));
        auto second = new_page();
        QVERIFY(second->journal_open_elsewhere());
        QVERIFY(second->transcode_queue().isEmpty() && second->transmit_queue().isEmpty());
        QVERIFY(!second->form().pushButton_videoTranscode->isEnabled());
        QCOMPARE(second->form().pushButton_videoTranscode->text(),
                 QStringLiteral("Transmission ouverte dans une autre fenêtre"));
        type_destination(*second, m_server_text, kCode);
        second->insert_into_transmit_list(picture);
        second->transcode_test_connection();
        second->transcode_data();
        second->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(second->transmit_queue().isEmpty());
        QTest::qWait(300);
        QCOMPARE(m_server.upload_count(), 1);
        QVERIFY(!first->journal_open_elsewhere());
        second.reset(); // a refused page's end leaves the owner's lock alone
        {
            auto third = new_page();
            QVERIFY(third->journal_open_elsewhere());
        }

        // Opened while the first still works, it takes over once the first
        // and its workers are gone, and finishes what was left.
        auto next = new_page();
        QVERIFY(next->journal_open_elsewhere());
        first->close();
        first.reset();
        QVERIFY(ostrel::test::waitUntil([&] { return !next->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QVERIFY(next->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*next); }, ostrel::test::scaled(30000)));
        QVERIFY(next->transmit_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000", "20240315110000"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        next->close();
    }

    // A hundred minutes sent in one session: once their rows are finished,
    // the page keeps what the rows show, not each minute's index (600 frames
    // a minute): its resident memory stays flat.
    void memory_stays_flat_once_the_rows_finish()
    {
        const int minutes = 100;
        QStringList bases;
        for (int m = 0; m < minutes; ++m) {
            const QDateTime minute = QDateTime({2024, 3, 15}, {8, 0}).addSecs(60 * m);
            const QString base = m_own + "/2_" + minute.toString("yyyyMMdd_HHmm") + "00";
            QStringList times;
            for (int i = 0; i < 600; ++i)
                times << minute.toString("yyyyMMddHHmm")
                        + QStringLiteral("%1%2").arg(i / 10, 2, 10, QLatin1Char('0')).arg(i % 10 * 100, 3, 10, QLatin1Char('0'));
            write_pair(base, times, 16);
            bases << base;
        }
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(20000), 0);
        const auto send = [&](int from, int to) {
            for (int m = from; m < to; ++m) {
                page->transmit_data(bases[m], bases[m], "127.0.0.1", m_server.port(), kCode, QString());
                KW_Transcode_log::json_set_video_transcoding(bases[m], 0); // as the send does for an own recording
            }
            return ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000));
        };
        // The first minutes pay the session's one-off costs (connections,
        // threads, the allocator's first pools).
        QVERIFY(send(0, 10));
        QTest::qWait(200);
        {
            QMutexLocker locker(&m_server.script->lock);
            m_server.script->received.clear();
        }
        const qint64 before = settled_resident_bytes();
        QVERIFY(send(10, minutes));
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(m_server.upload_count(), minutes - 10);
        QTest::qWait(200); // what the finished uploads let go with deleteLater
        {
            // The test's own server keeps every body it received: not the
            // page's.
            QMutexLocker locker(&m_server.script->lock);
            m_server.script->received.clear();
        }
        const qint64 grown = settled_resident_bytes() - before;
        qInfo("resident memory after 90 more minutes sent: %+lld KB", grown / 1024);
        // Each finished minute's index held on was about 0.25 MB here (+36 MB
        // in all); what stays is the rows and the session's caches (+13 MB).
        QVERIFY2(grown < 24 * 1024 * 1024, qPrintable(QString("grew %1 MB").arg(grown >> 20)));
        page->close();
    }

    // Stopped while a source's minutes for a second server were being made,
    // with a minute for the first server still waiting: the next page makes
    // the second server's minutes again and still sends the first its own.
    void a_restart_keeps_the_minutes_waiting_for_another_server()
    {
        RecordImportServer second;
        QVERIFY(second.start());
        const QString video = make_video(m_own + "/clip.mp4", 70, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, video);
        QVERIFY(QDir().mkpath(folder));
        const QString pair = folder + "/1_20240315_100100";
        write_pair(pair, minute_times("202403151001", 2));
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_add_video_file(video, pair + ".kwvideo", "127.0.0.1", m_server.port(), kCode, QString());
        // Its first minute already on the first server.
        KW_Transcode_log::json_add_accepted_minute(video, QFileInfo(folder).fileName(), "202403151000");
        KW_Transcode_log::json_set_video_transcoding(video, 0);
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", second.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(video, 1);

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100100"}));
        QCOMPARE(sent_times(second, false), QStringList({"20240315100000", "20240315100100"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A source that was on its way to two servers at once when the program
    // stopped: the next page serves both, not only the latest one asked.
    void a_restart_serves_every_server_a_source_was_going_to_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("video being made for both") << true;
        QTest::newRow("own recording waiting for both") << false;
    }

    void a_restart_serves_every_server_a_source_was_going_to()
    {
        QFETCH(bool, video);
        RecordImportServer second;
        QVERIFY(second.start());
        QStringList minutes;
        QString source;
        if (video) {
            source = make_video(m_own + "/clip.mp4", 70, QDateTime({2024, 3, 15}, {10, 0, 30}));
            QVERIFY(!source.isEmpty());
            minutes = QStringList{"20240315100000", "20240315100100"};
        } else {
            source = m_own + "/2_20240315_110000";
            write_pair(source, minute_times("202403151100", 2));
            minutes = QStringList{"20240315110000"};
        }
        // As the page records both sends.
        for (const QString &port : {m_server.port(), second.port()}) {
            QVERIFY(KW_Transcode_log::json_add_video_file(source, video ? QString() : source + ".kwvideo",
                                                          "127.0.0.1", port, kCode, QString()));
            QVERIFY(KW_Transcode_log::json_set_video_transcoding(source, video ? 1 : 0));
        }

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), minutes);
        QCOMPARE(sent_times(second, false), minutes);
        QVERIFY2(KW_Transcode_log::json_keys().isEmpty(), qPrintable(KW_Transcode_log::json_keys().join(' ')));
        if (!video)
            QVERIFY(QFile::exists(source + ".kwvideo"));
        page->close();
    }

    // A server done with a source leaves its record: a restart while the
    // other server's upload still waits sends the other one only.
    void a_restart_leaves_a_server_already_served()
    {
        RecordImportServer second;
        QVERIFY(second.start());
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        second.script_uploads({HttpReply::stalled()});
        {
            auto page = new_page();
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
            page->transmit_data(own, own, "127.0.0.1", second.port(), kCode, QString());
            KW_Transcode_log::json_set_video_transcoding(own, 0); // as the send does for an own recording
            QVERIFY(ostrel::test::waitUntil([&] { return second.upload_count() == 1; }, ostrel::test::scaled(30000)));
            QCOMPARE(m_server.upload_count(), 1);
            const QMap<QString, QHash<QString, QString>> left = KW_Transcode_log::json_destinations(own);
            QCOMPARE(left.size(), 1);
            QCOMPARE(left.first().value("port"), second.port());
            page->close();
        }
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(m_server.upload_count(), 1);
        QCOMPARE(sent_times(second, false), QStringList({"20240315110000", "20240315110000"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A start the journal holds but that cannot be read back is an error
    // on the row, never replaced by the file's own time.
    void an_unreadable_start_on_record_is_not_replaced_by_the_file_time()
    {
        const QString video = make_video(m_own + "/clip.mp4", 5, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode,
                                              "15/03/2024 10:00");
        KW_Transcode_log::json_set_video_transcoding(video, 1);
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors().size() == 1; }, ostrel::test::scaled(60000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(10000)));
        QTest::qWait(300);
        QCOMPARE(m_server.upload_count(), 0);
        page->close();
    }

    // A start given in the second pass through the hour the clock shows
    // twice keeps that pass from the row's editor to the server.
    void a_start_in_the_repeated_hour_keeps_its_pass_data()
    {
        QTest::addColumn<QDateTime>("start_utc");
        QTest::addColumn<QStringList>("minutes");
        QTest::newRow("second pass")
            << QDateTime({2024, 10, 27}, {1, 58, 30}, Qt::UTC)
            << QStringList{"20241027025800", "20241027025900", "20241027030000"};
        QTest::newRow("first pass, across the change")
            << QDateTime({2024, 10, 27}, {0, 58, 30}, Qt::UTC)
            << QStringList{"20241027025800", "20241027025900", "20241027020000"};
    }

    void a_start_in_the_repeated_hour_keeps_its_pass()
    {
        QFETCH(QDateTime, start_utc);
        QFETCH(QStringList, minutes);
        LocalZone paris("Europe/Paris");
        const QString video = make_video(m_own + "/autumn.mp4", 100, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        auto page = new_page();
        page->show();
        drop_files(*page, {video});
        QCOMPARE(page->get_send_widgets().size(), 1);
        QDateTimeEdit *editor = page->get_send_widgets().first()->get_datetime_edit();
        QVERIFY(editor);
        editor->setDateTime(start_utc.toLocalTime());
        QCOMPARE(editor->dateTime().toMSecsSinceEpoch(), start_utc.toMSecsSinceEpoch());
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), minutes);
        page->close();
    }

    // Pause holds the job after the minute in flight; resuming sends the
    // rest, each minute once.
    void a_paused_upload_resumes_after_its_last_answered_minute()
    {
        const QString folder = m_own + "/rec/";
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "2_20240315_100000";
        write_pair(base, minute_times("202403151000", 2) + minute_times("202403151001", 2) + minute_times("202403151002", 2));
        // The first minute's answer comes when the test gives it.
        auto answer = std::make_shared<ostrel::test::TestHttpStream>();
        m_server.script_uploads({HttpReply::streamed(answer, "application/json")});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->pause_transmit(); // nothing runs: the toggle only
        QVERIFY(page->transmit_paused());
        QCOMPARE(page->form().button_pause_transmit->text(), QStringLiteral("Mettre en pause"));
        page->pause_transmit();
        QVERIFY(!page->transmit_paused());

        // As the send queues an own recording: its entry is no transcoding.
        page->transmit_data(base, base, "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(base, 0);
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));
        page->pause_transmit();
        QCOMPARE(page->form().button_pause_transmit->text(), QStringLiteral("Reprendre"));
        answer->push(R"({"KWRETURN_CODE":"OK"})");
        answer->close();
        KW_Transmitter *job = page->transmitter(base + ".kwvideo");
        QVERIFY(ostrel::test::waitUntil([&] { return job->isFinished(); }, ostrel::test::scaled(20000)));
        QCOMPARE(page->transmit_bar(base + ".kwvideo")->format(), QStringLiteral("2_20240315_100000.kwvideo - Transfert en pause..."));
        QCOMPARE(m_server.upload_count(), 1);
        QCOMPARE(page->transmit_queue(), QStringList({base + ".kwvideo"}));
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions en cours (1)"));

        page->pause_transmit();
        QCOMPARE(page->form().button_pause_transmit->text(), QStringLiteral("Mettre en pause"));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty(); }, ostrel::test::scaled(20000)));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100", "20240315100200"}));
        QVERIFY(QFile::exists(base + ".kwvideo")); // the user's own recording stays
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
    }

    // Two transcodings left unfinished: both queued in the journal's order,
    // the first one running.
    void unfinished_transcodings_are_queued_again_in_journal_order()
    {
        const QString first = make_video(m_own + "/a.mp4", 5, QDateTime({2024, 1, 1}, {7, 0, 0}));
        const QString second = make_video(m_own + "/b.mp4", 5, QDateTime({2024, 1, 1}, {8, 0, 0}));
        m_server.script_uploads({HttpReply::stalled(), HttpReply::stalled()});
        const QString work = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, first);
        QVERIFY(QDir().mkpath(work));
        write_pair(work + "/1_20240101_070000", minute_times("202401010700", 1));
        for (const QString &source : {second, first}) {
            KW_Transcode_log::json_add_video_file(source, QString(), "127.0.0.1", m_server.port(), kCode, QString());
            KW_Transcode_log::json_set_video_transcoding(source, 1);
        }
        KW_Transcode_log::json_add_video_file(first, work + "/1_20240101_070000.kwvideo", "", "", "", "");
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QCOMPARE(page->transcode_queue(), QStringList({first, second}));
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages en cours (2)"));
        QVERIFY(page->transcode_bar(second)->format().startsWith(" Encodage en attente ...  ["));
        // Its minute not yet sent was dropped, to be made again.
        QVERIFY(KW_Transcode_log::json_waiting_list(first).isEmpty());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(60000)));
        QCOMPARE(page->transmit_queue().size(), 2);
        page->close();
    }

    // The journal is only read: a waiting file it names outside the work
    // folder is never deleted, and a picture source resumes as a picture.
    // A page refused the journal only shows: the cancels, the send and the
    // drop zone are off, and a cancel reaching it all the same deletes none
    // of the owner's jobs, pairs, working files or journal records.
    void a_refused_page_leaves_the_owners_work_alone()
    {
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, "/src.mp4");
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3));
        const QStringList working{folder + "/.1_20240315_100700.kwvideo.part", folder + "/.1_20240315_100700.kwseek.part"};
        for (const QString &left : working) {
            QFile file(left);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})"), HttpReply::stalled()});
        auto owner = new_page();
        owner->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        owner->transmit_data("/src.mp4", base, "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding("/src.mp4", 0);
        QVERIFY(ostrel::test::waitUntil([&] { return owner->transmit_errors().size() == 1; }, ostrel::test::scaled(30000)));
        const QByteArray journal_before = [] {
            QFile file(KW_Transcode_log::journal_path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!journal_before.isEmpty());

        auto refused = new_page();
        QVERIFY(refused->journal_open_elsewhere());
        QVERIFY(!refused->form().button_stop_transmit->isEnabled());
        QVERIFY(!refused->form().button_stop_transcode->isEnabled());
        QVERIFY(!refused->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(!refused->get_drop_zone()->isEnabled());
        QVERIFY(!refused->get_drop_zone()->acceptDrops());

        // Whatever reaches it (a click, a queued signal): no question, no change.
        DialogAnswerer answerer;
        answerer.pressButton("Oui");
        refused->stop_transmit();
        refused->stop_transcode();
        QTest::qWait(200);
        QCOMPARE(answerer.seen().size(), 0);
        drop_files(*refused, {make_picture(m_own + "/photo.png", 32, 24, "PNG")});
        QVERIFY(refused->get_send_widgets().isEmpty());

        QVERIFY(QFile::exists(base + ".kwvideo") && QFile::exists(base + ".kwseek"));
        for (const QString &left : working)
            QVERIFY2(QFile::exists(left), qPrintable(left));
        QFile journal(KW_Transcode_log::journal_path());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), journal_before);
        QCOMPARE(owner->transmit_errors(), QStringList({base + ".kwvideo"}));
        QVERIFY(retry_button(owner->transmit_bar(base + ".kwvideo")));
        refused->close();
        owner->close();
    }

    // A journal cut short (a crash of an older version, a full disk) is
    // kept aside under a dated name, logged and told; the page starts a
    // new one and sends as ever.
    void a_damaged_journal_is_kept_aside_and_told()
    {
        const QByteArray cut = "{\"/src.mp4\": {\"is_transcoding\": 1, \"transmission_waiting_list\": [\"/a";
        {
            QFile file(KW_Transcode_log::journal_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(cut);
        }
        ostrel::test::LogCapture logs;
        auto page = new_page();
        QVERIFY(!page->journal_open_elsewhere());
        const QFileInfoList aside = QDir(m_work).entryInfoList({".transmission_log.json.damaged-*"},
                                                               QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("\\.damaged-\\d{8}-\\d{6}$").match(aside.first().fileName()).hasMatch());
        QFile kept(aside.first().absoluteFilePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), cut);
        QCOMPARE(logs.count("[ERROR] RODavidadiz Log :: damaged journal :: set aside as " + aside.first().absoluteFilePath()), 1);
        auto *told = page->findChild<QMessageBox *>("journal_set_aside");
        QVERIFY(told);
        QVERIFY(told->text().contains(aside.first().absoluteFilePath()));
        QVERIFY(!QFile::exists(KW_Transcode_log::journal_path()));

        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(own, 0);
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // No lock can be made at the start: a full disk, or a read-only work
    // folder (a home on a disk the kernel remounted read-only). Neither page
    // resumes the journal (both would send its minutes), each says why;
    // once the disk takes writes again one takes it and sends once.
    void a_lock_that_cannot_be_made_leaves_the_page_read_only_data()
    {
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("logged");
        QTest::newRow("full disk") << false << "Lecture seule : verrou du journal impossible à créer (disque plein ?)"
                                   << "(disk full or write error)";
        QTest::newRow("read-only folder") << true << "Lecture seule : dossier de transmission non modifiable"
                                          << "(folder read-only)";
    }
    void a_lock_that_cannot_be_made_leaves_the_page_read_only()
    {
        QFETCH(bool, read_only);
        QFETCH(QString, told);
        QFETCH(QString, logged);
        std::optional<ostrel::test::SmallDisk> disk;
        if (read_only) {
            disk.emplace(16 * 1024 * 1024, m_work);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->why()));
        }
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        QVERIFY(KW_Transcode_log::json_add_video_file(own, own + ".kwvideo", "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        QVERIFY(KW_Transcode_log::flush(10000)); // on disk before the disk fails
        ostrel::test::LogCapture logs;
        std::unique_ptr<KW_Transcode_presentation> first;
        std::unique_ptr<KW_Transcode_presentation> second;
        {
            std::optional<ostrel::test::FileSizeLimit> full;
            if (read_only) {
                QVERIFY(disk->set_read_only(true));
            } else {
                full.emplace(1);
                QVERIFY(full->isSet());
            }
            first = new_page();
            second = new_page();
            for (KW_Transcode_presentation *page : {first.get(), second.get()}) {
                QVERIFY(page->journal_open_elsewhere());
                QVERIFY(page->transmit_queue().isEmpty() && page->transcode_queue().isEmpty());
                QVERIFY(!page->form().pushButton_videoTranscode->isEnabled());
                QCOMPARE(page->form().pushButton_videoTranscode->text(), told);
                QVERIFY(!page->form().button_stop_transmit->isEnabled());
            }
            QCOMPARE(m_server.upload_count(), 0);
            if (read_only)
                QVERIFY(disk->set_read_only(false));
        }
        QCOMPARE(logs.count("[ERROR] RODavidadiz display :: journal lock cannot be made " + logged), 2);
        QVERIFY(ostrel::test::waitUntil([&] { return !first->journal_open_elsewhere() || !second->journal_open_elsewhere(); },
                                        20000));
        KW_Transcode_presentation *owner = first->journal_open_elsewhere() ? second.get() : first.get();
        KW_Transcode_presentation *other = owner == first.get() ? second.get() : first.get();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*owner); }, 30000));
        // The other one, asking again, finds it held and says so.
        QVERIFY(other->journal_open_elsewhere());
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                return other->form().pushButton_videoTranscode->text()
                    == QStringLiteral("Transmission ouverte dans une autre fenêtre");
            },
            10000));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000"}));
        second->close();
        first->close();
        // The lock goes with its last holder, before its disk does.
        second.reset();
        first.reset();
        QVERIFY(ostrel::test::waitUntil([] { return !QFile::exists(KW_Transcode_log::lock_path()); },
                                        ostrel::test::scaled(20000)));
    }

    // A journal that is there but cannot be read is not taken for an empty
    // one and replaced: it is kept aside and told, as a damaged one.
    void an_unreadable_journal_is_kept_aside_and_told_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no right to read it") << "mode";
        QTest::newRow("a folder in its place") << "folder";
    }

    void an_unreadable_journal_is_kept_aside_and_told()
    {
        QFETCH(QString, kind);
        const QString path = KW_Transcode_log::journal_path();
        std::optional<ostrel::test::OrdinaryFileRights> rights;
        if (kind == "mode") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
            if (::geteuid() == 0) {
                // Root reads a file whatever its rights: the page opens with
                // the rights of an ordinary user whose work folder this is.
                for (const QString &own : {m_work, path})
                    QVERIFY(::chown(QFile::encodeName(own).constData(), ostrel::test::kOrdinaryUid,
                                    ostrel::test::kOrdinaryGid)
                            == 0);
                rights.emplace(m_work);
                QVERIFY2(rights->ok(), qPrintable(rights->why()));
            }
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        ostrel::test::LogCapture logs;
        auto page = new_page();
        QVERIFY(!page->journal_open_elsewhere());
        const QFileInfoList aside = QDir(m_work).entryInfoList({".transmission_log.json.damaged-*"},
                                                               QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(logs.count("[ERROR] RODavidadiz Log :: unreadable journal :: set aside as " + aside.first().absoluteFilePath()), 1);
        auto *told = page->findChild<QMessageBox *>("journal_set_aside");
        QVERIFY(told);
        QVERIFY(told->text().contains(aside.first().absoluteFilePath()));
        QVERIFY(!QFileInfo::exists(path));
        if (rights) {
            // The user's page goes with the user's rights (its file model's
            // thread took them); a page of root's goes on from here.
            page->close();
            page.reset();
            rights.reset();
            page = new_page();
        }
        // The page keeps a journal again.
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, 30000));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000"}));
        page->close();
    }

    // A lock whose holder cannot be read (left empty by a crash at the worst
    // moment, or damaged) is taken over once it is older than a short
    // delay: before, it is taken for a lock being written.
    void an_unreadable_lock_is_taken_over_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("age_s");
        QTest::newRow("empty, old") << QByteArray() << 3600;
        QTest::newRow("damaged, old") << QByteArray("\x01\x02garbage") << 60;
        QTest::newRow("empty, just made") << QByteArray() << 0;
    }
    void an_unreadable_lock_is_taken_over()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, age_s);
        const QString lock = KW_Transcode_log::lock_path();
        {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const struct timeval times[2] = {{time(nullptr) - age_s, 0}, {time(nullptr) - age_s, 0}};
        QVERIFY(::utimes(QFile::encodeName(lock).constData(), times) == 0);
        ostrel::test::LogCapture logs;
        auto page = new_page();
        if (age_s == 0) {
            QVERIFY(page->journal_open_elsewhere());
            QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        } else {
            QVERIFY(!page->journal_open_elsewhere());
        }
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(page->form().button_stop_transmit->isEnabled());
        QCOMPARE(logs.count("[WARN] RODavidadiz display :: journal lock unreadable"), 1);
        // Now a lock of this process: a second page is refused.
        auto second = new_page();
        QVERIFY(second->journal_open_elsewhere());
        second->close();
        page->close();
    }

    // At a restart, a transcoding whose source is gone (a card taken out):
    // the minutes already made are sent, not deleted, and the user is told
    // what could not be made.
    void a_restart_with_the_source_gone_sends_the_minutes_made()
    {
        const QString video = m_own + "/card/clip.mp4"; // never there
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, video);
        QVERIFY(QDir().mkpath(folder));
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode, QString());
        for (const QString &minute : {QStringLiteral("202403151000"), QStringLiteral("202403151001")}) {
            const QString pair = folder + "/1_20240315_" + minute.mid(8) + "00";
            write_pair(pair, minute_times(minute, 2));
            QVERIFY(KW_Transcode_log::json_add_video_file(video, pair + ".kwvideo", "127.0.0.1", m_server.port(),
                                                          kCode, QString()));
        }
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(video, 1));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QVERIFY(page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false),
                 QStringList({"20240315100000", "20240315100100"}));
        auto *told = page->findChild<QMessageBox *>("source_missing");
        QVERIFY(told);
        QVERIFY(told->text().contains(video));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // The same with no minute made yet: nothing to send, the user told so,
    // and the entry leaves the journal rather than staying there for good.
    void a_restart_with_the_source_gone_and_no_minute_made_forgets_it()
    {
        const QString video = m_own + "/card/none.mp4"; // never there
        QVERIFY(KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(video, 1));
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({video}));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QVERIFY(sent_times(m_server, false).isEmpty());
        auto *told = page->findChild<QMessageBox *>("source_missing");
        QVERIFY(told);
        QVERIFY(told->text().contains(video));
        QVERIFY2(told->text().contains("Aucune minute n'avait été transcodée"), qPrintable(told->text()));
        QVERIFY(!told->text().contains("sont transmises"));
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList());
        page->close();
    }

    // A card with a day of clips taken out: one box that fits a screen,
    // the first sources and how many more the log names.
    void many_sources_gone_are_told_in_a_bounded_box()
    {
        QStringList videos;
        for (int i = 0; i < 40; ++i) {
            const QString video = m_own + QString("/card/clip%1.mp4").arg(i, 2, 10, QChar('0'));
            videos << video;
            QVERIFY(KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode,
                                                          QString()));
            QVERIFY(KW_Transcode_log::json_set_video_transcoding(video, 1));
        }
        ostrel::test::LogCapture logs;
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, 30000));
        auto *told = page->findChild<QMessageBox *>("source_missing");
        QVERIFY(told);
        int named = 0;
        for (const QString &video : std::as_const(videos)) {
            named += told->text().contains(video) ? 1 : 0;
            // Each one is in the log.
            QVERIFY(logs.contains(video));
        }
        QVERIFY2(named >= 1 && named <= 10, qPrintable(told->text()));
        QVERIFY2(told->text().contains(QString("et %1 autre(s)").arg(40 - named)), qPrintable(told->text()));
        QVERIFY(told->text().size() < 2000);
        page->close();
    }

    // A minute the server accepted whose record cannot be written (a full
    // disk) is said on its row: it would be sent again after a restart.
    void an_accepted_minute_not_recorded_is_said_on_its_row()
    {
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        m_server.script_uploads(slow_acceptances(2, 1500));
        ostrel::test::LogCapture logs;
        auto page = new_page();
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        QProgressBar *bar = page->transmit_bar(own + ".kwvideo");
        QVERIFY(bar && bar->parentWidget());
        QVERIFY(!bar->parentWidget()->findChild<QLabel *>("not_on_record"));
        {
            ostrel::test::FileSizeLimit limited(64);
            QVERIFY(limited.isSet());
            QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        }
        QVERIFY(page->transmit_errors().isEmpty());
        QVERIFY(bar->parentWidget()->findChild<QLabel *>("not_on_record"));
        // The journal that could not be rewritten is the whole older one,
        // never one cut at the full disk.
        QVERIFY(QDir(m_work).entryList({".transmission_log.json.damaged-*"}, QDir::Files | QDir::Hidden).isEmpty());
        page->close();
    }

    void the_journal_never_deletes_outside_the_work_folder()
    {
        const QString own = make_picture(m_own + "/keep.kwvideo", 8, 8, "PNG");
        const QString link_target = m_own + "/target.kwvideo";
        QFile::copy(own, link_target);
        QVERIFY(QDir().mkpath(m_work + "sub"));
        QVERIFY(QFile::link(link_target, m_work + "sub/link.kwvideo"));
        KW_Transcode_log::json_add_video_file(m_own + "/gone.mp4", own, "127.0.0.1", m_server.port(), kCode, "");
        KW_Transcode_log::json_add_video_file(m_own + "/gone.mp4", m_work + "sub/link.kwvideo", "", "", "", "");
        const QString outside = m_home->dataFolder() + "/outside.kwvideo";
        QVERIFY(QFile::copy(own, outside));
        KW_Transcode_log::json_add_video_file(m_own + "/gone.mp4", m_work + "sub/../../outside.kwvideo", "", "", "", "");
        const QString picture = make_picture(m_own + "/cam1_20240315_080910.png", 16, 16, "PNG");
        KW_Transcode_log::json_add_video_file(picture, "cam1_20240315_080910.png", "127.0.0.1", m_server.port(), kCode,
                                              "20240315080910");
        KW_Transcode_log::json_set_video_transcoding(picture, 0);

        auto page = new_page();
        QVERIFY(QFile::exists(own) && QFile::exists(link_target) && QFile::exists(outside));
        QCOMPARE(page->transmit_queue().first(), picture);
        // gone.mp4 cannot be made again: told, and what it listed is sent as it stands.
        QVERIFY(ostrel::test::waitUntil([&] { return page->findChild<QMessageBox *>("source_missing") != nullptr; },
                                        ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty(); }, ostrel::test::scaled(20000)));
        QCOMPARE(sent_times(m_server, true), QStringList({"20240315080910"}));
        QVERIFY(QFile::exists(own) && QFile::exists(link_target) && QFile::exists(outside));
        page->close();
    }
};

OSTREL_TEST(TestTransmissionPage)
#include "tst_transmission_page.moc"
