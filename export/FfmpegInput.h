#pragma once

#include "app/ServerOrigin.h"

#include <QString>

struct AVFormatContext;

// How the export engines let FFmpeg open their inputs and outputs: a local
// file may use the "file" protocol only; a URL only the web protocols, and
// only when it belongs to the server the client is connected to. Anything
// else (another host, "concat:", "subfile,", pipes...) is refused.
namespace FfmpegInput {

// "file", "http,https,tcp,tls", or empty when the input is refused.
QString protocol_whitelist(const QString &input, const ServerOrigin &server);

// The server of the logged-in session (invalid when there is none).
ServerOrigin connected_server();

// avformat_open_input with the whitelist above; AVERROR(EPERM) when the
// input is refused. With a demuxer name ("h264", "hevc", ...) the input is
// read with that demuxer only, never probed: a playlist or a concat list in
// the bytes is then only bytes. *context is null on failure.
int open_input(AVFormatContext **context, const QString &input, const ServerOrigin &server,
               const char *demuxer = nullptr);

// avio_open of a local file for writing, "file" protocol only, whatever
// the characters of the path.
int open_output_file(AVFormatContext *context, const QString &path);

} // namespace FfmpegInput
