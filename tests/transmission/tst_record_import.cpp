/*
 * Checks the multipart request body that KW_RecordImport builds, the device that streams it, the
 * reading of replies and the progress texts of KW_Transmitter. The request tests follow one
 * course: frames and an open buffer go into append_minute, finish adds the form fields and closes
 * the body, and the result is compared with bytes written out by hand. The streaming test takes
 * finish_without_digest instead and lets another thread supply the digest while the body is being
 * read. Reply and text tests are tables: a slot ending in _data fills the rows and the slot of the
 * same name runs once for each row.
 */
#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/RecordImportBody.h"

#include "tests/support/TestRegistry.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Describes size bytes starting at offset in the data file; nothing checks here that the file
// holds them, so tests can also build impossible frames. Codec and resolution are fixed so that
// the expected headers can be plain literals. The key flag is text, "1" or "0", and is copied as
// such into the Keyframe line.
KWFrame frame(const QString &time, const QString &stream, qint32 size, qint64 offset, const QString &key = "1")
{
    KWFrame f;
    f.set_timestamp(time);
    f.set_stream_id(stream);
    f.set_codec(QStringLiteral("frame/h264"));
    f.set_resolution(QStringLiteral("1920x1080"));
    f.set_key_frame(key);
    f.set_size(size);
    f.set_offset(offset);
    return f;
}

// Cuts the content of the first form part out of a body. The part's headers end at the first empty
// CRLF line; the payload has its own headers, but these end in a bare newline, so the search
// cannot stop inside them. The length comes from payload_size() because the data may hold any
// bytes, line ends included.
QByteArray payload_of(const KW_RecordImport &r)
{
    const QByteArray &body = r.body();
    const int begin = body.indexOf("\r\n\r\n") + 4;
    return body.mid(begin, r.payload_size());
}

} // namespace

class TestRecordImport : public QObject
{
    Q_OBJECT

private slots:
    void one_frame_minute_is_written_byte_for_byte()
    {
        QByteArray video("abcXYZ");
        QBuffer file(&video);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Three bytes from offset 3 of "abcXYZ" are "XYZ"; an ignored offset would give "abc" and
        // fail the comparison.
        const QList<KWFrame> frames = {frame("20240315100500000", "video1", 3, 3)};
        KW_RecordImport request("DSCF1055.jpg");
        QVERIFY(request.append_minute(frames, 0, 1, file));
        request.finish("K3Y", "20240315100500");
        // The payload is a multipart text of its own, with the boundary "myboundary" and bare
        // newlines, nested in a form whose lines end in CRLF. The comparison is byte for byte, so
        // the mix of line ends and the lower-case t in the first "Content-type" count too.
        const QByteArray p = "Content-type: multipart/mixed/kwdata; boundary=\"myboundary\"\n\n"
                             "--myboundary\nStreamid: video1\nContent-Type: frame/h264\nFramesize: 1920x1080\n"
                             "Keyframe: 1\nContent-Length: 3\nTimestamp: 20240315100500000\n\nXYZ\n";
        const QByteArray b = "---------------------------193971182219750";
        QByteArray expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"kwframe\"; filename=\"DSCF1055.jpg\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n" + p + "\r\n";
        // The digest, like buffersize, covers the payload alone and not the form around it.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(p, QCryptographicHash::Sha256).toHex());
        const QList<QPair<QByteArray, QByteArray>> fields = {{"key", "K3Y"},
                                                             {"datetime", "20240315100500"},
                                                             {"buffertime", "20240315100500"},
                                                             {"buffersize", QByteArray::number(p.size())},
                                                             {"sha", sha.toLatin1()}};
        // The list order is the order of the fields in the body; swapping two of them breaks the
        // comparison even though a form reader would not mind.
        for (const auto &f : fields)
            expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" + f.second + "\r\n";
        expected += "--" + b + "--\r\n";
        QCOMPARE(request.body(), expected);
        QCOMPARE(request.content_type(), "multipart/form-data; boundary=" + b);
        QCOMPARE(request.sha(), sha);
    }

    void stream_ids_and_short_files()
    {
        QByteArray video("0123456789");
        QBuffer file(&video);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An id without the "video" prefix gains it, so "audio1" goes out as "videoaudio1" and "1"
        // as "video1", while the "video1" of the test above stays as it is.
        const QList<KWFrame> frames = {frame("20240315100500000", "audio1", 4, 0),
                                       frame("20240315100500040", "1", 4, 4, "0"),
                                       frame("20240315100500080", "video1", 4, 8, "0")};
        KW_RecordImport whole("DSCF1055.jpg");
        // The numbers are a start index and a count: 0 and 2 take the first two frames and leave
        // out the third, which would run past the ten bytes of the buffer.
        QVERIFY(whole.append_minute(frames, 0, 2, file));
        whole.finish("K", "20240315100500");
        const QByteArray p = payload_of(whole);
        QVERIFY(p.contains("Streamid: videoaudio1\n"));
        QVERIFY(p.contains("Streamid: video1\n"));
        QVERIFY(p.endsWith("\n\n4567\n"));
        // The index promises two bytes the file does not hold.
        KW_RecordImport cut("DSCF1055.jpg");
        QVERIFY(!cut.append_minute(frames, 2, 1, file));
        // Sizes and places no data file holds: refused before anything is
        // reserved for them.
        for (const KWFrame &bad : {frame("20240315100500120", "video1", std::numeric_limits<qint32>::max(), 0),
                                   frame("20240315100500120", "video1", 4, -4),
                                   frame("20240315100500120", "video1", 4, std::numeric_limits<qint64>::max())}) {
            KW_RecordImport refused("DSCF1055.jpg");
            // Passing the frame twice also tries the sum of the sizes: 2 x 2147483647 is
            // 4294967294, more than a 32-bit integer holds.
            QVERIFY(!refused.append_minute({bad, bad}, 0, 2, file));
            // Capacity, unlike size, also shows memory that was reserved and never filled.
            QVERIFY(refused.body().capacity() < 1024 * 1024);
        }
    }

    // The digest can come last: everything before it is the same body, the
    // device hands out no byte of the digest's place before it is written,
    // and the whole body read through it is the one finish() builds.
    void the_digest_may_follow_the_body_out()
    {
        QByteArray video(300000, 'v');
        // Every seventh byte gets a value that depends on its position. The pattern repeats after
        // 7 x 251 = 1757 bytes, which does not divide the 4096-byte chunks read below, so a
        // repeated or misplaced chunk shows up in the final comparison.
        for (int i = 0; i < video.size(); i += 7)
            video[i] = char(i % 251);
        QBuffer file(&video);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<KWFrame> frames = {frame("20240315100500000", "video1", 100000, 0),
                                       frame("20240315100500040", "video1", 200000, 100000, "0")};
        KW_RecordImport whole("DSCF1055.jpg");
        QVERIFY(whole.append_minute(frames, 0, 2, file));
        whole.finish("K3Y", "20240315100500");

        auto later = std::make_shared<KW_RecordImport>("DSCF1055.jpg");
        QVERIFY(later->append_minute(frames, 0, 2, file));
        later->finish_without_digest("K3Y", "20240315100500");
        const qsizetype at = later->digest_offset();
        // 64 is the length of a SHA-256 digest in hexadecimal, two digits for each of its 32
        // bytes. The strict comparison holds because the end of the field and the closing boundary
        // still follow.
        QVERIFY(at > 0 && at + 64 < later->body().size());
        QCOMPARE(later->body().left(at), whole.body().left(at));
        QVERIFY(!later->digest_filled());

        // The digest is worked out while the body is read through its device.
        // Held back until the test lets it go, and let go whatever happens.
        auto go = std::make_shared<std::atomic<bool>>(false);
        // A failing QVERIFY or QCOMPARE returns from the slot at once. The destructor raises the
        // flag on that path too, so the worker is not left waiting.
        struct Release
        {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { flag->store(true); }
        } release{go};
        // The lambda copies both shared pointers, so the request and the flag outlive an early
        // return of the test. The wait is bounded at 20000 naps of a millisecond, after which the
        // digest is filled in anyway.
        QFuture<void> digest = QtConcurrent::run([later, go] {
            for (int waited = 0; !go->load() && waited < 20000; ++waited)
                QThread::msleep(1);
            later->fill_digest();
        });
        RecordImportBody device(later, digest);
        QCOMPARE(device.size(), qint64(whole.body().size()));
        QByteArray read;
        QByteArray chunk(4096, '\0');
        for (;;) {
            const qint64 n = device.read(chunk.data(), chunk.size());
            QVERIFY(n >= 0);
            // Zero means that no byte is ready for now, not that the body has ended; a negative
            // count would be an error at this point.
            if (n == 0)
                break;
            read += chunk.left(int(n));
        }
        // Reading stops exactly at the first byte of the digest, and atEnd() must stay false
        // there, or a reader would take the cut body for the whole one.
        QCOMPARE(read.size(), at);
        QVERIFY(!device.atEnd());
        // The spy is attached before the worker is let go, so readyRead cannot come while nobody
        // listens. wait() runs the event loop meanwhile, for ten seconds at most.
        QSignalSpy more(&device, &QIODevice::readyRead);
        go->store(true);
        QVERIFY(more.wait(10000));
        for (;;) {
            const qint64 n = device.read(chunk.data(), chunk.size());
            if (n <= 0)
                break;
            read += chunk.left(int(n));
        }
        QVERIFY(device.atEnd());
        QCOMPARE(read, whole.body());
        QCOMPARE(later->sha(), whole.sha());
        // Rewound, as the network stack does to send it again.
        QVERIFY(device.seek(0));
        QCOMPARE(device.readAll(), whole.body());
    }

    void a_boundary_found_in_the_data_is_replaced()
    {
        // The frame carries the default boundary in its own bytes, with other letters on both
        // sides so that the match lies inside the data.
        QByteArray video = "xx-----------------------------193971182219750yy";
        QBuffer file(&video);
        QVERIFY(file.open(QIODevice::ReadOnly));
        KW_RecordImport request("DSCF1055.jpg");
        QVERIFY(request.append_minute({frame("20240315100500000", "video1", int(video.size()), 0)}, 0, 1, file));
        request.finish("K", "20240315100500");
        const QByteArray b = request.boundary();
        // The new boundary keeps the shape of the default one, 27 dashes followed by 15
        // characters.
        QCOMPARE(b.size(), 42);
        QVERIFY(b != "---------------------------193971182219750");
        QVERIFY(b.startsWith(QByteArray(27, '-')));
        QVERIFY(request.body().startsWith("--" + b + "\r\n"));
        QVERIFY(request.body().endsWith("--" + b + "--\r\n"));
        // The frame must come through unchanged: the boundary gives way, never the data.
        QVERIFY(payload_of(request).contains(video));
        QVERIFY(!payload_of(request).contains("--" + b));
    }

    void pictures_are_sent_as_jpeg()
    {
        QTemporaryDir dir;
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString png = dir.filePath("p.png");
        QVERIFY(image.save(png));
        const QByteArray jpeg = KW_RecordImport::picture_jpeg(png);
        // FF D8 is the marker that opens every JPEG stream. JPEG loses detail, so only the image
        // size is compared and not the pixels.
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        QCOMPARE(QImage::fromData(jpeg, "JPG").size(), QSize(32, 24));
        QVERIFY(KW_RecordImport::picture_jpeg(dir.filePath("missing.png")).isEmpty());

        KW_RecordImport request("kwframe.jpg");
        // An empty picture without a time still makes a complete part. The three newlines at the
        // end close the Timestamp line, form the blank line and follow the zero bytes of data.
        request.append_picture(QByteArray(), QString());
        request.finish("K", QString(), "JPEG");
        QCOMPARE(payload_of(request), QByteArray("--myboundary\nContent-Type: image/jpeg\nContent-Length: 0\nTimestamp: \n\n\n"));
        QVERIFY(request.body().contains("name=\"datetime\"\r\n\r\n\r\n"));
        // The format field comes from the third argument of finish; the first test leaves that
        // argument out and expects no such field.
        QVERIFY(request.body().contains("name=\"format\"\r\n\r\nJPEG\r\n"));
        QVERIFY(request.body().contains("filename=\"kwframe.jpg\""));
    }

    void replies_give_their_code_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("ok") << QByteArray(R"({"KWRETURN_CODE":"OK"})") << false << "" << "OK" << "OK";
        // The code must be a JSON string: a number gives an empty code and an empty text, just
        // like a page that is not JSON at all.
        QTest::newRow("number") << QByteArray(R"({"KWRETURN_CODE":1})") << false << "" << "" << "";
        QTest::newRow("html page") << QByteArray("<html>502</html>") << false << "" << "" << "";
        QTest::newRow("picture, import url") << QByteArray(R"({"kwreturncode":"OK","kwerrcode":"none"})") << true
                                             << "https://h/cgi-bin/kwdataimport" << "OK" << "none";
        QTest::newRow("picture, refused") << QByteArray(R"({"kwreturncode":"KO","kwerrcode":"ERR_X"})") << true
                                          << "https://h/cgi-bin/kwdataimport" << "KO" << "ERR_X";
        // With the picture flag set, the address decides which keys are read. On kwrecimport the
        // code comes from KWRETURN_CODE and serves as the text too, so the "z" in kwerrcode is
        // ignored; on kwdataimport the text is kwerrcode.
        QTest::newRow("picture, record import url") << QByteArray(R"({"KWRETURN_CODE":"ERR_Y","kwerrcode":"z"})")
                                                    << true << "https://h/cgi-bin/kwrecimport" << "ERR_Y" << "ERR_Y";
    }

    void replies_give_their_code()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, picture);
        QFETCH(QString, url);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QString error_text;
        QCOMPARE(KW_RecordImport::reply_code(body, picture, url, &error_text), code);
        QCOMPARE(error_text, text);
    }

    void size_speed_and_time_texts_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bytes") << KW_Transmitter::speed_text(false, 512) << "512.00 octets";
        QTest::newRow("last bytes") << KW_Transmitter::speed_text(false, 1023) << "1023.00 octets";
        QTest::newRow("first kilo") << KW_Transmitter::speed_text(false, 1024) << "1.00 Ko";
        QTest::newRow("kilo") << KW_Transmitter::speed_text(false, 1536) << "1.50 Ko";
        // The first argument asks for bits, and units change at 1024: 3145728 bytes x 8 = 25165824
        // bits, divided by 1048576 gives 24.00.
        QTest::newRow("mega bits") << KW_Transmitter::speed_text(true, 3145728) << "24.00 Mbits";
        QTest::newRow("bits") << KW_Transmitter::speed_text(true, 100) << "800.00 bits";
        QTest::newRow("kilobits") << KW_Transmitter::speed_text(true, 128) << "1.00 Kbits";
        QTest::newRow("duration") << KW_Transmitter::duration_text(3725000) << "01:02:05";
        // Hours wrap at a full day, so 25 hours read as one.
        QTest::newRow("duration wraps") << KW_Transmitter::duration_text(qint64(25) * 3600000) << "01:00:00";
        // 1000 bytes a second.
        QTest::newRow("59.9 s left") << KW_Transmitter::remaining_text(1000, 60900, 1000) << " - 59 secondes restant";
        // The arguments are bytes sent, total bytes and elapsed milliseconds. Here 61000 bytes are
        // left at 1000 a second, so 61 seconds, cut down to one whole minute.
        QTest::newRow("61 s left") << KW_Transmitter::remaining_text(1000, 62000, 1000) << " - 1 minutes restant";
        // 0.4 seconds would be cut down to zero; the text shows at least one second while bytes
        // remain.
        QTest::newRow("0.4 s left") << KW_Transmitter::remaining_text(1000, 1400, 1000) << " - 1 secondes restant";
        QTest::newRow("3 minutes") << KW_Transmitter::remaining_text(1000, 181000 + 1000, 1000) << " - 3 minutes restant";
        // Without bytes sent or time measured there is no speed to divide by, so the text is
        // empty.
        QTest::newRow("nothing sent yet") << KW_Transmitter::remaining_text(0, 5000, 1000) << "";
        QTest::newRow("no time measured") << KW_Transmitter::remaining_text(10, 5000, 0) << "";
        // 1.2 Mo a second with 12 seconds left; two blanks between the speeds.
        QTest::newRow("running text")
            << KW_Transmitter::progress_text(42, "1_20240105_101500.kwvideo", 1258291, 1258291 * 13, 1000)
            << QString::fromUtf8("42 % effectué - 1_20240105_101500.kwvideo - 12 secondes restant - 1.20 Mo/s  - "
                                 "9.60 Mbits/s ");
        // With no speed yet, the remaining time drops out together with its dash, and both speeds
        // show zero in the smallest unit.
        QTest::newRow("running text before any byte")
            << KW_Transmitter::progress_text(0, "a.kwvideo", 0, 5000, 0)
            << QString::fromUtf8("0 % effectué - a.kwvideo - 0.00 octets/s  - 0.00 bits/s ");
    }

    void size_speed_and_time_texts()
    {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }
};

// The Q_OBJECT class is defined in a source file, so the moc output has to be included after it.
OSTREL_TEST(TestRecordImport)
#include "tst_record_import.moc"
