/*
 * Checks the pictures a Canvas gives out: the snapshot of what is on screen, the full one made
 * from the last decoded frame, and the upload of a snapshot to a web server. Uploads go to a local
 * test server, and the small parser at the top takes the received form apart. The upload tests
 * also capture the log and search it for the session and tokens, which belong in the request and
 * must stay out of the log. An upload goes on after the call returns, so those tests wait until
 * none is in flight before they search.
 */
#include "canvas/Canvas.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "tests/canvas/CanvasDriving.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
}

using namespace canvas_driving;
using namespace ostrel::test;

namespace {

// A multipart/form-data body read on its own rules, not the client's.
struct FormPart
{
    QByteArray name;
    // The file name and the type stay empty for a plain field, which need not carry either.
    QByteArray filename;
    QByteArray type;
    QByteArray body;
};

// Walks from delimiter to delimiter and returns the parts in the order of the body. Without a
// boundary in the header the list is empty; a body cut short gives the parts completed so far.
// With boundary B, the body "--B\r\nH\r\n\r\nX\r\n--B--" gives one part with H as its header and X
// as its content.
QList<FormPart> parse_form(const QByteArray &contentType, const QByteArray &body)
{
    QList<FormPart> parts;
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    // Everything after "boundary=" is taken, so the boundary has to be the header's last
    // parameter. Quotes around it are not part of it.
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after a delimiter mark the end of the form.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The CRLF in front of a delimiter belongs to the delimiter, so it is searched for with it
        // and kept out of the part's content.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        // The first blank line ends the headers. Later ones belong to the content, since JPEG
        // bytes may contain the same sequence.
        const int split = chunk.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray &line : chunk.left(split).split('\n')) {
            // Splitting at the line feed leaves a carriage return behind, which trimmed() removes.
            // Lower case is used only to recognise the header; the values keep their case.
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:"))
                part.type = l.mid(13).trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                const auto value_of = [&](const QByteArray &key) {
                    const int k = l.indexOf(key + "=\"");
                    if (k < 0)
                        return QByteArray();
                    const int start = k + key.size() + 2;
                    return l.mid(start, l.indexOf('"', start) - start);
                };
                // The leading space keeps this search from matching the end of "filename=".
                part.name = value_of(" name");
                part.filename = value_of("filename");
            }
        }
        part.body = chunk.mid(split + 4);
        parts.append(part);
        // Skips the CRLF and lands on the next delimiter, where the loop expects to stand.
        pos = next + 2;
    }
    return parts;
}

} // namespace

class TestCanvasSnapshots : public QObject
{
    Q_OBJECT
private:
    TempHome *home = nullptr;
private slots:
    void init() { home = new TempHome; }
    void cleanup()
    {
        delete home;
        home = nullptr;
    }

    void caption_data()
    {
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("timeOnly");
        QTest::newRow("name and time") << "Entrée" << "2026-01-01 10:00:00.100" << "Entrée | 2026-01-01 10:00:00.100"
                                       << false;
        // A status that already starts with the overlay's name is kept as it is, so the name does
        // not appear twice.
        QTest::newRow("time already named") << "Entrée" << "Entrée | 10:00" << "Entrée | 10:00" << false;
        QTest::newRow("no name") << "" << "10:00" << "10:00" << true;
    }
    void caption()
    {
        QFETCH(QString, overlay);
        QFETCH(QString, status);
        QFETCH(QString, caption);
        QFETCH(bool, timeOnly);
        // Starts as the opposite of the expected value, so the check fails if the call leaves it
        // untouched.
        bool only = !timeOnly;
        QCOMPARE(Canvas::snapshot_caption(overlay, status, &only), caption);
        QCOMPARE(only, timeOnly);
    }

    void shownSnapshotIsCroppedAndCaptioned()
    {
        Canvas c;
        c.set_aspect_ratio(true);
        c.set_overlaytext(QStringLiteral("Quai 3"));
        // A 1280x720 picture in a 640x480 widget is shown at 640x360, which leaves (480 - 360) / 2
        // = 60 rows free above and below. The snapshot has to leave these rows out.
        show_picture(c, plain(QSize(1280, 720), Qt::white), QSize(640, 480));
        c.set_fullscreen(false);
        c.grab();
        const QImage shot = c.get_snapshot();
        QCOMPARE(shot.size(), QSize(640, 360));
        QCOMPARE(c.get_status_text(), QStringLiteral("Quai 3 | ") + kTime);
        // The band darkens the top; the picture below stays white.
        QVERIFY(shot.pixelColor(630, 5).lightness() < 200);
        QVERIFY(near(shot.pixelColor(320, 300), QColor(255, 255, 255)));
    }

    void fullSnapshotNeedsAFrame()
    {
        LogCapture logs;
        Canvas bare;
        // This canvas has shown nothing and has no display thread; the second one has the thread
        // but no decoded frame. Both give a null picture, and only the warning tells the cases
        // apart.
        QVERIFY(bare.get_snapshot_full().isNull());
        QVERIFY(logs.count(QStringLiteral("[WARN] Plugin :: get snapshot full :: display thread is null")) == 1);
        Canvas c;
        show_picture(c, plain(QSize(320, 240), Qt::white), QSize(320, 240));
        QVERIFY(c.get_display_thread());
        QVERIFY(c.get_snapshot_full().isNull());
        QCOMPARE(logs.count(QStringLiteral("[WARN] Plugin :: get snapshot full :: no frame currently displayed")), 1);
    }

    void fullSnapshotIsTheDecodedFrameAtItsSize()
    {
        Canvas c;
        show_picture(c, plain(QSize(160, 120), Qt::black), QSize(160, 120));
        AVFrame *frame = av_frame_alloc();
        // The buffer is sized from the format, width and height, so all three are set before it is
        // requested.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 640;
        frame->height = 480;
        QCOMPARE(av_frame_get_buffer(frame, 0), 0);
        // Rows are filled one at a time because linesize may be larger than the visible width.
        // Luma 235 with both chroma planes at 128 is white in limited range; the chroma planes are
        // half as large each way, 320x240.
        for (int y = 0; y < 480; ++y)
            memset(frame->data[0] + y * frame->linesize[0], 235, 640);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < 240; ++y)
                memset(frame->data[p] + y * frame->linesize[p], 128, 320);
        c.get_display_thread()->keep_last_frame(frame);
        // The test gives up its own reference first, so the snapshot depends on what the display
        // thread has kept. A white 640x480 result cannot come from the black 160x120 picture on
        // screen.
        av_frame_free(&frame);
        const QImage shot = c.get_snapshot_full();
        QCOMPARE(shot.size(), QSize(640, 480));
        QCOMPARE(shot.format(), QImage::Format_ARGB32_Premultiplied);
        QVERIFY(near(shot.pixelColor(320, 400), QColor(255, 255, 255)));
        QVERIFY(shot.pixelColor(630, 3).lightness() < 200);
    }

    void uploadIsAFormWithThePictureAndTheFields()
    {
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/bin/snap.php", HttpReply::ok("ok"));
        Canvas c;
        show_picture(c, plain(QSize(320, 180), Qt::blue), QSize(320, 180));
        // The double "&&" encloses an empty item, which must not become a form field.
        c.get_snapshot(QStringLiteral("s1"), server.urlString("/bin/snap.php?a=1&&b=2&token=secretvalue"));
        QVERIFY(server.waitForRequests(1, 10000));
        const HttpRequest r = server.lastRequest();
        QCOMPARE(r.path, QStringLiteral("/bin/snap.php"));
        // The address's query has moved into the form, so the request line carries none.
        QVERIFY(r.query.isEmpty());
        QCOMPARE(r.header("cookie"), QByteArray("PHPSESSID=s1"));
        const QList<FormPart> parts = parse_form(r.header("content-type"), r.body);
        // The image, the three query items a, b and token, and the added PHPSESSID make five.
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts.first().name, QByteArray("image"));
        QCOMPARE(parts.first().filename, QByteArray("test.jpg"));
        QCOMPARE(parts.first().type, QByteArray("image/jpg"));
        QMap<QByteArray, QByteArray> fields;
        for (const FormPart &p : parts.mid(1))
            fields.insert(p.name, p.body);
        QCOMPARE(fields.value("a"), QByteArray("1"));
        QCOMPARE(fields.value("b"), QByteArray("2"));
        QCOMPARE(fields.value("PHPSESSID"), QByteArray("s1"));
        QTemporaryDir dir;
        QFile jpeg(dir.filePath(QStringLiteral("shot.jpg")));
        QVERIFY(jpeg.open(QIODevice::WriteOnly));
        jpeg.write(parts.first().body);
        // Closed first, so the bytes have been written out when the probe opens the file by its
        // name.
        jpeg.close();
        const ProbeInfo info = MediaFixtures::probe(jpeg.fileName());
        QCOMPARE(info.codec, QStringLiteral("mjpeg"));
        QCOMPARE(QSize(info.width, info.height), QSize(320, 180));
        // Lines logged when the answer arrives have to be in the capture before it is searched.
        QVERIFY(waitUntil([&] { return c.uploads_in_flight() == 0; }, 5000));
        QCOMPARE(logs.count(QStringLiteral("secretvalue")), 0);
        QCOMPARE(logs.count(QStringLiteral("s1")), 0);
    }

    // The session and the secrets of the address the picture goes to reach
    // the log in no form, also once its encoded values are decoded.
    void noSecretOfASnapshotReachesTheLog_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("secret");
        const QByteArray account = "nonce=n-6|user_login=op|user_password=" + QByteArray("Snap-Pw-12").toBase64();
        QTest::newRow("token") << "ps-snap-41" << "a=1&token=tk-snap-8" << "tk-snap-8";
        QTest::newRow("key") << "ps-snap-41" << "key=UK-snap-3&b=2" << "UK-snap-3";
        // The password is encoded twice, once by itself and again with the whole account, while
        // the search is for its plain form.
        QTest::newRow("kwaccount64")
            << "ps-snap-41" << "kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding))
            << "Snap-Pw-12";
        // "%3D" is an encoded equals sign, so this value carries a second session, different from
        // the one passed to the call.
        QTest::newRow("session in a value") << "ps-snap-41" << "note=PHPSESSID%3Dps-snap-77" << "ps-snap-77";
    }
    void noSecretOfASnapshotReachesTheLog()
    {
        QFETCH(QString, session);
        QFETCH(QString, query);
        QFETCH(QString, secret);
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/bin/snap.php", HttpReply::ok("ok"));
        Canvas c;
        show_picture(c, plain(QSize(64, 64), Qt::blue), QSize(64, 64));
        c.get_snapshot(session, server.urlString("/bin/snap.php?" + query));
        QVERIFY(server.waitForRequests(1, 10000));
        // Shows that the session really was sent, so its absence from the log means something.
        QVERIFY(server.lastRequest().body.contains(session.toUtf8()));
        QVERIFY(waitUntil([&] { return c.uploads_in_flight() == 0; }, 5000));
        // The address line must have been logged; with an empty log the search below would pass
        // without testing anything.
        QVERIFY(logs.contains("uploadImage_multipart :: upload_url "));
        const QStringList found = secretsInLog(logs.lines(), {session, secret});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    // A refused or failed upload is logged once and signalled towards the
    // page; an accepted one is neither.
    void failedUploadIsLoggedAndSignalled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fails");
        QTest::newRow("accepted") << "200" << false;
        QTest::newRow("refused 403") << "403" << true;
        QTest::newRow("server error 500") << "500" << true;
        QTest::newRow("nobody listening") << "closed" << true;
    }
    void failedUploadIsLoggedAndSignalled()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fails);
        LogCapture logs;
        TestHttpServer server;
        QString address;
        if (kind == QLatin1String("closed")) {
            // Nothing listens on this port, so the upload fails without an HTTP status. That is
            // why the status text is not looked for in this case.
            address = QStringLiteral("http://127.0.0.1:%1/bin/snap.php").arg(TestHttpServer::unusedPort());
        } else {
            QVERIFY(server.listen());
            server.on("POST", "/bin/snap.php", HttpReply::withStatus(kind.toInt(), "no"));
            address = server.urlString("/bin/snap.php?token=tk-fail-5");
        }
        Canvas c;
        // Attached before the upload starts, so that an early signal is not missed.
        QSignalSpy failed(&c, &Canvas::snapshot_upload_failed);
        show_picture(c, plain(QSize(64, 64), Qt::blue), QSize(64, 64));
        c.get_snapshot(QStringLiteral("ps-fail-1"), address);
        // None in flight means that this upload has ended, well or badly; only then are the counts
        // below final.
        QVERIFY(waitUntil([&] { return c.uploads_in_flight() == 0; }, 10000));
        QCOMPARE(logs.count(QStringLiteral("uploadImage_multipart :: upload failed")), fails ? 1 : 0);
        QCOMPARE(failed.count(), fails ? 1 : 0);
        if (fails && kind != QLatin1String("closed"))
            QVERIFY(logs.contains(QStringLiteral("HTTP ") + kind));
        const QStringList found = secretsInLog(logs.lines(), {QStringLiteral("ps-fail-1"), QStringLiteral("tk-fail-5")});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void nothingIsUploadedWithoutAPicture()
    {
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        Canvas c;
        // A null image cannot be turned into a JPEG, so the call logs the error and leaves no
        // upload in flight, even though address and session are given.
        c.uploadImage_multipart(QImage(), {}, server.urlString("/bin/snap.php"), QStringLiteral("s"));
        QCOMPARE(logs.count(QStringLiteral("[ERROR] Plugin :: Failed to convert to JPEG")), 1);
        QCOMPARE(c.uploads_in_flight(), 0);
        // Without a session or an address nothing goes out either.
        show_picture(c, plain(QSize(64, 64), Qt::red), QSize(64, 64));
        // Called without arguments, get_snapshot just returns the picture.
        QVERIFY(!c.get_snapshot().isNull());
        QCOMPARE(c.uploads_in_flight(), 0);
        QCOMPARE(server.requestCount(), 0);
    }
};
OSTREL_TEST(TestCanvasSnapshots)

#include "tst_canvas_snapshot.moc"
