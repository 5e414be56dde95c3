#include "export/FfmpegInput.h"

#include "app/Http_singleton.h"
#include "export/FfmpegHandles.h"

#include <QUrl>

namespace FfmpegInput {

QString protocol_whitelist(const QString &input, const ServerOrigin &server)
{
    if (input.isEmpty())
        return QString();
    const QUrl url(input);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return server.contains(url) ? QStringLiteral("http,https,tcp,tls") : QString();
    // Other network URLs are never inputs of an export. Everything else is
    // a local file name: it is opened as "file:" + name, so "concat:",
    // "pipe:" or "subfile," in it are only characters of the name.
    if (input.contains(QLatin1String("://")) && !input.startsWith(QLatin1String("file:")))
        return QString();
    return QStringLiteral("file");
}

ServerOrigin connected_server()
{
    const Http_singleton *state = Http_singleton::instance();
    const QString host = state->get_server();
    if (host.isEmpty())
        return ServerOrigin();
    bool ok = false;
    const int port = state->get_port().toInt(&ok);
    return ServerOrigin(state->get_https() ? QStringLiteral("https") : QStringLiteral("http"), host, ok ? port : -1);
}

int open_input(AVFormatContext **context, const QString &input, const ServerOrigin &server, const char *demuxer)
{
    *context = nullptr;
    const QString whitelist = protocol_whitelist(input, server);
    if (whitelist.isEmpty())
        return AVERROR(EPERM);
    const AVInputFormat *format = nullptr;
    if (demuxer) {
        format = av_find_input_format(demuxer);
        if (!format)
            return AVERROR_DEMUXER_NOT_FOUND;
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", whitelist.toLatin1().constData(), 0);
    std::unique_ptr<AVDictionary, ffmpeg_handles::DictionaryDeleter> owner(options);
    // A local path goes through "file:" so that a ':' in a name is never
    // read as a protocol.
    const QByteArray name = whitelist == QLatin1String("file") && !input.startsWith(QLatin1String("file:"))
        ? QByteArray("file:") + input.toLocal8Bit()
        : input.toUtf8();
    AVDictionary *opts = owner.release();
    const int ret = avformat_open_input(context, name.constData(), format, &opts);
    av_dict_free(&opts);
    return ret;
}

int open_output_file(AVFormatContext *context, const QString &path)
{
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray name = QByteArray("file:") + path.toLocal8Bit();
    const int ret = avio_open2(&context->pb, name.constData(), AVIO_FLAG_WRITE, nullptr, &opts);
    av_dict_free(&opts);
    return ret;
}

} // namespace FfmpegInput
