/*
 * Plays generated video over a local HTTP server and checks what the stream parser and the display
 * thread make of it. The first class runs a parser alone: its thread fills a FrameQueue, and the
 * checks read the queue once that thread has ended. The second class runs a whole display with a
 * FrameSink in the canvas's place, so pictures, statuses and errors come back while the event loop
 * turns, and the checks poll for them with a time limit. A display built here is ended by emitting
 * display_stop on its sink and waiting until the thread object is gone. Both classes put their own
 * certificate authority in place before their tests and restore the built-in ones afterwards.
 */
#include "FrameSink.h"
#include "LiveMedia.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "live/KWScaler.h"
#include "live/KWStreamParser.h"
#include "live/VideoDecoder.h"
#include "live/new_display_thread.h"
#include "live/ThreadPriority.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Time of the first generated part. At 25 pictures a second, packet i is stamped kStart + i * 40,
// so packet 3 carries kStart + 120.
constexpr qint64 kStart = 1767225600000; // 2026-01-01 00:00:00 UTC

QByteArray multipart_type() { return "multipart/x-mixed-replace; boundary=myboundary"; }

// A parser in the downloader's mode: no owner, every part queued.
struct QueueParser
{
    // Declared before the parser, which is given its address, so that the queue outlives the
    // parser whichever way the struct is taken down.
    FrameQueue queue;
    std::unique_ptr<KWStreamParser> parser;

    // The final null argument is the absent owner. Output, raw mode and queue are set here, before
    // the thread is started, so the parser's thread never sees them change.
    QueueParser(const TestHttpServer &server, const QString &path, bool raw, const QString &codec = QString())
    {
        parser = std::make_unique<KWStreamParser>(server.isSecure() ? "https" : "http", "127.0.0.1",
                                                  QString::number(server.port()), QString(), path, false, codec,
                                                  false, nullptr);
        parser->set_id("queue");
        parser->set_queue_output(true);
        parser->set_raw_frames(raw);
        parser->set_frame_queue(&queue);
    }
    // The thread has to end before the parser object is deleted, and the queue is still there
    // while it does. After a run that reached its end, the wait returns at once.
    ~QueueParser()
    {
        parser->threadStop(false);
        parser->wait(10000);
        parser.reset();
    }
    // Blocks the calling thread until the parser's thread ends by itself, and returns false if it
    // is still running after the timeout. Nothing here asks it to stop, so a stream used with this
    // helper has to come to an end.
    bool run_to_end(int timeout_ms = 15000)
    {
        parser->start();
        return parser->wait(timeout_ms);
    }
    // Copies the pointers, not the frames. Call it after run_to_end() has returned true: until
    // then the parser's thread may still be appending to the queue.
    QList<Frame *> frames() { return QList<Frame *>(queue.frames.begin(), queue.frames.end()); }
};

// Counts the pictures a decoder still keeps back after the last packet. The same packets go
// through a fresh decoder, and drain() tells how many had not come out. A codec that reorders
// pictures may keep some this way, and the parser's queue then lacks them.
int held_by_decoder(const QByteArray &codec, const QList<QPair<QByteArray, bool>> &packets)
{
    VideoDecoder decoder;
    decoder.open(codec.toStdString());
    for (const auto &packet : packets) {
        // The parser's payloads begin with the newline that precedes them in the part, as the
        // "\nPAYLOAD" check further down shows, so this decoder is given the same bytes.
        const QByteArray block = "\n" + packet.first;
        decoder.decode(reinterpret_cast<const uint8_t *>(block.constData()), block.size(), false);
    }
    return decoder.drain();
}

// The QPointer turns null when the object is destroyed. It is taken by reference because a copy
// would only watch the object, while the caller's own pointer is the one its later checks use.
bool wait_destroyed(QPointer<new_display_thread> &thread, int timeout_ms = 15000)
{
    return waitUntil([&] { return thread.isNull(); }, timeout_ms);
}

} // namespace

// Checks of the parser without a display: decoding, headers, time conversion, codec changes, back
// pressure and its behaviour at the end of a stream. Most of them serve a finite reply, let the
// parser run to its end and then inspect the queue.
class TestStreamParser : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // A skip here skips the whole class, since the clips cannot be made without the two tools. The
    // authority is replaced before any https row runs, because the server's certificate comes from
    // the same generated set.
    void initTestCase()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg and ffprobe are needed");
        const TestCert &ca = TestCertificates::instance().ca();
        QVERIFY(!ca.isNull());
        BuiltinCertificateAuthority::replace({ca.certificate});
    }
    void cleanupTestCase() { BuiltinCertificateAuthority::restore(); }

    // Seven rows: five kinds of stream over http, and two of them again over https.
    void every_picture_of_real_streams_arrives_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("https");
        for (const char *kind : {"mjpeg", "h264", "h264_bframes", "hevc", "mpeg4"})
            QTest::newRow(qPrintable(QString("%1 http").arg(kind))) << QString(kind) << false;
        for (const char *kind : {"mjpeg", "h264_bframes"})
            QTest::newRow(qPrintable(QString("%1 https").arg(kind))) << QString(kind) << true;
    }
    // One frame is expected for each packet, with or without a picture in it. The pictures are
    // then counted against ffprobe's number and compared with reference pixels, so a lost,
    // doubled, shuffled or damaged picture fails the row.
    void every_picture_of_real_streams_arrives()
    {
        QFETCH(QString, kind);
        QFETCH(bool, https);
        const LiveMedia::Clip clip = LiveMedia::clip(kind, 160, 120, 25);
        QVERIFY(!clip.path.isEmpty());
        const int expected = LiveMedia::ffprobe_count_frames(clip.path);
        const auto packets = MultipartStreamBuilder::packets_from_file(clip.path);
        MultipartStreamBuilder builder;
        builder.add_packets(clip.codec, packets, kStart, 25);
        TestHttpServer server;
        if (https) {
            const TestCert &cert = TestCertificates::instance().server();
            QVERIFY(server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        } else {
            QVERIFY(server.listen());
        }
        // Delivered in uneven pieces so parts are cut between reads.
        QList<QByteArray> pieces;
        const QByteArray body = builder.data();
        // The step runs 1, 4, 13, 40, 121, 364, 1093, 3280, then 9840 % 4093 + 1 = 1655, and stays
        // between 1 and 4093. The position moves on by the old step before the new one is
        // computed, so the pieces join up without gap or overlap; mid() shortens the last one.
        for (qsizetype at = 0, step = 1; at < body.size(); at += step, step = step * 3 % 4093 + 1)
            pieces.append(body.mid(at, step));
        server.on("GET", "/live", HttpReply::slow(pieces, 0, false, multipart_type()));

        QueueParser q(server, "/live?key=secret", false);
        QVERIFY(q.run_to_end());
        const QList<Frame *> frames = q.frames();
        QCOMPARE(frames.size(), packets.size());
        int pictures = 0;
        for (Frame *f : frames)
            pictures += f->avframe() ? 1 : 0;
        // The parser does not hand out what its decoder still holds at the end of the stream. With
        // 25 pictures and 2 held back, 23 frames carry a picture and 23 + 2 must make 25.
        QCOMPARE(pictures + held_by_decoder(clip.codec, packets), expected);

        const QByteArray reference = LiveMedia::reference_bgra(clip);
        KWScaler scaler;
        // The scaler needs the pixel format of a decoded picture. The first frames may have none
        // while the decoder is still reordering, so the format is taken from the first frame that
        // has one.
        int first_picture = 0;
        while (!frames[first_picture]->avframe())
            ++first_picture;
        scaler.setup_scaler(160, 120, 0, 0, false, frames[first_picture]->pix_fmt());
        int index = 0;
        double worst = 0;
        for (Frame *f : frames) {
            if (!f->avframe())
                continue;
            AVFrame *bgra = scaler.scale_frame(f->avframe());
            QVERIFY(bgra);
            // A reference picture takes 160 * 120 * 4 = 76800 bytes, so picture 2 begins at byte
            // 153600. The index moves on only for frames that carry a picture; counting the empty
            // ones too would compare each later picture with the wrong reference.
            const uchar *ref = reinterpret_cast<const uchar *>(reference.constData()) + qsizetype(index++) * 160 * 120 * 4;
            worst = std::max(worst, LiveMedia::mean_difference(bgra->data[0], bgra->linesize[0], ref, 160 * 4, 160, 120));
        }
        // The worst picture decides, not the average over the clip, so a single damaged picture
        // cannot hide among good ones.
        QVERIFY2(worst < 2.0, qPrintable(QString::number(worst)));
        // Frame numbers start at 1 and count parts, not pictures: the last number equals the
        // packet count even when some frames came without a picture.
        QCOMPARE(frames.first()->frame_id(), 1);
        QCOMPARE(frames.last()->frame_id(), packets.size());
        QCOMPARE(frames.first()->pts(), kStart);
        QCOMPARE(QString(frames.first()->timestamp()), QStringLiteral("2026-01-01 00:00:00.000"));
        QCOMPARE(frames.first()->fps(), 25.0);
    }

    // Eight parts pass through one parser, and part n ends up as f[n - 1]. They show which headers
    // belong to one part only and which last: a Frametag is gone with the next part that lacks it,
    // while a Datetime goes on giving the time text to later parts.
    void header_semantics_through_the_parser()
    {
        // Raw parts in the downloader's mode: the payload is not decoded.
        auto part = [](const QByteArray &ts, const QList<MultipartStreamBuilder::Header> &extra = {}) {
            MultipartStreamBuilder::Part p = MultipartStreamBuilder::canonical("mjpeg", "PAYLOAD", ts, false);
            p.headers += extra;
            return p;
        };
        MultipartStreamBuilder b;
        // Bytes ahead of the first boundary must yield no frame: the count below is 8 with them in
        // the stream.
        b.raw("preamble bytes\n");
        b.add(part("20260102102030456", {{"Frametag", "PAUSE"}}));                       // 1
        b.add(part("20260102102030500"));                                                 // 2 tag cleared
        b.add(part("garbage"));                                                           // 3 no pts
        b.add(part("20260102102030500", {{"Datetime", "2026-01-02T10:20:30.456+01:00"}})); // 4
        b.add(part("20261231235959999"));                                                 // 5 Datetime stays
        b.add(part("20260102102030500", {{"Datetime", "2026-01-02T12:00:00Z"}}));         // 6 no millis
        MultipartStreamBuilder::Part pause = MultipartStreamBuilder::pause_part("20260102120000000");
        pause.headers.prepend({"Content-Type", "frame/mjpeg"});
        b.add(pause);                                                                     // 7 pause part
        b.add(part("x", {{"Frametag", "noobjects"}, {"KwDrawoverlay", "rect 1 2 3 4"}})); // 8
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/s", HttpReply::ok(b.data(), multipart_type()));
        QueueParser q(server, "/s", true);
        QVERIFY(q.run_to_end());
        const QList<Frame *> f = q.frames();
        QCOMPARE(f.size(), 8);
        QCOMPARE(f[0]->frametag(), QStringLiteral("PAUSE"));
        QCOMPARE(f[1]->frametag(), QString());
        // A timestamp that cannot be read gives -1 and an empty text, but the part itself is still
        // delivered.
        QCOMPARE(f[2]->pts(), qint64(-1));
        QCOMPARE(QString(f[2]->timestamp()), QString());
        // The offset is taken off: 10:20:30.456 at +01:00 is 09:20:30.456 UTC. The text comes from
        // the Datetime header and not from the part's own timestamp, which says 10:20:30.500.
        QCOMPARE(QString(f[3]->timestamp()), QStringLiteral("2026-01-02 09:20:30.456"));
        // Part 5 has no Datetime, and its own timestamp is the last moment of the year. The text
        // is still the one from part 4, so the value was carried over.
        QCOMPARE(QString(f[4]->timestamp()), QStringLiteral("2026-01-02 09:20:30.456"));
        QCOMPARE(QString(f[5]->timestamp()), QStringLiteral("2026-01-02 12:00:00.000"));
        QCOMPARE(f[5]->pts(), QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(f[6]->frametag(), QStringLiteral("PAUSE"));
        QCOMPARE(f[6]->raw_size(), 2);
        QCOMPARE(f[7]->frametag(), QStringLiteral("noobjects"));
        QCOMPARE(f[7]->drawoverlay(), QStringLiteral("rect 1 2 3 4"));
        // The payload keeps the newline that stands before it, so raw data is one byte longer than
        // what was put into the part: 8 bytes for "PAYLOAD".
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(f[1]->raw_data()), f[1]->raw_size()), QByteArray("\nPAYLOAD"));
        // The pause part and the part with an unreadable time use up numbers like the others, so
        // the sequence has no hole.
        for (int i = 0; i < f.size(); ++i)
            QCOMPARE(f[i]->frame_id(), i + 1);
    }

    // Frame times are UTC whatever the machine's zone: in Paris, an hour of
    // local time is skipped in March and one repeated in October. The pts and
    // the page's text keep the stream's UTC; what the tile shows is the
    // user's zone, as the players, exports and file names give it (the same
    // local time twice in October, none skipped in March).
    void frame_times_are_utc_in_any_zone_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("datetime");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("shown");
        const auto utc = [](int mo, int d, int h, int mi, int s, int ms) {
            return QDateTime(QDate(2026, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        // Paris goes from 02:00 to 03:00 on 29 March 2026 and from 03:00 back to 02:00 on 25
        // October, both at 01:00 UTC. Read as Paris time, 02:30 would not exist on the first day
        // and would be ambiguous on the second; read as UTC, both are plain moments.
        const QDateTime skipped = utc(3, 29, 2, 30, 0, 250);
        const QDateTime repeated = utc(10, 25, 2, 30, 0, 250);
        // A Datetime with neither Z nor offset counts as UTC. The tile shows it two hours later,
        // as summer time has begun at 01:00 UTC.
        QTest::newRow("skipped hour") << "20260329023000250" << "2026-03-29T02:30:00.250" << skipped
                                      << "2026-03-29 04:30:00.250";
        QTest::newRow("skipped hour, UTC marked") << "20260329023000250" << "2026-03-29T02:30:00.250Z" << skipped
                                                  << "2026-03-29 04:30:00.250";
        // The same moment written with an offset: 04:30 at +02:00 is 02:30 UTC, so the expected
        // timestamp and the shown text are those of the two rows above.
        QTest::newRow("skipped hour, from Paris") << "20260329023000250" << "2026-03-29T04:30:00.250+02:00" << skipped
                                                  << "2026-03-29 04:30:00.250";
        QTest::newRow("repeated hour") << "20261025023000250" << "2026-10-25T02:30:00.250" << repeated
                                       << "2026-10-25 03:30:00.250";
        QTest::newRow("repeated hour, from Paris") << "20261025023000250" << "2026-10-25T03:30:00.250+01:00"
                                                   << repeated << "2026-10-25 03:30:00.250";
        QTest::newRow("summer") << "20260701080000000" << "2026-07-01T10:00:00.000+02:00" << utc(7, 1, 8, 0, 0, 0)
                                << "2026-07-01 10:00:00.000";
        // One millisecond before the change the zone is still at +01:00, so 00:59:59.999 is shown
        // as 01:59:59.999. The next row is one millisecond later and shows 03:00, the hour between
        // being skipped.
        QTest::newRow("last moment before March's change")
            << "20260329005959999" << "2026-03-29T00:59:59.999Z" << utc(3, 29, 0, 59, 59, 999) << "2026-03-29 01:59:59.999";
        QTest::newRow("first moment after March's change")
            << "20260329010000000" << "2026-03-29T01:00:00.000" << utc(3, 29, 1, 0, 0, 0) << "2026-03-29 03:00:00.000";
        // This row and the next are an hour apart in UTC, 00:30 and 01:30, and are shown with the
        // same text. Only the offset in the Datetime tells them apart, so dropping it would give
        // both the same timestamp.
        QTest::newRow("October's 02:30, summer time")
            << "20261025003000250" << "2026-10-25T02:30:00.250+02:00" << utc(10, 25, 0, 30, 0, 250)
            << "2026-10-25 02:30:00.250";
        QTest::newRow("October's 02:30, winter time")
            << "20261025013000250" << "2026-10-25T02:30:00.250+01:00" << utc(10, 25, 1, 30, 0, 250)
            << "2026-10-25 02:30:00.250";
        // The conversion has to carry into the day, the month and the year: 00:30 on 1 January
        // 2027 at +01:00 is still 31 December 2026 in UTC.
        QTest::newRow("winter, another day than UTC's")
            << "20261231233000000" << "2027-01-01T00:30:00.000+01:00" << utc(12, 31, 23, 30, 0, 0)
            << "2027-01-01 00:30:00.000";
    }
    // Follows one moment through the chain: the timestamp gives the pts and a UTC text, and
    // shown_time() turns that text into local time. The Datetime is converted the other way, back
    // to the 17 digits, and must meet the same timestamp.
    void frame_times_are_utc_in_any_zone()
    {
        QFETCH(QString, timestamp);
        QFETCH(QString, datetime);
        QFETCH(QDateTime, moment);
        QFETCH(QString, shown);
        // Put in place before the first conversion, so that the row does not depend on the zone of
        // the machine it runs on.
        ScopedTimeZone paris("Europe/Paris");
        QString display_text;
        QCOMPARE(KWStreamParser::timestamp_to_pts(timestamp, &display_text), moment.toMSecsSinceEpoch());
        QCOMPARE(display_text, moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        QCOMPARE(KWStreamParser::shown_time(display_text), shown);
        QCOMPARE(KWStreamParser::datetime_to_timestamp(datetime), timestamp);
        // Not 17 digits: no time at all.
        QCOMPARE(KWStreamParser::timestamp_to_pts(timestamp.left(16), &display_text), qint64(-1));
        // The text was filled by the first call above. Finding it empty shows that a conversion
        // that fails clears it, so a caller does not go on showing the previous frame's time.
        QVERIFY(display_text.isEmpty());
    }

    // A text that is no frame time (a camera's message) is shown as it is.
    void a_message_in_place_of_a_time_is_shown_unchanged()
    {
        ScopedTimeZone paris("Europe/Paris");
        // The last two come close to a time: one has a date behind a word, the other lacks the
        // seconds and milliseconds. Only the full form "yyyy-MM-dd HH:mm:ss.zzz" is converted in
        // the rows above.
        for (const QString &text : {QString(), QStringLiteral("No Frame"), QStringLiteral("REPLAY 2026-07-01"),
                                    QStringLiteral("2026-07-01 10:00")})
            QCOMPARE(KWStreamParser::shown_time(text), text);
    }

    void the_parser_type_is_known_by_name()
    {
        // The lookup by name has to come first. Asking fromType() for its id registers the type,
        // so the other order could find a name that only this function had registered.
        const QMetaType type = QMetaType::fromName("KWStreamParser");
        QVERIFY(type.isValid());
        QCOMPARE(type.id(), QMetaType::fromType<KWStreamParser>().id());
    }

    // Five h264 pictures and then three mjpeg ones arrive in one transfer, to a parser that was
    // told h264. The two clips differ in width, so a width of 96 from the sixth frame on shows
    // that the new decoder made those pictures.
    void codec_switch_opens_the_new_decoder()
    {
        const LiveMedia::Clip h264 = LiveMedia::clip("h264", 160, 120, 5);
        const LiveMedia::Clip jpeg = LiveMedia::clip("mjpeg", 96, 64, 3);
        MultipartStreamBuilder b;
        b.add_packets("h264", MultipartStreamBuilder::packets_from_file(h264.path), kStart, 25);
        // The second clip starts a second after the first, whose last packet is stamped kStart +
        // 160, so the times go on rising across the switch.
        b.add_packets("mjpeg", MultipartStreamBuilder::packets_from_file(jpeg.path), kStart + 1000, 25);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/s", HttpReply::ok(b.data(), multipart_type()));
        QueueParser q(server, "/s", false, "h264");
        QVERIFY(q.run_to_end());
        const QList<Frame *> f = q.frames();
        QCOMPARE(f.size(), 8);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(f[i]->width(), 160);
        for (int i = 5; i < 8; ++i) {
            QVERIFY(f[i]->avframe());
            QCOMPARE(f[i]->width(), 96);
        }
    }

    // The stream is valid multipart with a codec the parser cannot decode. The thread must end
    // without being asked to, and no frame may reach the queue for either part.
    void unknown_codec_stops_the_parser_without_delivery()
    {
        MultipartStreamBuilder b;
        b.add(MultipartStreamBuilder::canonical("vp8", "x", "20260101000000000", true));
        b.add(MultipartStreamBuilder::canonical("vp8", "y", "20260101000000040", true));
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/s", HttpReply::ok(b.data(), multipart_type()));
        QueueParser q(server, "/s", false);
        QVERIFY(q.run_to_end());
        QCOMPARE(q.queue.frames.size(), size_t(0));
        // Only the helper's destructor calls threadStop(), and it has not run yet, so the flag was
        // set by the parser itself.
        QVERIFY(q.parser->is_stopping());
    }

    // Nothing takes frames out of the queue here, so the pressure never eases and the outcome
    // depends only on the parser. Six parts come in, and the last alone is a key part.
    void back_pressure_holds_then_drops_non_key_parts()
    {
        MultipartStreamBuilder b;
        for (int i = 0; i < 6; ++i)
            b.add(MultipartStreamBuilder::canonical("mjpeg", "x", MultipartStreamBuilder::timestamp_text(kStart + i), i == 5));
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/s", HttpReply::ok(b.data(), multipart_type()));
        QueueParser q(server, "/s", true);
        q.parser->set_max_list_size(3);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(q.run_to_end(30000));
        // Four parts fill the queue past 3; the fifth waits 2 s and is
        // dropped; the key part passes at once.
        QCOMPARE(q.queue.frames.size(), size_t(5));
        QCOMPARE(q.parser->back_pressure_drops(), 1);
        QCOMPARE(q.parser->back_pressure_waits(), KWStreamParser::kBackPressureMaxWaits);
        QCOMPARE(q.parser->back_pressure_events(), 1);
        // The dropped part still used up its number, so the queue ends with 6 although it holds
        // five frames. A reader of the numbers can tell from the hole that something was left out.
        QVERIFY(q.queue.frames.back()->frame_id() == 6);
    }

    // With no host there is nothing to connect to, so the thread must end promptly. The owner
    // relies on can_delete to dispose of the parser, and a second emission could make it do so
    // twice.
    void empty_host_fails_at_once_with_one_can_delete()
    {
        KWStreamParser parser("http", "", "80", "", "/s", false, "h264", false, nullptr);
        QSignalSpy spy(&parser, &KWStreamParser::can_delete);
        parser.start();
        QVERIFY(parser.wait(5000));
        QVERIFY(waitUntil([&] { return spy.count() >= 1; }, 2000));
        // Waiting for a count of one or more cannot see a surplus signal. The extra turn of the
        // event loop gives a second one the time to arrive before the exact comparison.
        spin(50);
        QCOMPARE(spy.count(), 1);
    }

    // Only the endings ".264" and ".265" lose their dot. The "x.26" row guards against code that
    // strips any dot it finds.
    void codec_name_drops_the_dot_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        QTest::newRow("h.264 form") << "frame.264" << "frame264";
        QTest::newRow("h.265 form") << "frame.265" << "frame265";
        QTest::newRow("plain name") << "h264" << "h264";
        QTest::newRow("other dots stay") << "x.26" << "x.26";
    }
    // The name is settled in the constructor, so the thread is not started. The summary is
    // compared by its beginning only, which pins the zeroed state of a fresh parser and leaves
    // room for more fields behind it.
    void codec_name_drops_the_dot()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        KWStreamParser parser("http", "127.0.0.1", "1", "", "/s", false, given, false, nullptr);
        QCOMPARE(parser.codec(), kept);
        QVERIFY(parser.state_summary().startsWith("byte_cap=0 img_cap=0 firstframe=0 stop=0 pause=0 err_count=0"));
    }
};

// Checks of the display thread together with the parser it owns. With a buffer above 0 the
// display's own thread paces pictures out of a queue; with 0 only the parser's thread runs and
// hands them over directly. Many tests use both ways, since stops, pauses and reconnects take
// different paths in them.
class TestDisplayStream : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Made once in initTestCase() and only read afterwards. The tests count on its 20 pictures of
    // 160x120.
    LiveMedia::Clip m_clip;
    // The packets of that clip, each with its payload and whether it is a key frame.
    QList<QPair<QByteArray, bool>> m_packets;

    new_display_thread *make_thread(FrameSink &sink, const TestHttpServer &server, const QString &path,
                                    int buffer_ms, bool loop = false, const QString &token = QString())
    {
        return make_thread_at(sink, server.isSecure() ? "https" : "http", server.port(), path, buffer_ms, loop, token);
    }
    // Builds and starts a display. The sink is attached before the parser is created and started,
    // or the first status or picture could be missed. The caller does not delete the result: it
    // emits display_stop on the sink and waits for the object to go. The port is passed in by
    // itself so that a display can also be aimed at one where nobody listens yet.
    new_display_thread *make_thread_at(FrameSink &sink, const QString &scheme, quint16 port, const QString &path,
                                       int buffer_ms, bool loop = false, const QString &token = QString())
    {
        auto *thread = new new_display_thread;
        thread->set_name("cam");
        thread->set_buffer_ms(buffer_ms);
        sink.attach(thread);
        thread->init_stream_parser(scheme, "127.0.0.1", QString::number(port), QString(), path, false, "h264", loop,
                                   QString(), QString(), false, token);
        // Only one of the two is started here. A buffered display starts as a thread of its own,
        // while a direct one has nothing to pace and starts just its parser.
        if (buffer_ms > 0)
            thread->start();
        else
            thread->start_stream_parser();
        return thread;
    }
    QByteArray stream_bytes(double fps = 25) const
    {
        MultipartStreamBuilder b;
        b.add_packets("h264", m_packets, kStart, fps);
        return b.data();
    }
    // The same stream cut into one piece a packet, so that a test can choose when each one is sent
    // or join a few of them. Each builder starts afresh, so the time is worked out here: packet 3
    // at 25 pictures a second gets 3 * 1000 / 25 = 120 ms.
    QList<QByteArray> stream_parts(double fps = 25) const
    {
        QList<QByteArray> parts;
        for (int i = 0; i < m_packets.size(); ++i) {
            MultipartStreamBuilder one;
            one.add_packets("h264", {m_packets[i]}, kStart + qint64(i * 1000 / fps), fps);
            parts.append(one.data());
        }
        return parts;
    }

    // A direct stream that the test feeds part by part, its first picture shown.
    struct FedDirectStream
    {
        TestHttpServer server;
        std::shared_ptr<TestHttpStream> stream = std::make_shared<TestHttpStream>();
        FrameSink sink;
        // Only watches the display. A test that uses this struct has to emit display_stop and wait
        // until this pointer is null before the struct goes, as the server and the sink are still
        // in use until then.
        QPointer<new_display_thread> thread;
    };
    // Returns false at the first step that fails, so the caller can check it with QVERIFY. On
    // success exactly one picture was shown, no more data is on its way, and the transfer is still
    // open.
    bool start_direct(FedDirectStream &fed)
    {
        if (!fed.server.listen())
            return false;
        fed.server.on("GET", "/live", HttpReply::streamed(fed.stream, multipart_type()));
        fed.thread = make_thread(fed.sink, fed.server, "/live", 0);
        if (!fed.stream->waitForClient(15000))
            return false;
        fed.stream->push(stream_parts()[0]);
        return waitUntil([&] { return fed.sink.pictures.size() == 1; }, 15000);
    }

    // The packets one a part, 40 ms apart, as a camera sends them.
    template <typename Packets> static void feed_one_by_one(TestHttpStream &stream, const Packets &packets)
    {
        for (int i = 0; i < packets.size(); ++i) {
            MultipartStreamBuilder one;
            one.add_packets("h264", {packets[i]}, kStart + qint64(i) * 40, 25);
            stream.push(one.data());
            // The pause gives the sink time to answer each picture. In direct mode a picture that
            // arrives before the previous one was painted is dropped, so pushing without it would
            // lose some.
            spin(40);
        }
    }

private slots:
    void initTestCase()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg and ffprobe are needed");
        m_clip = LiveMedia::clip("h264", 160, 120, 20);
        m_packets = MultipartStreamBuilder::packets_from_file(m_clip.path);
        // Checked once here because later code indexes parts 0 to 19 and compares counts with 20.
        QCOMPARE(m_packets.size(), 20);
        // Being set is enough, whatever the value, even an empty one.
        if (qEnvironmentVariableIsSet("OSTREL_LIVE_DEBUG"))
            Http_singleton::instance()->set_debug_level(1);
        BuiltinCertificateAuthority::replace({TestCertificates::instance().ca().certificate});
    }
    void cleanupTestCase() { BuiltinCertificateAuthority::restore(); }

    // A buffered stream's reading and decoding thread steps down; its
    // pacing thread (which hands pictures to the painting on time) and a
    // direct stream's thread stay level with the painting.
    void buffered_streams_run_below_direct_ones_data()
    {
        QTest::addColumn<int>("buffer_ms");
        QTest::addColumn<int>("steps");
        QTest::newRow("buffered") << 200 << ThreadPriority::kBufferedSteps;
        QTest::newRow("direct") << 0 << 0;
    }
    // The priority can only be read from inside the thread concerned. The two handlers are
    // therefore called directly, in the thread that emits the signal, and store what they find for
    // the test's thread to compare.
    void buffered_streams_run_below_direct_ones()
    {
        QFETCH(int, buffer_ms);
        QFETCH(int, steps);
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, multipart_type()));
        FrameSink sink;
        // Written by other threads, hence atomic. Nice values lie between -20 and 19, so -100 can
        // only mean that the handler has not run yet.
        std::atomic<int> parser_nice{-100};
        std::atomic<int> display_nice{-100};
        // Built by hand rather than with make_thread(), which starts the display before it
        // returns: the handlers below have to be connected first.
        QPointer<new_display_thread> thread = new new_display_thread;
        thread->set_name("cam");
        thread->set_buffer_ms(buffer_ms);
        // The speed is told by the parser's thread only; a picture is handed
        // over by the pacing thread (buffered) or the parser's (direct).
        connect(thread, &new_display_thread::send_streamparser_speed, thread,
                [&] { parser_nice = ThreadPriority::current_thread_nice(); }, Qt::DirectConnection);
        connect(thread, &new_display_thread::set_display_frame, thread,
                [&] { display_nice = ThreadPriority::current_thread_nice(); }, Qt::DirectConnection);
        sink.attach(thread);
        thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/live", false,
                                   "h264", false, QString(), QString(), false, QString());
        if (buffer_ms > 0)
            thread->start();
        else
            thread->start_stream_parser();
        QVERIFY(stream->waitForClient(15000));
        for (const QByteArray &part : stream_parts()) {
            stream->push(part);
            spin(40);
        }
        QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty() && parser_nice != -100 && display_nice != -100; },
                          20000));
        const int base = ThreadPriority::current_thread_nice();
        // Nice values end at 19, so a run that is already lowered is clipped there: from a base of
        // 17, five steps would give 19 and not 22.
        QCOMPARE(parser_nice.load(), std::min(19, base + steps));
        QCOMPARE(display_nice.load(), base);
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
        spin(50);
    }

    // One direct stream from its first byte through refusals to its stop. It checks the token
    // header, the signals the page gets, the pixels, the error text and the pause between two
    // refused requests.
    void direct_mode_hands_held_pictures_to_the_canvas()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The latest route wins: the stream once, then refusals.
        server.on("GET", "/live", HttpReply::withStatus(503, "Error : camera unknown\n", "text/plain"));
        // Parts 250 ms apart: the canvas has time to answer each picture,
        // even with the GUI thread starved on a machine running eight jobs
        // per core (100 ms let only 4 of 20 through there).
        server.on("GET", "/live", HttpReply::slow(stream_parts(), 250, false, multipart_type()), 1);
        FrameSink sink;
        // Set before the display starts, since the pixels are compared only after the stream has
        // ended.
        sink.keep_pixels = true;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", 0, false, "tok123");
        // A picture that comes while the canvas has not painted the previous
        // one is dropped, so a loaded machine (two suites on two cores) may
        // show fewer than were sent; a quarter of them is the floor.
        QVERIFY(waitUntil([&] { return server.requestCount("/live") >= 2; }, 20000));
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer slows decoding many times over: its run is
        // about the hand-off's races, and one picture through is enough.
        const int floor = 1;
#else
        const int floor = stream_parts().size() / 4;
#endif
        QVERIFY2(sink.pictures.size() >= floor, qPrintable(QString::number(sink.pictures.size())));
        QVERIFY(server.requestCount("/live") >= 1);
        QCOMPARE(server.requests("/live").first().header("x-auth-token"), QByteArray("tok123"));
        QCOMPARE(sink.start_markers, 1);
        QCOMPARE(sink.statuses.first(), QStringLiteral("connected"));
        QCOMPARE(sink.codec_sizes.first(), qMakePair(160, 120));
        QVERIFY(!sink.speeds.isEmpty());
        // Each picture still holds what was decoded for it.
        const QByteArray reference = LiveMedia::reference_bgra(m_clip);
        for (const FrameSink::Picture &p : sink.pictures) {
            // Pictures may have been dropped, so the place in the list says nothing about which
            // one it is. The frame number does: picture 7 is compared with reference 6, which
            // begins at byte 460800.
            const int index = p.frame_id - 1;
            const uchar *ref = reinterpret_cast<const uchar *>(reference.constData()) + qsizetype(index) * 160 * 120 * 4;
            QVERIFY(LiveMedia::mean_difference(reinterpret_cast<const uchar *>(p.bgra.constData()), 160 * 4, ref,
                                               160 * 4, 160, 120) < 2.0);
        }
        // The server then refuses: its text is shown without "Error :".
        QVERIFY(waitUntil([&] {
            // The comparison is exact: the space after the colon stays, and the newline at the end
            // of the reply is gone.
            for (const auto &e : sink.errors)
                if (e.second == QStringLiteral(" camera unknown"))
                    return true;
            return false;
        }, 20000));
        // A refused stream is asked for again, after a pause of 3 s: the
        // time between two refusals as they come.
        QElapsedTimer clock;
        clock.start();
        int seen = server.requestCount("/live");
        qint64 last = -1;
        qint64 gap = -1;
        QVERIFY(waitUntil([&] {
            const int now = server.requestCount("/live");
            // The first request seen only sets the starting point, as the clock was started at
            // some moment between two requests. The gap is taken from the second one, so it covers
            // one full interval.
            if (now > seen) {
                if (last >= 0)
                    gap = clock.elapsed() - last;
                last = clock.elapsed();
                seen = now;
            }
            return gap >= 0;
        }, 20000));
        // The bound is lower than the pause itself because requests are noticed by polling: seeing
        // the first of the two late makes the measured gap shorter.
        QVERIFY2(gap >= 2000, qPrintable(QString::number(gap)));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
        spin(50);
        // Each picture handed out must have given its buffer back, also the last ones before the
        // stop. The short spin above lets signals that are still queued arrive first.
        QCOMPARE(sink.released_buffers, sink.pictures.size());
    }

    // Unlike the direct mode, nothing may be lost here: all 20 pictures must come out, numbered 1
    // to 20 in order.
    void buffered_mode_paces_every_picture_in_order()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, multipart_type()));
        FrameSink sink;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", 200);
        QVERIFY(stream->waitForClient(15000));
        // At the camera's own pace: a burst beyond the queue bound is trimmed.
        QElapsedTimer feed;
        feed.start();
        qint64 last_push = -1;
        qint64 longest_gap = 0;
        for (const QByteArray &part : stream_parts()) {
            stream->push(part);
            // Records how evenly the parts really went out. The number of times the stream may
            // buffer depends on it at the end.
            if (last_push >= 0)
                longest_gap = std::max(longest_gap, feed.elapsed() - last_push);
            last_push = feed.elapsed();
            spin(40);
        }
        // Kept in a variable so that the state can be printed before the check ends the function.
        const bool all = waitUntil([&] { return sink.pictures.size() >= 20; }, 20000);
        if (!all)
            qWarning() << "pictures" << sink.pictures.size() << "consumed" << sink.consumed_frames << thread->state_summary();
        QVERIFY(all);
        for (int i = 0; i < sink.pictures.size(); ++i)
            QCOMPARE(sink.pictures[i].frame_id, i + 1);
        QCOMPARE(sink.pictures.first().timestamp, QStringLiteral("2026-01-01 00:00:00.000"));
        QCOMPARE(sink.pictures.first().fps, 25.0);
        // The bound is not the initial one: it has been worked out again from the rate the stream
        // announced and the 200 ms of buffer.
        QCOMPARE(thread->max_list_size(), new_display_thread::list_size_for(25, 200));
        int finished_buffering = 0;
        // A report pairs "still buffering" with a percentage. Only false together with 100 marks
        // the end of a filling, so the progress reports in between are not counted.
        for (const auto &r : sink.buffering_reports)
            finished_buffering += (!r.first && r.second == 100.0) ? 1 : 0;
        // A steady feed fills the 200 ms buffer once. A feed this test could
        // not keep steady (a starved machine) may let the queue run dry, and
        // the stream then rightly buffers again.
        if (longest_gap < 100)
            QCOMPARE(finished_buffering, 1);
        else
            QVERIFY2(finished_buffering >= 1, qPrintable(QString::number(longest_gap)));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
        spin(50);
        QCOMPARE(sink.released_buffers, sink.pictures.size());
        QCOMPARE(sink.consumed_frames, 20);
    }

    void small_display_pictures_match_ffmpeg_scaling_data()
    {
        QTest::addColumn<int>("buffer_ms");
        QTest::addColumn<bool>("at_decode");
        // The widest picture that came out of the queue. It is 0 for the direct rows, where the
        // queue is not used at all.
        QTest::addColumn<int>("queued_width");
        // The width of the last picture kept for snapshots. With a buffer it is whatever the queue
        // carried, so a strip tile keeps only the small one.
        QTest::addColumn<int>("kept_width");
        QTest::newRow("strip tile: converted on decoding") << 200 << true << 160 << 160;
        QTest::newRow("converted by the display thread") << 200 << false << 640 << 640;
        // Shown as decoded, without a buffer (a live tile's default): made
        // small on decoding whatever the tile; the kept last picture, which
        // the full snapshot takes, stays the camera's size.
        QTest::newRow("direct: converted on decoding") << 0 << false << 0 << 640;
        QTest::newRow("direct strip tile: converted on decoding") << 0 << true << 0 << 640;
    }
    void small_display_pictures_match_ffmpeg_scaling()
    {
        // A 640x360 camera in a 160x160 tile: 160x90 pictures, the same
        // whichever thread converts them, and the same as ffmpeg's bilinear
        // scaling; converted on decoding, the queue carries only those.
        QFETCH(int, buffer_ms);
        QFETCH(bool, at_decode);
        QFETCH(int, queued_width);
        QFETCH(int, kept_width);
        const LiveMedia::Clip clip = LiveMedia::clip("h264", 640, 360, 12);
        QVERIFY(!clip.path.isEmpty());
        const auto packets = MultipartStreamBuilder::packets_from_file(clip.path);
        QCOMPARE(packets.size(), 12);
        const QByteArray reference = LiveMedia::ffmpeg_bgra(clip.path, 160, 90, "bilinear");
        // 12 pictures of 160 * 90 * 4 = 57600 bytes make 691200. A short reference would otherwise
        // be read past its end in the loop below.
        QCOMPARE(reference.size(), 12 * 160 * 90 * 4);
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/tile", HttpReply::streamed(stream, multipart_type()));
        FrameSink sink;
        sink.keep_pixels = true;
        QPointer<new_display_thread> thread = new new_display_thread;
        thread->set_name("tile");
        thread->set_buffer_ms(buffer_ms);
        // Size and scaling mode are set before the parser is created, so that the first picture is
        // already made for the tile.
        thread->set_plugin_size(160, 160, true, 0);
        thread->set_scale_at_decode(at_decode);
        sink.attach(thread);
        thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/tile", false,
                                   "h264", false, QString(), QString(), false, QString());
        if (buffer_ms > 0)
            thread->start();
        else
            thread->start_stream_parser();
        QVERIFY(stream->waitForClient(15000));
        feed_one_by_one(*stream, packets);
        // All twelve must arrive, in direct mode as well: feeding them one by one leaves the sink
        // time to take each.
        QVERIFY(waitUntil([&] { return sink.pictures.size() >= 12; }, 20000));
        QCOMPARE(sink.codec_sizes.first(), qMakePair(640, 360));
        for (const FrameSink::Picture &p : sink.pictures) {
            QCOMPARE(p.width, 160);
            QCOMPARE(p.height, 90);
            const uchar *ref = reinterpret_cast<const uchar *>(reference.constData())
                + qsizetype(p.frame_id - 1) * 160 * 90 * 4;
            const uchar *got = reinterpret_cast<const uchar *>(p.bgra.constData());
            const double mean = LiveMedia::mean_difference(got, 160 * 4, ref, 160 * 4, 160, 90);
            QVERIFY2(mean < 1.0, qPrintable(QStringLiteral("picture %1: mean difference %2").arg(p.frame_id).arg(mean)));
        }
        // The frame belongs to this function: copy_last_frame() fills it and reports failure with
        // a negative value, and av_frame_free() releases it. The copy is taken before
        // display_stop, as the display object is gone after that.
        AVFrame *last = av_frame_alloc();
        QVERIFY(thread->copy_last_frame(last) >= 0);
        QCOMPARE(last->width, kept_width);
        av_frame_free(&last);
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
        spin(50);
        QCOMPARE(sink.widest_consumed_picture, queued_width);
        QCOMPARE(sink.released_buffers, sink.pictures.size());
    }

    void a_direct_display_follows_the_cameras_size_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("camera");
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("then");
        // Small: made at the tile's size on decoding. Large (full screen, a
        // large tile): the picture keeps the camera's size, as converted
        // before, and takes the camera's new size, not stretched to the old.
        QTest::newRow("small tile") << 160 << QSize(640, 360) << QSize(160, 90) << QSize(160, 120);
        // The camera's picture is wider than the 1000 pixels of the display and still comes
        // through unscaled.
        QTest::newRow("large display") << 1000 << QSize(1280, 720) << QSize(1280, 720) << QSize(640, 480);
    }
    // Two clips of six pictures are sent as one h264 stream, as if the camera had been set to
    // another size. The codec name does not change, so the display can learn of the new size only
    // from the decoded pictures.
    void a_direct_display_follows_the_cameras_size()
    {
        QFETCH(int, side);
        QFETCH(QSize, camera);
        QFETCH(QSize, first);
        QFETCH(QSize, then);
        const LiveMedia::Clip wide = LiveMedia::clip("h264", camera.width(), camera.height(), 6);
        const LiveMedia::Clip narrow = LiveMedia::clip("h264", 640, 480, 6);
        QVERIFY(!wide.path.isEmpty() && !narrow.path.isEmpty());
        const auto packets = MultipartStreamBuilder::packets_from_file(wide.path)
            + MultipartStreamBuilder::packets_from_file(narrow.path);
        QCOMPARE(packets.size(), 12);
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/cam", HttpReply::streamed(stream, multipart_type()));
        FrameSink sink;
        QPointer<new_display_thread> thread = new new_display_thread;
        thread->set_name("cam");
        thread->set_buffer_ms(0);
        thread->set_plugin_size(side, side, true, 0);
        sink.attach(thread);
        thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/cam", false,
                                   "h264", false, QString(), QString(), false, QString());
        thread->start_stream_parser();
        QVERIFY(stream->waitForClient(15000));
        feed_one_by_one(*stream, packets);
        QVERIFY(waitUntil([&] { return sink.pictures.size() >= 12; }, 20000));
        // Pictures 0 to 5 come from the first clip and 6 to 11 from the second. The size has to
        // change exactly at 6: one picture later would mean it had been stretched to the old
        // shape.
        for (int i = 0; i < sink.pictures.size(); ++i)
            QCOMPARE(QSize(sink.pictures[i].width, sink.pictures[i].height), i < 6 ? first : then);
        QCOMPARE(sink.codec_sizes.first(), qMakePair(camera.width(), camera.height()));
        QCOMPARE(sink.codec_sizes.last(), qMakePair(640, 480));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    // Without a rate the display cannot tell how many pictures fill 500 ms. It must give up
    // buffering, say so once and show the pictures, rather than wait for a buffer that is never
    // counted as full.
    void stream_without_rate_stops_buffering()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        MultipartStreamBuilder b;
        // The parts are built one by one because add_packets() takes a rate, while canonical() is
        // given none.
        for (int i = 0; i < m_packets.size(); ++i)
            b.add(MultipartStreamBuilder::canonical("h264", m_packets[i].first,
                                                    MultipartStreamBuilder::timestamp_text(kStart + i * 40),
                                                    m_packets[i].second));
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, multipart_type()));
        FrameSink sink;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", 500);
        QVERIFY(stream->waitForClient(15000));
        stream->push(b.data());
        QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty(); }, 20000));
        QCOMPARE(sink.stop_buffering_count, 1);
        QVERIFY(!thread->stream_parser()->is_buffering());
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void broken_transfer_restarts_and_continues()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QList<QByteArray> parts = stream_parts();
        QByteArray first_half;
        for (int i = 0; i < 10; ++i)
            first_half += parts[i];
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, multipart_type()));
        // The later route is used first and only once: the first request gets ten pictures and
        // then the end of the reply. The second request falls through to the stream that stays
        // open, so the client waited for below is already the reconnected one.
        server.on("GET", "/live", HttpReply::ok(first_half, multipart_type()), 1);
        FrameSink sink;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", 0);
        QVERIFY(stream->waitForClient(15000));
        for (int i = 10; i < parts.size(); ++i) {
            stream->push(parts[i]);
            spin(40);
        }
        // The reader keeps its state across the restart: numbering goes on.
        QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty() && sink.pictures.last().frame_id > 10; }, 20000));
        // Exactly two requests: the restart took one attempt, and the transfer that followed it
        // was kept.
        QCOMPARE(server.requestCount("/live"), 2);
        QVERIFY(sink.statuses.contains("disconnecting"));
        // The start is announced to the page once for the stream's life, not again for the second
        // transfer.
        QCOMPARE(sink.start_markers, 1);
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    // A camera that stops sending with its link still open (a cable pulled
    // between it and a switch): the page is told it is gone and a new
    // transfer is begun about ten seconds after the last byte, direct or
    // buffered alike.
    void a_camera_that_stops_sending_is_noticed_in_about_ten_seconds_data()
    {
        QTest::addColumn<int>("buffer_ms");
        QTest::addColumn<bool>("trickle");
        QTest::newRow("direct") << 0 << false;
        QTest::newRow("buffered") << 200 << false;
        // A link that still brings a byte now and then, never a picture.
        QTest::newRow("direct, a byte now and then") << 0 << true;
    }
    // Sends twenty pictures, falls silent with the connection open and measures how long the page
    // is left unaware. The clock starts after the last whole part, also in the row where stray
    // bytes go on arriving.
    void a_camera_that_stops_sending_is_noticed_in_about_ten_seconds()
    {
        QFETCH(int, buffer_ms);
        QFETCH(bool, trickle);
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, multipart_type()));
        FrameSink sink;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", buffer_ms);
        QVERIFY(stream->waitForClient(15000));
        for (const QByteArray &part : stream_parts()) {
            stream->push(part);
            spin(40);
        }
        QElapsedTimer silent;
        silent.start();
        QTimer trickling;
        // The bytes belong to no part, so no picture can come of them. They keep the link busy,
        // which would put off a limit that only looked at incoming data.
        QObject::connect(&trickling, &QTimer::timeout, [&] { stream->push(QByteArray(1, 'x')); });
        if (trickle)
            trickling.start(300);
        QVERIFY(waitUntil([&] { return sink.pictures.size() >= 10 && sink.statuses.contains("connected"); }, 20000));
        // Checked before the long wait, or a "disconnecting" from an earlier hiccup would pass for
        // the one that is being timed.
        QVERIFY(!sink.statuses.contains("disconnecting"));
        // Bounded well past the old twenty-odd seconds, to tell how late it came.
        QVERIFY(waitUntil([&] { return sink.statuses.contains("disconnecting"); }, 40000));
        const qint64 noticed = silent.elapsed();
        // Stopped before the reconnect is awaited, so that no stray bytes get into the next
        // transfer.
        trickling.stop();
        qInfo("silent camera noticed after %lld ms", noticed);
        QVERIFY2(noticed >= 9000 && noticed < 13500, qPrintable(QString::number(noticed)));
        QVERIFY(waitUntil([&] { return server.requestCount("/live") >= 2; }, 15000));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    // A server that refuses connections for a while (a restart, an upgrade)
    // and then serves again: a few attempts on a growing delay, the page told
    // once per change, pictures again within the back-off's cap, and a stop
    // during a waiting retry ends it at once.
    void refusing_server_is_retried_on_a_capped_back_off_data()
    {
        // A link that brings a byte now and then is the silent camera's
        // case above: a refused connection brings no byte at all.
        QTest::addColumn<int>("buffer_ms");
        QTest::newRow("direct") << 0;
        QTest::newRow("buffered") << 200;
    }
    // Goes through a server's absence, return and second absence with one display. The list of
    // statuses is compared whole each time, so a message repeated at every failed attempt would
    // show.
    void refusing_server_is_retried_on_a_capped_back_off()
    {
        QFETCH(int, buffer_ms);
        // Nobody listens on this port yet, so connections are refused. The server takes the same
        // port later, and the display finds it there without being told.
        const quint16 port = TestHttpServer::unusedPort();
        QVERIFY(port != 0);
        FrameSink sink;
        LogCapture logs;
        QPointer<new_display_thread> thread = make_thread_at(sink, "http", port, "/live", buffer_ms);
        // The display deletes its parser on a stop.
        QPointer<KWStreamParser> parser = thread->stream_parser();
        constexpr int kRefusedMs = 4000;
        spin(kRefusedMs);
        // 100 ms, then 0.5, 1 and 2 s: five attempts at most in 4 s, where an
        // immediate restart made hundreds.
        const int attempts = parser->failed_attempts();
        // Attempts fall at about 0, 100, 600, 1600 and 3600 ms, and the next would be at 7600,
        // after the 4 s. The range leaves room for a slow machine and for one attempt more.
        QVERIFY2(attempts >= 3 && attempts <= 6, qPrintable(QString::number(attempts)));
        QCOMPARE(sink.statuses, QList<QString>{"disconnected"});
        QVERIFY2(logs.count("next attempt in") <= attempts, qPrintable(logs.matching("next attempt in").join('\n')));

        TestHttpServer server;
        auto stream = std::make_shared<TestHttpStream>();
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        server.on("GET", "/live", HttpReply::streamed(stream, multipart_type()));
        QElapsedTimer back;
        back.start();
        stream->push(stream_bytes());
        // The attempt under way may have just missed the server, so up to one full delay can pass
        // before the next. The wait is generous, and the tighter limit is checked after it.
        QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty(); }, KWStreamParser::kRetryCapMs + 5000));
        QVERIFY2(back.elapsed() < KWStreamParser::kRetryCapMs + 1000, qPrintable(QString::number(back.elapsed())));
        waitUntil([&] { return sink.statuses.size() >= 2; }, 2000);
        QCOMPARE(sink.statuses, (QList<QString>{"disconnected", "connected"}));

        // The server goes away again: the next wait is a long one.
        stream->abort();
        // Both steps are needed: the abort cuts the running transfer, and closing the listener
        // makes the attempts that follow fail.
        server.close();
        // The count must go on from where it was. Had the short success reset it, it would start
        // again at 1 and the next delay would be 100 ms.
        QVERIFY(waitUntil([&] { return parser->is_waiting_retry() && parser->failed_attempts() >= attempts + 1; },
                          KWStreamParser::kRetryCapMs + 5000));
        waitUntil([&] { return sink.statuses.size() >= 4; }, 2000);
        QCOMPARE(sink.statuses, (QList<QString>{"disconnected", "connected", "disconnecting", "disconnected"}));
        // At least 3 failures before and one more now make 4, and the fourth delay is 2000 ms.
        QVERIFY(KWStreamParser::retry_delay_ms(parser->failed_attempts()) >= 2000);
        QElapsedTimer stopping;
        stopping.start();
        emit sink.display_stop();
        QVERIFY(waitUntil([&] { return !parser || !parser->isRunning(); }, 5000));
        // The retry had 2 s or more to wait, so ending in under one second shows that the stop cut
        // the wait short and did not sit it out.
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(wait_destroyed(thread));
    }

    // A server that answers each request with a little and then closes (a
    // picture or two, or an error page) is no better than one that refuses:
    // the back-off goes on, and the page hears of the change once.
    void server_dropping_after_a_little_stays_backed_off_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("a few pictures then closes") << "pictures";
        QTest::newRow("an error page") << "error";
    }
    // The server accepts every connection, so a back-off that counted only refused ones would
    // never grow. Both kinds of reply have to be treated as failures.
    void server_dropping_after_a_little_stays_backed_off()
    {
        QFETCH(QString, reply);
        TestHttpServer server;
        QVERIFY(server.listen());
        const QList<QByteArray> parts = stream_parts();
        if (reply == QLatin1String("pictures"))
            server.on("GET", "/live", HttpReply::ok(parts[0] + parts[1] + parts[2], multipart_type()));
        else
            server.on("GET", "/live", HttpReply::withStatus(503, "<html>maintenance</html>", "text/html"));
        FrameSink sink;
        LogCapture logs;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", 0);
        spin(4000);
        const int requests = server.requestCount("/live");
        // 100 ms, then 0.5, 1 and 2 s: five requests at most in 4 s, where a
        // back-off reset by each picture would make dozens.
        QVERIFY2(requests >= 2 && requests <= 6, qPrintable(QString::number(requests)));
        if (reply == QLatin1String("pictures"))
            QVERIFY(!sink.pictures.isEmpty());
        // A request brings at most a few changes of state, so the bound grows with the requests
        // and not with the pictures or the polling.
        QVERIFY2(sink.statuses.size() <= 3 * requests, qPrintable(QStringList(sink.statuses).join(' ')));
        // One line per step of the back-off: an error page's delay stays at
        // its floor over the first steps, and is said once.
        const int steps = reply == QLatin1String("error") ? 1 : requests;
        QVERIFY2(logs.count("next attempt in") <= steps, qPrintable(logs.matching("next attempt in").join('\n')));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void retry_delays_double_up_to_the_cap()
    {
        QList<int> delays;
        for (int failures = 1; failures <= 9; ++failures)
            delays << KWStreamParser::retry_delay_ms(failures);
        // After the first 100 ms the delays double from 500. The seventh would be 16000 and is cut
        // to 10000, where they stay.
        QCOMPARE(delays, (QList<int>{100, 500, 1000, 2000, 4000, 8000, 10000, 10000, 10000}));
        // A count this large would overflow if the delay were doubled once for each failure, so
        // the cap has to take effect before that.
        QCOMPARE(KWStreamParser::retry_delay_ms(1000000), KWStreamParser::kRetryCapMs);
    }

    // A transfer cut in the middle of a part, then a new one from a key
    // frame: the cut part is dropped, and the key frame is the first picture
    // after the reconnect.
    void part_cut_by_a_broken_transfer_is_dropped()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        const QList<QByteArray> parts = stream_parts();
        // One hour later than the first transfer, so that a picture's time text alone tells which
        // of the two transfers it came from.
        constexpr qint64 kAgain = kStart + 3600000;
        QList<QByteArray> again;
        for (int i = 0; i < m_packets.size(); ++i) {
            MultipartStreamBuilder one;
            one.add_packets("h264", {m_packets[i]}, kAgain + i * 40, 25);
            again.append(one.data());
        }
        QString first_again;
        // The expected text is made by the parser's own conversion, so it has the same form as the
        // text the sink receives.
        KWStreamParser::timestamp_to_pts(MultipartStreamBuilder::timestamp_text(kAgain), &first_again);
        QVERIFY(!first_again.isEmpty());
        auto cut = std::make_shared<TestHttpStream>();
        auto resumed = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(resumed, multipart_type()));
        // Again the later route serves the first request only, so the first client gets the stream
        // that is cut and the second the one that resumes.
        server.on("GET", "/live", HttpReply::streamed(cut, multipart_type()), 1);
        FrameSink sink;
        LogCapture logs;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/live", 0);
        QVERIFY(cut->waitForClient(15000));
        for (int i = 0; i < 10; ++i) {
            cut->push(parts[i]);
            spin(40);
        }
        // Half of the eleventh part: its headers and some payload are taken in, but the part never
        // becomes complete.
        cut->push(parts[10].left(parts[10].size() / 2));
        QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty(); }, 15000));
        // Gives the half part time to reach the parser. If it were lost with the connection, there
        // would be nothing to drop.
        spin(200);
        cut->abort();
        QVERIFY(resumed->waitForClient(15000));
        for (const QByteArray &part : std::as_const(again)) {
            resumed->push(part);
            spin(40);
        }
        // Returns a pointer into the sink's list, which is valid only until the next picture is
        // added. It is therefore looked up again at each use and not kept.
        const auto shown = [&] {
            for (const FrameSink::Picture &p : std::as_const(sink.pictures))
                if (p.timestamp == first_again)
                    return &p;
            return static_cast<const FrameSink::Picture *>(nullptr);
        };
        QVERIFY2(waitUntil([&] { return shown() != nullptr; }, 15000), qPrintable(first_again));
        // The new transfer must start cleanly. Had the leftover half been joined to it, the key
        // frame would have been damaged and a later picture would have come first.
        QVERIFY(shown()->keyframe);
        QVERIFY(logs.contains("part cut by the previous transfer dropped"));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    // Three requests mean that the clip was replayed twice, so the parser was released more than
    // once and not just after the first pass.
    void looping_buffered_stream_replays()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/clip", HttpReply::ok(stream_bytes(), multipart_type()));
        FrameSink sink;
        QPointer<new_display_thread> thread = make_thread(sink, server, "/clip", 100, true);
        // The replay marker is consumed by the display, which releases the
        // parser's wait: the clip is fetched again.
        QVERIFY(waitUntil([&] { return server.requestCount("/clip") >= 3; }, 15000));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void pause_and_show_restart_the_stream()
    {
        FedDirectStream fed;
        QVERIFY(start_direct(fed));
        auto &stream = fed.stream;
        auto &sink = fed.sink;
        QPointer<new_display_thread> &thread = fed.thread;
        emit sink.display_hidden(true);
        // The transfer ends at the next bytes that arrive.
        stream->push(stream_parts()[1]);
        // Pausing ends the parser's thread and clears its capture state, while the display object
        // stays alive to start it again on show.
        QVERIFY(waitUntil([&] { return !thread->stream_parser()->isRunning(); }, 15000));
        QVERIFY(thread->is_hidden());
        QVERIFY(thread->stream_parser()->state_summary().startsWith("byte_cap=0 img_cap=0"));
        emit sink.display_show();
        // Waits for a second client on the same stream: the show has to open a new transfer, as
        // the old one has ended.
        QVERIFY(stream->waitForClient(15000, 2));
        QVERIFY(thread);
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void paused_direct_stream_on_a_silent_server_restarts_without_blocking()
    {
        FedDirectStream fed;
        QVERIFY(start_direct(fed));
        auto &stream = fed.stream;
        auto &sink = fed.sink;
        QPointer<new_display_thread> &thread = fed.thread;
        // Created after the stream was started, so it holds only what the pause and the show
        // write.
        LogCapture logs;
        // Hidden with pause while the server sends nothing: no byte ever
        // reaches the write callback, yet the transfer must end.
        emit sink.display_hidden(true);
        QVERIFY(waitUntil([&] { return !thread->stream_parser()->isRunning(); }, 10000));
        QVERIFY(logs.contains("pause thread detected"));
        emit sink.display_show();
        QVERIFY(stream->waitForClient(15000, 2));
        stream->push(stream_parts()[1]);
        // Seeing the second client connect is not enough: a picture must come through the
        // restarted parser as well.
        QVERIFY(waitUntil([&] { return sink.pictures.size() >= 2; }, 15000));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void showing_while_the_paused_transfer_still_runs_restarts_it_when_it_ends()
    {
        FedDirectStream fed;
        QVERIFY(start_direct(fed));
        auto &stream = fed.stream;
        auto &sink = fed.sink;
        QPointer<new_display_thread> &thread = fed.thread;
        // Pause and show within the same moment: the transfer is still on
        // its way out when the show comes, and must start again once ended.
        emit sink.display_hidden(true);
        QElapsedTimer shown;
        shown.start();
        emit sink.display_show();
        // The signal is handled before emit returns. A handler that waited for the parser's thread
        // to end would hold up the page, and the elapsed time would show it.
        QVERIFY2(shown.elapsed() < 2000, qPrintable(QString::number(shown.elapsed())));
        QVERIFY(stream->waitForClient(15000, 2));
        // Both halves matter: the parser runs again and the pending restart has been used up. A
        // flag left set would start the stream once more when this transfer ends.
        QVERIFY(waitUntil([&] { return thread->stream_parser()->isRunning() && !thread->is_restart_pending(); }, 10000));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void looping_stream_paused_with_its_replay_marker_queued_goes_on()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/clip", HttpReply::ok(stream_bytes(), multipart_type()));
        FrameSink sink;
        // 20 pictures stay under the 3 s buffer's filling target: the replay
        // marker waits in the queue behind them.
        QPointer<new_display_thread> thread = make_thread(sink, server, "/clip", 3000, true);
        QVERIFY(waitUntil([&] { return thread->stream_parser()->is_replay_pending(); }, 15000));
        // One request only: the parser does not begin the next pass while its marker is still in
        // the queue.
        QCOMPARE(server.requestCount("/clip"), 1);
        emit sink.display_pause();
        // The paused loop empties the queue, marker included: that releases
        // the parser, whose next pass starts.
        QVERIFY(waitUntil([&] { return server.requestCount("/clip") >= 2; }, 15000));
        const int before = sink.pictures.size();
        emit sink.display_show();
        // Pictures must go on appearing after the show, and a further pass must begin, so the loop
        // is whole again and has not merely run once more.
        QVERIFY(waitUntil([&] { return sink.pictures.size() > before && server.requestCount("/clip") >= 3; }, 20000));
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }

    void showing_a_running_direct_stream_keeps_its_transfer()
    {
        FedDirectStream fed;
        QVERIFY(start_direct(fed));
        auto &stream = fed.stream;
        auto &sink = fed.sink;
        auto &server = fed.server;
        QPointer<new_display_thread> &thread = fed.thread;
        // Captured from here on, after the first start: the log of that start would otherwise make
        // the "start stream parser" check fail.
        ostrel::test::LogCapture logs;
        // Shown again without having paused: nothing waits for the parser to end.
        emit sink.display_show();
        QVERIFY(logs.contains("stream goes on"));
        QVERIFY(!logs.contains("start stream parser"));
        stream->push(stream_parts()[1]);
        QVERIFY(waitUntil([&] { return sink.pictures.size() == 2; }, 15000));
        // The count is read after the second picture arrived, so that picture came over the first
        // transfer and no new one was opened for it.
        QCOMPARE(server.requestCount("/live"), 1);
        emit sink.display_stop();
        QVERIFY(wait_destroyed(thread));
    }
};

// Both classes carry Q_OBJECT and are declared in a .cpp file, so the generated moc code has to be
// included below them; without it their meta-objects would be missing at link time.
OSTREL_TEST(TestStreamParser)
OSTREL_TEST(TestDisplayStream)
#include "tst_parser.moc"
