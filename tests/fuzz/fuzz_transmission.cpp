// libFuzzer target for what the transmission side reads back: its journal
// (written by an earlier run or version, read at start-up to resume), the
// record import's replies, the destination check's replies, and the minute
// bodies built from a recorded file and its frame list. The first byte says
// what the rest is:
//   0  the journal's text; every source it lists is read, resumed and
//      changed as the transmission page does
//   1  a record-import reply, for a minute and for a picture
//   2  a reply of the destination check (its application check)
//   3  a minute: 12 bytes a frame (size, offset, key flag as little-endian
//      32-bit numbers, at most 64 frames), then "\n--\n", then the data file
//   4  a ".kwseek" index, read as the transmitter reads it before sending,
//      its first minute then built from an empty data file
#include "FuzzSupport.h"

#include "recordings/KWFrame.h"
#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission/KW_Transcode_test_connection.h"
#include "transmission/KW_Transmitter.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>


namespace {

void journal(const QByteArray &content)
{
    const QString folder = KW_Transcode_log::transmission_folder();
    QDir().mkpath(folder);
    QFile file(KW_Transcode_log::journal_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(content);
    file.close();
    for (const QString &source : KW_Transcode_log::json_keys()) {
        (void)KW_Transcode_log::json_is_transcoding(source);
        (void)KW_Transcode_log::json_transmission_params(source);
        const QHash<QString, QString> params = KW_Transcode_log::json_transmission_params(source);
        const QString destination = KW_Transcode_log::work_folder_name(
            params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
            params.value(QStringLiteral("transmission_key")), source);
        (void)KW_Transcode_log::json_is_minute_accepted(source, destination, QStringLiteral("202612011000"));
        (void)KW_Transcode_log::read_start(params.value(QStringLiteral("datetime")));
        for (const QString &waiting : KW_Transcode_log::json_waiting_list(source)) {
            (void)KW_Transcode_log::json_destination(source, waiting);
            (void)KW_Transcode_log::is_work_file(waiting);
        }
        KW_Transcode_log::json_add_accepted_minute(source, destination, QStringLiteral("202612011001"));
        KW_Transcode_log::json_add_video_file(source, QStringLiteral("next.kwvideo"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("443"), QStringLiteral("k"), QString());
        KW_Transcode_log::json_set_video_transcoding(source, 0);
        KW_Transcode_log::json_remove_video_file(source, QStringLiteral("next.kwvideo"));
    }
    KW_Transcode_log::json_remove_video_file_from_all(QStringLiteral("3_1_20261201100000.kwvideo"));
}

void minute(const QByteArray &content)
{
    const qsizetype cut = content.indexOf("\n--\n");
    const QByteArray table = cut < 0 ? content : content.left(cut);
    QByteArray data = cut < 0 ? QByteArray() : content.mid(cut + 4);
    QList<KWFrame> frames;
    for (qsizetype at = 0; at + 12 <= table.size() && frames.size() < 64; at += 12) {
        const auto *p = reinterpret_cast<const uchar *>(table.constData() + at);
        KWFrame frame;
        frame.set_timestamp(QStringLiteral("20261201100000%1").arg(frames.size() % 1000, 3, 10, QLatin1Char('0')));
        frame.set_stream_id(QStringLiteral("1"));
        frame.set_codec(QStringLiteral("H264"));
        frame.set_resolution(QStringLiteral("640x360"));
        frame.set_size(qFromLittleEndian<qint32>(p));
        frame.set_offset(qFromLittleEndian<qint32>(p + 4));
        frame.set_key_frame(qFromLittleEndian<qint32>(p + 8) & 1 ? QStringLiteral("1") : QStringLiteral("0"));
        frames.append(frame);
    }
    QBuffer video(&data);
    video.open(QIODevice::ReadOnly);
    KW_RecordImport request(QString::fromLatin1(KW_RecordImport::kMinuteFileName));
    const bool whole = request.append_minute(frames, 0, frames.size(), video);
    request.finish(QStringLiteral("key"), QStringLiteral("20261201100000"));
    if (!whole)
        return;
    // A minute is whole only when every frame's data lies in the file.
    for (const KWFrame &frame : frames) {
        if (frame.size() < 0 || frame.offset() < 0 || frame.offset() + frame.size() > data.size())
            fuzz::fail("minute taken as whole with a frame outside the file",
                 QStringLiteral("%1 + %2 / %3").arg(frame.offset()).arg(frame.size()).arg(data.size()));
    }
    if (request.body().indexOf("--" + request.boundary() + "--\r\n") < 0)
        fuzz::fail("form not closed", QString());
}

void seek_index(const QByteArray &content)
{
    QByteArray copy = content;
    QBuffer file(&copy);
    file.open(QIODevice::ReadOnly);
    const QList<KWFrame> frames = KW_Transmitter::parse_seek(file, QStringLiteral("-1"), [] { return true; });
    // Each frame starts where the ones before it end in the data file.
    qint64 offset = 0;
    for (const KWFrame &frame : frames) {
        if (frame.offset() != offset)
            fuzz::fail("seek frame not at the end of the previous one",
                       QStringLiteral("%1 / %2").arg(frame.offset()).arg(offset));
        offset += qMax<qint64>(frame.size(), 0);
    }
    QByteArray data;
    QBuffer video(&data);
    video.open(QIODevice::ReadOnly);
    KW_RecordImport request(QString::fromLatin1(KW_RecordImport::kMinuteFileName));
    const qsizetype count = qMin<qsizetype>(frames.size(), 64);
    const bool whole = request.append_minute(frames, 0, count, video);
    for (qsizetype i = 0; whole && i < count; ++i)
        if (frames.at(i).size() > 0)
            fuzz::fail("minute taken as whole from an empty data file", QString::number(frames.at(i).size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 5);
    if (in.empty)
        return 0;
    switch (in.kind) {
    case 0:
        journal(in.content);
        break;
    case 1: {
        QString error;
        (void)KW_RecordImport::reply_code(in.content, false, QString());
        (void)KW_RecordImport::reply_code(in.content, true, QStringLiteral("https://127.0.0.1/cgi-bin/kwdataimport"),
                                          &error);
        (void)KW_RecordImport::reply_code(in.content, true, QStringLiteral("https://127.0.0.1/cgi-bin/kwrecimport"),
                                          &error);
        break;
    }
    case 2: {
        // No server: the key check that may follow fails without a connection.
        KW_Transcode_test_connection check(QString(), QString(), QStringLiteral("k"));
        auto *reply = new fuzz::BufferReply(QUrl(QStringLiteral("https://127.0.0.1/cgi-bin/kwapictrl")), in.content);
        reply->setParent(&check);
        check.get_response(reply);
        fuzz::settle();
        break;
    }
    case 3:
        minute(in.content);
        break;
    case 4:
        seek_index(in.content);
        break;
    }
    fuzz::settle();
    return 0;
}
