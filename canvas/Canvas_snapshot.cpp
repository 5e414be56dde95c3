// Snapshots of a canvas: the picture as shown or the last decoded frame at
// full size, captioned, returned and, when asked, uploaded to the server.
#include "canvas/Canvas.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/Main.h"
#include "live/KWScaler.h"
#include "live/new_display_thread.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QSslConfiguration>

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

namespace {

struct FrameFree
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The address posted to and its extra fields: the text before the first "?",
// and KEY=VALUE pairs after it. The shown snapshot keeps everything after the
// first "=", the full one only up to the second.
QString split_upload_address(const QString &address, QHash<QString, QString> *fields, bool whole_value,
                             const char *origin)
{
    const int q = address.indexOf(QLatin1Char('?'));
    if (q < 0)
        return address;
    const QStringList pairs = address.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0 || (whole_value && eq == 0))
            continue;
        const QString key = pair.left(eq);
        const QString value = whole_value ? pair.mid(eq + 1) : pair.split(QLatin1Char('=')).value(1);
        // Keys only: the values can carry session data.
        log(QStringLiteral("[INFO] Plugin :: ") + QLatin1String(origin) + QStringLiteral(" :: send image params :: ")
            + key);
        fields->insert(key, value);
    }
    return address.left(q);
}

} // namespace

QString Canvas::snapshot_caption(const QString &overlay, const QString &status, bool *timestamp_only)
{
    *timestamp_only = overlay.isEmpty();
    if (overlay.isEmpty())
        return status;
    if (!status.contains(overlay))
        return overlay + QStringLiteral(" | ") + status;
    return status;
}

void Canvas::draw_snapshot_band(QPainter *painter, int w)
{
    const int band_w = w - 2 * picture_rect[0];
    if (status_text.isEmpty() || band_w <= 0)
        return;
    QFont font = painter->font();
    font.setPointSize(20);
    painter->setFont(font);
    const int h = QFontMetrics(font).height();
    const QRect band(picture_rect[0], picture_rect[1], band_w, h + 8);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 110));
    painter->drawRect(band);
    painter->setPen(Qt::white);
    const QString text =
        QFontMetrics(font).elidedText(shown_status_text(), Qt::ElideRight, band_w - 12);
    painter->drawText(band.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

QImage Canvas::get_snapshot(QString session_id_, QString upload_uri)
{
    log(QStringLiteral("[INFO] Plugin :: get snapshot"));
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    draw_image(&painter);
    bool timestamp_only = false;
    // The band (and the tile until its next frame) shows the caption in the
    // user's zone; the status text keeps the stream's UTC time, which a
    // reload restarts from. Made from the shown text once, not converted
    // again at each paint.
    const QString shown = snapshot_caption(overlaytext, shown_status_text(), &timestamp_only);
    if (timestamp_only)
        log(QStringLiteral("[WARN] Plugin :: get snapshot :: overlay base is timestamp only"));
    set_status_text(snapshot_caption(overlaytext, status_text, &timestamp_only));
    shown_for_status = status_text;
    shown_status = shown;
    draw_snapshot_band(&painter, width());
    painter.end();
    if (aspect_ratio) {
        const QRect crop = QRect(QPoint(picture_rect[0], picture_rect[1]),
                                 QPoint(width() - 1 - picture_rect[0], height() - 1 - picture_rect[1]))
            & image.rect();
        if (!crop.isEmpty())
            image = image.copy(crop);
    }
    if (!session_id_.isEmpty() && !upload_uri.isEmpty()) {
        QHash<QString, QString> fields;
        const QString base = split_upload_address(upload_uri, &fields, true, "get snapshot");
        uploadImage_multipart(image.copy(), fields, base, session_id_);
    }
    return image;
}

QImage Canvas::kept_picture(const QString &what, const QSize &size)
{
    if (!display_thread) {
        log(QStringLiteral("[WARN] Plugin :: %1 :: display thread is null").arg(what));
        return QImage();
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        log(QStringLiteral("[ERROR] Plugin :: %1 :: av_frame_alloc failed").arg(what));
        return QImage();
    }
    if (display_thread->copy_last_frame(frame.get()) < 0) {
        log(QStringLiteral("[WARN] Plugin :: %1 :: no frame currently displayed").arg(what));
        return QImage();
    }
    if (frame->width < 1 || frame->height < 1 || !frame->data[0]) {
        log(QStringLiteral("[WARN] Plugin :: %1 :: invalid yuv frame").arg(what));
        return QImage();
    }
    KWScaler scaler;
    scaler.set_name(plugin_id);
    scaler.set_video_quality(16);
    const int out_w = size.isValid() ? std::min(size.width(), frame->width) : frame->width;
    const int out_h = size.isValid() ? std::min(size.height(), frame->height) : frame->height;
    scaler.setup_scaler(frame->width, frame->height, out_w, out_h, false, AVPixelFormat(frame->format),
                        AV_PIX_FMT_BGRA);
    const AVFrame *bgra = scaler.scale_frame(frame.get());
    if (!bgra || !bgra->data[0]) {
        log(QStringLiteral("[ERROR] Plugin :: %1 :: scale_frame failed").arg(what));
        return QImage();
    }
    QImage image = QImage(bgra->data[0], bgra->width, bgra->height, bgra->linesize[0], QImage::Format_RGB32).copy();
    if (image.isNull())
        log(QStringLiteral("[ERROR] Plugin :: %1 :: QImage construction failed").arg(what));
    return image;
}

// Paused, no picture comes to take a new size or zoom: the one held was
// made for the tile (a live tile's pictures are made at its size), and a
// zoom to read a plate would enlarge it. It is made again, once, from the
// kept decoded picture at the size the display now needs. Only when that
// is more than the one held, and no larger than needed: a paused wall made
// smaller or larger by its page took each a camera's full-size picture,
// made on the GUI thread (60 to 80 ms for a 4K camera).
void Canvas::sharpen_paused_picture()
{
    if (!paused || ending || !display_thread || (dewarp360 && dewarp_view))
        return;
    const QSize held = front_picture().size();
    if (held.isEmpty() || (held.width() >= codec_width && held.height() >= codec_height))
        return;
    int target_w = 0;
    int target_h = 0;
    bool keep_aspect = true;
    display_thread->scaling_target(codec_width, codec_height, &target_w, &target_h, &keep_aspect);
    const QSize needed = QSize(codec_width, codec_height)
                             .scaled(target_w, target_h, keep_aspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio);
    if (needed.width() <= held.width() && needed.height() <= held.height())
        return;
    const QImage full = kept_picture(QStringLiteral("paused picture"), needed);
    if (full.width() <= held.width() && full.height() <= held.height())
        return;
    setFrameForDisplay(full.constBits(), int(full.bytesPerLine()), full.width(), full.height());
    update();
}

QImage Canvas::get_snapshot_full(QString session_id_, QString upload_uri)
{
    log(QStringLiteral("[INFO] Plugin :: get snapshot full :: ") + overlaytext);
    QImage image = kept_picture(QStringLiteral("get snapshot full"));
    if (image.isNull())
        return QImage();
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    bool timestamp_only = false;
    const QString caption = snapshot_caption(overlaytext, shown_status_text(), &timestamp_only);
    if (timestamp_only)
        log(QStringLiteral("[WARN] Plugin :: get snapshot full :: overlay base is timestamp only"));
    log(QStringLiteral("[INFO] Plugin :: get snapshot full :: define overlay :: %1 :: size=%2x%3")
            .arg(caption).arg(image.width()).arg(image.height()));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        QFont font = painter.font();
        font.setPointSize(20);
        painter.setFont(font);
        const int h = QFontMetrics(font).height();
        painter.fillRect(QRect(0, 0, image.width(), h + 6), QColor(0, 0, 0, 110));
        painter.setPen(Qt::white);
        painter.drawText(QRect(2, 0, image.width() - 4, h + 6), Qt::AlignLeft | Qt::AlignVCenter, caption);
    }
    if (!session_id_.isEmpty() && !upload_uri.isEmpty()) {
        QHash<QString, QString> fields;
        const QString base = split_upload_address(upload_uri, &fields, false, "get snapshot full");
        uploadImage_multipart(image.copy(), fields, base, session_id_);
    }
    return image;
}

void Canvas::uploadImage_multipart(const QImage &image, QHash<QString, QString> fields, const QString &upload_url,
                                   const QString &session)
{
    log(QStringLiteral("[INFO] Plugin :: uploadImage_multipart :: upload_url ") + LogRedaction::redact_url(upload_url));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "JPG", -1)) {
            log(QStringLiteral("[ERROR] Plugin :: Failed to convert to JPEG"));
            return;
        }
    }
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart picture;
    picture.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpg"));
    picture.setHeader(QNetworkRequest::ContentDispositionHeader,
                      QStringLiteral("form-data; name=\"image\"; filename=\"test.jpg\";"));
    picture.setBody(jpeg);
    form->append(picture);
    fields.insert(QStringLiteral("PHPSESSID"), session);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        log(QStringLiteral("[INFO] Plugin :: headers value ") + it.key());
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toLatin1());
        form->append(part);
    }
    QNetworkRequest request(QUrl(upload_url, QUrl::TolerantMode));
    // The session travels as a cookie the server reads, never in the log.
    request.setRawHeader("Cookie", QByteArray("PHPSESSID=") + session.toUtf8());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = tls.caCertificates();
    authorities += loadBuiltinCaCertificate();
    tls.setCaCertificates(authorities);
    request.setSslConfiguration(tls);
    // A server that accepts and never answers does not keep the upload for ever.
    request.setTransferTimeout(kSnapshotUploadTimeoutMs);
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply = manager->post(request, form);
    form->setParent(reply);
    ++active_uploads;
    // The manager, the reply and the form go when the upload ends.
    QPointer<Canvas> self(this);
    const QString logged_url = LogRedaction::redact_url(upload_url);
    connect(reply, &QNetworkReply::finished, manager, [self, manager, reply, logged_url] {
        reply->deleteLater();
        manager->deleteLater();
        // A refused or failed upload leaves a trace and the page hears of it:
        // the snapshot it asked for is not on the server.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString failure;
        if (reply->error() != QNetworkReply::NoError)
            failure = LogRedaction::redact_text(reply->errorString());
        else if (status != 0 && (status < 200 || status > 299))
            failure = QStringLiteral("HTTP status %1").arg(status);
        if (!failure.isEmpty()) {
            log(QStringLiteral("[ERROR] Plugin :: uploadImage_multipart :: upload failed :: %1 :: HTTP %2 :: %3")
                    .arg(logged_url)
                    .arg(status)
                    .arg(failure));
        } else {
            log(QStringLiteral("[INFO] Plugin :: uploadImage_multipart :: upload done :: HTTP %1").arg(status));
        }
        if (self) {
            --self->active_uploads;
            if (!failure.isEmpty())
                emit self->snapshot_upload_failed(LogRedaction::redact_user_text(failure));
        }
    });
}

void Canvas::snapshot_slot_send()
{
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: snapshot_slot_send finish"));
}

void Canvas::snapshot_slot_uploadProgress(qlonglong, qlonglong)
{
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: snapshot_slot_uploadProgress"));
}
