#pragma once

#include "recordings/KWFrame.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>

class QIODevice;

// One record-import request body: a multipart form whose file part carries
// the data (P) — a minute of frames as a kwdata stream, or one JPEG picture
// record — followed by its text fields. The body is built once, in one
// buffer; "buffersize" and "sha" cover P exactly. The digest may be filled
// in last, while the rest of the body is already on its way.
//
//   KW_RecordImport request("DSCF1055.jpg");
//   if (!request.append_minute(frames, first, count, file)) ... // short read
//   request.finish(key, minute + "00");
//   post(request.body(), request.content_type());
class KW_RecordImport
{
public:
    static const char kBoundary[];    // the form's usual boundary, 42 characters
    static const char kMinuteFileName[];
    static const char kPictureFileName[];

    explicit KW_RecordImport(const QString &file_name);

    // Appends the minute's frames [first, first + count) of `frames` as a
    // kwdata stream, reading each payload from `video` at its offset. False
    // when a payload cannot be read whole: such a minute is never sent.
    bool append_minute(const QList<KWFrame> &frames, qsizetype first, qsizetype count, QIODevice &video);
    // Appends one picture record (no stream header).
    void append_picture(const QByteArray &jpeg, const QString &time);
    // Closes P and appends the text fields; `format` is only sent when set.
    void finish(const QString &key, const QString &datetime, const QString &format = QString());
    // The same, with the "sha" field's 64 digits left blank for
    // fill_digest(): the body can go out up to digest_offset() while its
    // digest is worked out. The fields come last, so that is all but the
    // last few hundred bytes.
    void finish_without_digest(const QString &key, const QString &datetime, const QString &format = QString());
    // Works out the SHA-256 of P and writes it in its place. Any one thread,
    // once, while no one reads the body from digest_offset() on.
    void fill_digest();
    // Writes in a digest of P worked out earlier (see minute_digest()),
    // instead of fill_digest(). Ignored unless 64 digits.
    void use_digest(const QString &sha);
    // The digest of the stream append_minute() would build from the same
    // frames and file, read frame by frame without holding the minute;
    // empty when the file cannot fill it. `stream_size` gets P's size.
    static QString minute_digest(const QList<KWFrame> &frames, qsizetype first, qsizetype count, QIODevice &video,
                                 qint64 *stream_size = nullptr);
    // Where the digest lies in the body (-1 before the fields are written),
    // and whether it is there yet.
    qsizetype digest_offset() const { return m_digestAt; }
    bool digest_filled() const { return m_digestFilled.load(std::memory_order_acquire); }

    const QByteArray &body() const { return m_body; }
    QByteArray content_type() const { return "multipart/form-data; boundary=" + m_boundary; }
    QByteArray boundary() const { return m_boundary; }
    qsizetype payload_size() const { return m_payloadEnd - m_payloadBegin; }
    QString sha() const { return m_sha; }

    // The picture as it is to be shown: a phone stores a portrait photo
    // lying down with an Exif tag saying how to turn it, and the copy sent
    // keeps no tag, so the turn is made here, once, for every picture sent.
    // With a valid `fit` (a side of -1 keeps the picture's), fitted into it
    // keeping its shape, and decoded at that size where the format scales
    // as it decodes (a JPEG at an eighth, a quarter, a half): a 200 MP photo
    // sent at 1280x960 never lies whole in memory. Null when it cannot be
    // decoded, with *failure (when given) saying why, in French.
    static QImage upright_picture(const QString &path, const QSize &fit = QSize(), QString *failure = nullptr);
    // The picture to send, as JPEG: the file's own bytes for a JPEG that
    // needs no turn, else the upright picture encoded again at the default
    // quality; empty when it cannot be decoded, with *failure saying why.
    static QByteArray picture_jpeg(const QString &path, QString *failure = nullptr);
    // The most pixels a picture sent may have: a 200 MP phone photo
    // (16320x12240) and a little more. Past it, it is refused with its
    // reason rather than decoded.
    static constexpr qint64 kMostPicturePixels = 210LL * 1000 * 1000;
    // Return code and error text of a record-import reply. Picture replies
    // answered from a "kwdataimport" URL use the lower-case keys.
    static QString reply_code(const QByteArray &body, bool picture, const QString &reply_url,
                              QString *error_text = nullptr);

private:
    void choose_boundary(const QByteArray &fields);

    QByteArray m_body;
    QByteArray m_boundary;
    qsizetype m_boundaryAt = 0;
    qsizetype m_payloadBegin = 0;
    qsizetype m_payloadEnd = 0;
    QString m_sha;
    qsizetype m_digestAt = -1;
    // The digest's place, taken while the body was not shared: written
    // through it, the body is never copied.
    char *m_digestSlot = nullptr;
    std::atomic<bool> m_digestFilled{false};
};
