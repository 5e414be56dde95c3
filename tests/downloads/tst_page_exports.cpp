/*
 * Has a real page ask for video exports and direct downloads, answers the file dialogs, and checks
 * the files, the rows in the downloads panel and the log. One window, one page and one server are
 * set up for the whole class. A test queues its dialog answer, calls send(), waits for the dialog
 * and then polls ended() with the full path of the target before it looks at the result. Rows are
 * not cleared between tests, so they are found by path, and the refusal tests compare the number
 * of rows with the one they started from.
 */
#include "PlaybackStream.h"
#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"
#include "downloads/Presentation_Interface.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ostrel::test;
using namespace playback;

namespace {

// The application takes the session from the page's kwusersession variable: the export test finds
// this id again as the key of the playback request. As the bridge is set in the channel's
// callback, send() works only after window.ready.
const QByteArray kPage =
    "<html><head><title>Exports</title>\n"
    "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
    "<script>\n"
    "var kwusersession = JSON.stringify({sessionid: 'S355-EXPORT', user_login: 'operateur'});\n"
    "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
    "  window.bridge = channel.objects.JsInterface;\n"
    "  window.ready = true;\n"
    "});\n"
    "function send(m) { window.bridge.mesg(m); return true; }\n"
    "</script></head><body>exports</body></html>";

// A complete, accepted request that tests alter field by field. The JSON types count: the stream
// id has to be a text, and the same id given as a number is refused.
QJsonObject export_message()
{
    return QJsonObject{{"mesg_type", "video_export"}, {"datetime_start", kStartText}, {"export_name", "Entree"},
                       {"export_video_format", "H264_MP4"}, {"video_stream_id", "1"}, {"cam_name", "Entrée"},
                       {"cam_id", 3}, {"export_pretime", 0}, {"is_time_overlay", 0}, {"export_time", 2}};
}

} // namespace

// A real page asks for exports and downloads; the user answers the dialogs
// and the work shows in the downloads panel.
class TestPageExports : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;
    TestHttpServer m_server;
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;
    QByteArray m_file;

    // Success means that the page's script ran, not that the export was accepted. What follows is
    // asynchronous, so each caller waits for a dialog or a log line afterwards.
    void send(const QJsonObject &message)
    {
        const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
        QVERIFY2(WebPageTester::runJs(m_view->page(), "send(" + text + ")", 10000).toBool(), qPrintable(text));
    }
    // Searches the tabs at each call instead of keeping a pointer, since the downloads tab may not
    // exist yet. The result is null in that case.
    Download_presentation *panel()
    {
        TabWidget *tabs = m_window->tab_widget();
        for (int i = 0; i < tabs->count(); ++i)
            if (auto *host = qobject_cast<Centralwidget_kwdownload *>(tabs->widget(i)))
                return host->panel();
        return nullptr;
    }
    // No downloads tab counts as no rows, so a test can take its starting number before the first
    // download of the run.
    int rows_seen()
    {
        Download_presentation *p = panel();
        return p ? int(p->rows().size()) : 0;
    }
    // Looks at failed rows as well, so a failed job ends the wait at once instead of running into
    // the timeout. succeeded() then tells which of the two it was.
    bool ended(const QString &file)
    {
        Download_presentation *p = panel();
        if (!p)
            return false;
        for (Presentation_Interface *row : p->successful_rows() + p->failed_rows())
            if (row->fileName() == file)
                return true;
        return false;
    }
    // Needs an existing panel, as the pointer is used without a test. Callers check ended() first,
    // which is true only when there is one.
    bool succeeded(const QString &file)
    {
        for (Presentation_Interface *row : panel()->successful_rows())
            if (row->fileName() == file)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        // The dialogs are expected to open in this folder, so it is created before the page can
        // ask for anything.
        QDir().mkpath(QDir::homePath() + "/Downloads");
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        m_server.on("GET", "/page", HttpReply::html(kPage));
        // Registered by prefix, so one stream answers every playback request, whatever follows the
        // path.
        m_server.onPrefix("GET", "/cgi-bin/playback", HttpReply::ok(kwdata_stream(75), multipart_type()));
        m_file = QByteArray(200000, 'k');
        for (int i = 0; i < m_file.size(); ++i)
            m_file[i] = char(i % 253);
        m_server.on("GET", "/kwdata/cam3/20260101.kwvideo", HttpReply::ok(m_file, "application/octet-stream"));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
        m_view = m_window->tab_widget()->createTab(false, QString(), false);
        m_view->load(m_server.url("/page"));
        QVERIFY(waitUntil([&] { return WebPageTester::runJs(m_view->page(), "window.ready === true", 10000).toBool(); },
                          30000));
    }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
        // The home is removed only after the window is gone, since open rows may still refer to
        // files in it.
        QVERIFY(waitUntil([&] { return m_window.isNull(); }, 20000));
        m_home.reset();
    }

    // Without names from the page the user is offered a generated one.
    void export_with_a_generated_name()
    {
        QTemporaryDir out;
        DialogAnswerer answerer(20000);
        QString proposed;
        const QString target = out.filePath("entree.mp4");
        // The proposed name is read before it is replaced, as the line edit holds only the current
        // text. The edit is found by the object name it has in Qt's own file dialog; a native
        // dialog has no such child.
        answerer.custom([&](QWidget *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            proposed = files->findChild<QLineEdit *>("fileNameEdit")->text();
            files->setDirectory(out.path());
            files->findChild<QLineEdit *>("fileNameEdit")->setText("entree.mp4");
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // call through the base class still runs the file dialog's own version.
            static_cast<QDialog *>(files)->accept();
        });
        send(export_message());
        QVERIFY(answerer.waitForDialogs(1, 20000));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Choix du répertoire d'enregistrement"));
        QCOMPARE(answerer.seen().first().directory, QDir::homePath() + "/Downloads");
        // The name is built from the export name, the camera number, the start time and the
        // format. The six characters in the middle are matched by a pattern because their value is
        // not known in advance.
        QVERIFY2(QRegularExpression("^Entree_CAM3_20260101000000_[A-Z0-9]{6}_H264\\.mp4$").match(proposed).hasMatch(),
                 qPrintable(proposed));
        QVERIFY(waitUntil([&] { return ended(target); }, 60000));
        QVERIFY(succeeded(target));
        // The row's success alone does not prove a playable file, so the result is probed for its
        // codec and number of frames.
        const ProbeInfo info = MediaFixtures::probe(target, true);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, 51);
        // The export's own request: other rows may ask the server after it.
        const QList<HttpRequest> playback = m_server.requests("/cgi-bin/playback");
        QVERIFY(!playback.isEmpty());
        const HttpRequest request = playback.last();
        QCOMPARE(request.queryValue("key"), QStringLiteral("S355-EXPORT"));
        QCOMPARE(request.queryValue("id"), QStringLiteral("3"));
    }

    // An archive asked by the page: a folder is chosen, and every name the
    // page gave stays a plain file in it.
    void export_into_an_archive_in_a_chosen_folder()
    {
        QTemporaryDir out;
        DialogAnswerer answerer(20000);
        answerer.chooseFile(out.path());
        QJsonObject message = export_message();
        // The three names below show what becomes of paths given by the page: slashes turn into
        // underscores and leading dots go, so "/etc/descripteur.txt" ends as
        // "_etc_descripteur.txt".
        message["export_video_format"] = "H264RAW";
        message["export_file_name"] = "../../video 3.mp4";
        message["archive_file_name"] = "export.zip";
        message["descriptor_file_name"] = "/etc/descripteur.txt";
        message["descriptor_file_content64"] = QString::fromLatin1(QByteArray("Caméra 3").toBase64());
        send(message);
        QVERIFY(answerer.waitForDialogs(1, 20000));
        // The row carries this path with its space kept, while the entry inside the archive has an
        // underscore in its place. The path identifies the row only; no such file is left in the
        // folder at the end.
        const QString video = out.filePath("_.._video 3.mp4");
        QVERIFY(waitUntil([&] { return ended(video); }, 60000));
        QVERIFY(succeeded(video));
        QByteArray listing;
        // The -Z1 option prints bare entry names, one per line, so the comparison covers both the
        // set of entries and their order.
        QVERIFY(MediaFixtures::run("unzip", {"-Z1", out.filePath("export.zip")}, &listing));
        QCOMPARE(listing, QByteArray("_etc_descripteur.txt\n_.._video_3.mp4\n"));
        QByteArray text;
        QVERIFY(MediaFixtures::run("unzip", {"-p", out.filePath("export.zip"), "_etc_descripteur.txt"}, &text));
        // The description comes back as UTF-8 with a line break added at its end, which the page
        // did not send.
        QCOMPARE(QString::fromUtf8(text), QStringLiteral("Caméra 3\n"));
        // The archive is the only file left: the video and the description must not stay beside
        // it.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"export.zip"});
    }

    void incomplete_requests_are_refused_data()
    {
        QTest::addColumn<QString>("remove");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("line");
        // A null value in this table tells the test to remove the key altogether; other values
        // replace the one in the message.
        QTest::newRow("no start") << "datetime_start" << QJsonValue() << "video parameters not defined";
        QTest::newRow("stream id not a text") << "video_stream_id" << QJsonValue(1) << "video parameters not defined";
        QTest::newRow("no camera") << "cam_id" << QJsonValue() << "parameters not defined";
        QTest::newRow("negative length") << "export_time" << QJsonValue(-5) << "parameters not defined";
        QTest::newRow("unknown format") << "export_video_format" << QJsonValue("H264_MKV") << "video format not valid";
    }
    void incomplete_requests_are_refused()
    {
        QFETCH(QString, remove);
        QFETCH(QJsonValue, value);
        QFETCH(QString, line);
        QJsonObject message = export_message();
        if (value.isUndefined() || value.isNull())
            message.remove(remove);
        else
            message[remove] = value;
        const int before = rows_seen();
        waitForPageLogTurn();
        DialogAnswerer answerer(2000);
        LogCapture logs;
        send(message);
        // The line is joined to its prefix, so "parameters not defined" does not match the longer
        // "video parameters not defined". Waiting for it first also gives the two checks below
        // their meaning: the request has been handled by then.
        QVERIFY(logs.waitFor("[ERROR] JSInterface :: video export :: " + line, 10000));
        QVERIFY(answerer.seen().isEmpty());
        QCOMPARE(rows_seen(), before);
    }

    void direct_download_of_a_server_file()
    {
        QTemporaryDir out;
        // The user's name differs from the one the page proposes and contains a space; the row and
        // the file must both follow the user's choice.
        const QString target = out.filePath("camera 3.kwvideo");
        DialogAnswerer answerer(20000);
        answerer.chooseFile(target);
        send(QJsonObject{{"mesg_type", "kwdata_direct_download"},
                         {"default_name", "20260101.kwvideo"},
                         {"download_uri", "/kwdata/cam3/20260101.kwvideo?key=S355-EXPORT"}});
        QVERIFY(answerer.waitForDialogs(1, 20000));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Save File"));
        QVERIFY(waitUntil([&] { return ended(target); }, 30000));
        QVERIFY(succeeded(target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_file);
    }

    void direct_download_refusals()
    {
        // Taken before both cases, so a row added by either of them is noticed at the end.
        const int before = rows_seen();
        QTemporaryDir out;
        {
            // Cancelled: nothing happens.
            DialogAnswerer answerer(20000);
            // Each case has its own answerer in its own block, so an answer prepared for one can't
            // be used up by the other.
            answerer.reject();
            send(QJsonObject{{"mesg_type", "kwdata_direct_download"}, {"default_name", "x.kwvideo"},
                             {"download_uri", "/kwdata/cam3/20260101.kwvideo"}});
            QVERIFY(answerer.waitForDialogs(1, 20000));
        }
        {
            // Another server is never asked, whatever the user chose.
            DialogAnswerer answerer(20000);
            answerer.chooseFile(out.filePath("x.kwvideo"));
            LogCapture logs;
            // The address begins with two slashes, so although it looks like a path it names
            // another host. The default name tries to climb out as well, yet the dialog must still
            // open in the Downloads folder.
            send(QJsonObject{{"mesg_type", "kwdata_direct_download"}, {"default_name", "../x.kwvideo"},
                             {"download_uri", "//127.0.0.2/x.kwvideo"}});
            QVERIFY(answerer.waitForDialogs(1, 20000));
            QCOMPARE(answerer.seen().first().directory, QDir::homePath() + "/Downloads");
            // The refusal comes after the user has chosen a file, so the log line is awaited
            // before the missing row and file are checked.
            QVERIFY(logs.waitFor("[ERROR] DownloadManager ::download_kwdata() :: not a path on the server", 10000));
        }
        QCOMPARE(rows_seen(), before);
        QVERIFY(!QFile::exists(out.filePath("x.kwvideo")));
    }
};

OSTREL_TEST(TestPageExports)
#include "tst_page_exports.moc"
