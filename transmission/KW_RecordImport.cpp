#include "transmission/KW_RecordImport.h"

#include "app/Digest.h"
#include "app/Log.h"
#include "app/Http_singleton.h"
#include "transmission/UprightJpeg.h"
#include "transmission/WholeJpeg.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstring>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif


const char KW_RecordImport::kBoundary[] = "---------------------------193971182219750";
const char KW_RecordImport::kMinuteFileName[] = "DSCF1055.jpg";
const char KW_RecordImport::kPictureFileName[] = "kwframe.jpg";

namespace {

void append_number(QByteArray &out, qint64 value)
{
    out += QByteArray::number(value);
}

const char kStreamHeader[] = "Content-type: multipart/mixed/kwdata; boundary=\"myboundary\"\n\n";

// A frame's header lines in the minute's stream, up to its payload.
void append_frame_header(QByteArray &out, const KWFrame &frame)
{
    QString stream = frame.stream_id();
    if (!stream.contains(QLatin1String("video")))
        stream.prepend(QLatin1String("video"));
    out += "--myboundary\nStreamid: ";
    out += stream.toLatin1();
    out += "\nContent-Type: ";
    out += frame.codec().toLatin1();
    out += "\nFramesize: ";
    out += frame.resolution().toLatin1();
    out += "\nKeyframe: ";
    out += frame.key_frame().toLatin1();
    out += "\nContent-Length: ";
    append_number(out, frame.size());
    out += "\nTimestamp: ";
    out += frame.timestamp().toLatin1();
    out += "\n\n";
}

// The whole minute in one allocation: no growth and copy while it fills.
// Tens of megabytes filled once: on Linux in 2 MB pages where the system
// has them, which halves the cost of first touching them.
void reserve_body(QByteArray &body, qsizetype size)
{
    body.reserve(size);
#ifdef Q_OS_LINUX
    constexpr quintptr kHugePage = 2 * 1024 * 1024;
    const quintptr from = quintptr(body.data());
    const quintptr begin = (from + kHugePage - 1) & ~(kHugePage - 1);
    const quintptr end = (from + quintptr(size)) & ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace

KW_RecordImport::KW_RecordImport(const QString &file_name)
    : m_boundary(kBoundary)
{
    m_body.reserve(64 * 1024);
    m_body += "--";
    m_boundaryAt = m_body.size();
    m_body += m_boundary;
    m_body += "\r\nContent-Disposition: form-data; name=\"kwframe\"; filename=\"";
    m_body += file_name.toUtf8();
    m_body += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    m_payloadBegin = m_payloadEnd = m_body.size();
}

bool KW_RecordImport::append_minute(const QList<KWFrame> &frames, qsizetype first, qsizetype count, QIODevice &video)
{
    // Sizes and offsets come from the index, which may not match the data
    // file: a frame must lie inside the file, and what is reserved for the
    // minute never goes beyond what the file holds.
    const qint64 file_size = video.size();
    qint64 payloads = 0;
    for (qsizetype i = first; i < first + count; ++i)
        payloads += qBound<qint64>(0, qint64(frames.at(i).size()), file_size) + 160;
    reserve_body(m_body, m_body.size() + qMin<qint64>(payloads, file_size + 160 * count) + 64 + 1024);
    m_body += kStreamHeader;
    for (qsizetype i = first; i < first + count; ++i) {
        const KWFrame &frame = frames.at(i);
        append_frame_header(m_body, frame);
        const qint64 size = frame.size();
        if (size < 0 || frame.offset() < 0 || size > file_size - frame.offset() || !video.seek(frame.offset()))
            return false;
        // Read straight into the body: no copy of the payload.
        const qsizetype at = m_body.size();
        m_body.resize(at + size);
        qint64 got = 0;
        while (got < size) {
            const qint64 n = video.read(m_body.data() + at + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        if (got != size) {
            m_body.resize(at + got);
            return false;
        }
        m_body += '\n';
    }
    m_payloadEnd = m_body.size();
    return true;
}

void KW_RecordImport::append_picture(const QByteArray &jpeg, const QString &time)
{
    m_body += "--myboundary\nContent-Type: image/jpeg\nContent-Length: ";
    append_number(m_body, jpeg.size());
    m_body += "\nTimestamp: ";
    m_body += time.toLatin1();
    m_body += "\n\n";
    m_body += jpeg;
    m_body += '\n';
    m_payloadEnd = m_body.size();
}

void KW_RecordImport::choose_boundary(const QByteArray &fields)
{
    // A boundary that occurs in the data would cut the form short at the
    // receiver: draw another of the same length until none does.
    const QByteArrayView payload(m_body.constData() + m_payloadBegin, m_payloadEnd - m_payloadBegin);
    auto clashes = [&](const QByteArray &candidate) {
        return payload.indexOf(candidate) >= 0 || fields.contains(candidate);
    };
    while (clashes(m_boundary)) {
        QByteArray digits;
        for (int i = 0; i < 15; ++i)
            digits += char('0' + QRandomGenerator::global()->bounded(10));
        m_boundary = QByteArray(27, '-') + digits;
    }
    m_body.replace(m_boundaryAt, m_boundary.size(), m_boundary);
}

void KW_RecordImport::finish(const QString &key, const QString &datetime, const QString &format)
{
    finish_without_digest(key, datetime, format);
    fill_digest();
}

void KW_RecordImport::finish_without_digest(const QString &key, const QString &datetime, const QString &format)
{
    // 64 hexadecimal digits: the place the digest takes, known before it.
    const QByteArray blank(64, '0');
    QList<QPair<QByteArray, QByteArray>> fields = {
        {"key", key.toUtf8()},
        {"datetime", datetime.toUtf8()},
        {"buffertime", datetime.toUtf8()},
        {"buffersize", QByteArray::number(qint64(m_payloadEnd - m_payloadBegin))},
        {"sha", blank},
    };
    if (!format.isEmpty())
        fields.append({"format", format.toUtf8()});
    const QString vpn_domain = Http_singleton::instance()->get_vpn_domain();
    if (!vpn_domain.isEmpty())
        fields.append({"kwvpndomain", vpn_domain.toUtf8()});
    // The digest's digits never hold the boundary's hyphens: the blank
    // stands for them in the check.
    QByteArray values;
    for (const auto &field : fields)
        values += field.second + '\n';
    choose_boundary(values);

    m_body += "\r\n";
    for (const auto &field : fields) {
        m_body += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"";
        m_body += field.first;
        m_body += "\"\r\n\r\n";
        if (field.first == "sha")
            m_digestAt = m_body.size();
        m_body += field.second;
        m_body += "\r\n";
    }
    m_body += "--" + m_boundary + "--\r\n";
    m_digestSlot = m_body.data() + m_digestAt;
}

void KW_RecordImport::fill_digest()
{
    if (!m_digestSlot || m_digestFilled.load(std::memory_order_acquire))
        return;
    m_sha = Digest::hexHash(QByteArray::fromRawData(m_body.constData() + m_payloadBegin, m_payloadEnd - m_payloadBegin));
    const QByteArray digits = m_sha.toLatin1();
    if (digits.size() == 64)
        std::memcpy(m_digestSlot, digits.constData(), 64);
    m_digestFilled.store(true, std::memory_order_release);
}

void KW_RecordImport::use_digest(const QString &sha)
{
    const QByteArray digits = sha.toLatin1();
    if (!m_digestSlot || digits.size() != 64 || m_digestFilled.load(std::memory_order_acquire))
        return;
    m_sha = sha;
    std::memcpy(m_digestSlot, digits.constData(), 64);
    m_digestFilled.store(true, std::memory_order_release);
}

QString KW_RecordImport::minute_digest(const QList<KWFrame> &frames, qsizetype first, qsizetype count,
                                       QIODevice &video, qint64 *stream_size)
{
    if (stream_size)
        *stream_size = 0;
    const qint64 file_size = video.size();
    Digest digest;
    qint64 total = 0;
    QByteArray header(kStreamHeader);
    QByteArray payload;
    for (qsizetype i = first; i < first + count; ++i) {
        const KWFrame &frame = frames.at(i);
        append_frame_header(header, frame);
        const qint64 size = frame.size();
        // The same refusal as append_minute(): a minute the file cannot
        // fill has no digest.
        if (size < 0 || frame.offset() < 0 || size > file_size - frame.offset() || !video.seek(frame.offset()))
            return QString();
        payload.resize(size);
        qint64 got = 0;
        while (got < size) {
            const qint64 n = video.read(payload.data() + got, size - got);
            if (n <= 0)
                return QString();
            got += n;
        }
        digest.add(header);
        digest.add(payload);
        total += header.size() + size;
        // The payload's closing LF goes with the next frame's header.
        header = "\n";
    }
    digest.add(header);
    total += header.size();
    if (stream_size)
        *stream_size = total;
    return digest.hexResult();
}

namespace {

// Qt refuses to decode past 128 MB of pixels; the bound that counts here is
// the picture's pixel count (kMostPicturePixels), decoded 4 bytes a pixel.
void allow_large_pictures()
{
    static const bool allowed = [] {
        const qint64 most_mb = KW_RecordImport::kMostPicturePixels * 4 / (1024 * 1024) + 1;
        if (QImageReader::allocationLimit() < most_mb)
            QImageReader::setAllocationLimit(int(most_mb));
        return true;
    }();
    Q_UNUSED(allowed);
}

QString unreadable_reason(const QString &path, const QImageReader &reader)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("fichier introuvable");
    if (info.size() == 0)
        return QStringLiteral("fichier vide");
    if (!info.isReadable())
        return QStringLiteral("fichier illisible (droits)");
    if (reader.error() == QImageReader::UnsupportedFormatError)
        return QStringLiteral("format d'image inconnu ou fichier endommagé");
    return QStringLiteral("image endommagée, décodage impossible");
}

// Why a picture is not decoded at all (no size its header tells, or more
// pixels than are ever sent); empty when it may be.
QString refusal(const QString &path, const QImageReader &reader, const QSize &stored)
{
    if (!stored.isValid() || stored.isEmpty())
        return unreadable_reason(path, reader);
    if (qint64(stored.width()) * stored.height() > KW_RecordImport::kMostPicturePixels)
        return QStringLiteral("image trop grande (%1 × %2 pixels, au plus %3 mégapixels)")
            .arg(stored.width())
            .arg(stored.height())
            .arg(KW_RecordImport::kMostPicturePixels / 1000000);
    return QString();
}

void say(QString *failure, const QString &text)
{
    if (failure)
        *failure = text;
}

// A JPEG cut short decodes all the same, its missing rows grey: read to its
// end first. Why not, empty when whole (or no JPEG).
QString jpeg_damage(const QString &path, const QImageReader &reader)
{
    if (reader.format() != "jpeg")
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // the reader says what it can of a file gone
    return WholeJpeg::damage(file.readAll());
}

} // namespace

QImage KW_RecordImport::upright_picture(const QString &path, const QSize &fit, QString *failure)
{
    allow_large_pictures();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (const QString refused = refusal(path, reader, stored); !refused.isEmpty()) {
        say(failure, refused);
        return QImage();
    }
    if (const QString damaged = jpeg_damage(path, reader); !damaged.isEmpty()) {
        log(QStringLiteral("[ERROR] KW_RecordImport :: upright_picture :: ") + path + QStringLiteral(" :: ") + damaged);
        say(failure, damaged);
        return QImage();
    }
    const bool swaps = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = swaps ? stored.transposed() : stored;
    QSize target = upright;
    if (fit.width() >= 0 || fit.height() >= 0) {
        QSize box(fit.width() < 0 ? upright.width() : fit.width(), fit.height() < 0 ? upright.height() : fit.height());
        if (box.isEmpty()) {
            say(failure, QStringLiteral("taille demandée vide"));
            return QImage();
        }
        target = upright.scaled(box, Qt::KeepAspectRatio);
    }
    // Decoded no larger than sent: the reader scales before it turns.
    const bool smaller = target.width() < upright.width() || target.height() < upright.height();
    if (smaller)
        reader.setScaledSize(swaps ? target.transposed() : target);
    QImage image = reader.read();
    if (image.isNull()) {
        say(failure, unreadable_reason(path, reader));
        return QImage();
    }
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image;
}

QByteArray KW_RecordImport::picture_jpeg(const QString &path, QString *failure)
{
    allow_large_pictures();
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (const QString refused = refusal(path, reader, stored); !refused.isEmpty()) {
        say(failure, refused);
        return QByteArray();
    }
    const QImageIOHandler::Transformations turn = reader.transformation();
    if (reader.format() == "jpeg" && turn != QImageIOHandler::TransformationNone) {
        // A JPEG to turn is read and decoded once, its check on the way.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QString damaged;
            QImage stored = WholeJpeg::decode(file.readAll(), &damaged);
            if (!damaged.isEmpty()) {
                log(QStringLiteral("[ERROR] KW_RecordImport :: picture_jpeg :: ") + path + QStringLiteral(" :: ")
                    + damaged);
                say(failure, damaged);
                return QByteArray();
            }
            if (!stored.isNull()) {
                const QByteArray jpeg = UprightJpeg::encode(std::move(stored), turn);
                if (jpeg.isEmpty())
                    say(failure, QStringLiteral("image impossible à encoder en JPEG (mémoire insuffisante ?)"));
                return jpeg;
            }
        }
    }
    if (reader.format() == "jpeg" && turn == QImageIOHandler::TransformationNone) {
        // A JPEG shown as it is stored goes as the user's own bytes: no
        // decoding, no second loss, memory its file's size.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (bytes.startsWith("\xFF\xD8")) {
                // Its end marker put back should the camera have left it out.
                QString damaged;
                const QByteArray whole = WholeJpeg::whole(bytes, &damaged);
                if (!damaged.isEmpty()) {
                    log(QStringLiteral("[ERROR] KW_RecordImport :: picture_jpeg :: ") + path + QStringLiteral(" :: ")
                        + damaged);
                    say(failure, damaged);
                    return QByteArray();
                }
                return whole;
            }
        }
    } else if (const QString damaged = jpeg_damage(path, reader); !damaged.isEmpty()) {
        log(QStringLiteral("[ERROR] KW_RecordImport :: picture_jpeg :: ") + path + QStringLiteral(" :: ") + damaged);
        say(failure, damaged);
        return QByteArray();
    }
    // Decoded as stored and turned as it is encoded: the upright picture is
    // never held beside the stored one.
    const QImage image = reader.read();
    if (image.isNull()) {
        say(failure, unreadable_reason(path, reader));
        return QByteArray();
    }
    const QByteArray jpeg = UprightJpeg::encode(image, turn);
    if (jpeg.isEmpty())
        say(failure, QStringLiteral("image impossible à encoder en JPEG (mémoire insuffisante ?)"));
    return jpeg;
}

QString KW_RecordImport::reply_code(const QByteArray &body, bool picture, const QString &reply_url, QString *error_text)
{
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const bool lower = picture && reply_url.contains(QLatin1String("kwdataimport"));
    const QString code = answer.value(QLatin1String(lower ? "kwreturncode" : "KWRETURN_CODE")).toString();
    if (error_text)
        *error_text = lower ? answer.value(QLatin1String("kwerrcode")).toString() : code;
    return code;
}
