// The content-type probe: libcurl reads the reply's header and FFmpeg opens
// the same URL only when it announces audio.
#include "audio/ff_audio_decoder_sdl_player.h"

#include "app/CurlTrust.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "audio/Http_header_parser.h"

#include <curl/curl.h>

#include <memory>

namespace {

// Deleters for unique_ptr, so that an early return below still frees whichever handle was made.
struct EasyCleanup
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct MultiCleanup
{
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};

} // namespace

// libcurl calls this for each header line, with opaque set to the player through
// CURLOPT_HEADERDATA. The data is not null-terminated, so its length goes along; a return other
// than n would break off the transfer.
size_t ff_audio_decoder_sdl_player::header_callback(char *data, size_t size, size_t count, void *opaque)
{
    auto *self = static_cast<ff_audio_decoder_sdl_player *>(opaque);
    const size_t n = size * count;
    if (self->parser && !self->parser->is_complete())
        self->parser->parse_line(data, int(n));
    return n;
}

size_t ff_audio_decoder_sdl_player::WriteMemoryCallback(char *buffer, size_t size, size_t count, void *opaque)
{
    auto *self = static_cast<ff_audio_decoder_sdl_player *>(opaque);
    const size_t n = size * count;
    log(QStringLiteral("[INFO] Audio Streamdecoder :: WriteMemoryCallback :: realsize : ") + QString::number(n));
    self->read_stream(buffer, int(n));
    if (self->stop_requested || self->probe_accepted) {
        log("[INFO] Audio Streamdecoder :: WriteMemoryCallback :: stop thread detected");
        // A count that differs from what was delivered makes libcurl end the transfer with a write
        // error, here the wanted way out of a stream that may never end. n + 1 differs from n even
        // when n is 0.
        return n + 1;
    }
    return n;
}

int ff_audio_decoder_sdl_player::read_stream(char *buffer_curl, int array_size)
{
    byte_counter += array_size;
    if (!buffer_curl)
        log("[ERROR] Audio Streamdecode :: get stream :: buffer curl is null");
    // Until the header is complete there is no type to judge: 0 leaves the transfer running.
    if (!parser || !parser->is_complete())
        return 0;
    const QString type = parser->get_content_type();
    if (type == QLatin1String("audio/aac") || type == QLatin1String("audio/mpeg")) {
        // Played once the probe's transfer is closed: the callback only
        // decides, so one connection at a time reads the stream.
        probe_accepted = true;
        return 1;
    }
    log(QStringLiteral("[INFO] Audio Streamdecoder :: DO MULTIPART STREAMING + ") + LogRedaction::redact_url(url));
    // The message goes out before the flag is set, because fail() stays silent once a stop is
    // requested.
    fail(QStringLiteral("Audio stream error : Format too old."));
    stop_requested = true;
    return 0;
}

// Blocks its caller for the probe and, when audio was announced, for the playback after it. The
// result is 1 on every path, so the outcome shows only in the signals and the player's state.
int ff_audio_decoder_sdl_player::get_stream_with_libcurl(const QString &s, const QString &h, const QString &p,
                                                         const QString &po)
{
    log(QStringLiteral("[INFO] Audio Streamdecoder :: get_stream_with_libcurl :: ") + LogRedaction::redact_url(p));
    url = s + QStringLiteral("://") + h + QLatin1Char(':') + po + p;
    log(QStringLiteral("[INFO] Audio Streamdecoder :: get_stream_with_libcurl :: create url :: ")
        + LogRedaction::redact_url(url));
    if (!parser)
        parser = std::make_unique<Http_header_parser>();

    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!easy || !multi)
        return 1;
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, address.constData());
    CurlTrust::restrict_to_web(easy.get());
    CurlTrust::apply(easy.get());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &ff_audio_decoder_sdl_player::WriteMemoryCallback);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &ff_audio_decoder_sdl_player::header_callback);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, this);
    // A sound server that accepts and never sends ends the probe, as a live
    // stream's does: no byte for 15 s is a failure.
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, 15L);
    curl_multi_add_handle(multi.get(), easy.get());

    // Starts at 1 only to enter the loop; curl_multi_perform() sets the real count.
    int running = 1;
    while (running && !stop_requested) {
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        // Sleeps up to 1000 ms for network activity, so a stop is noticed within about a second.
        if (running && mc == CURLM_OK)
            mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            log("[INFO] Audio Streamdecoder :: get_stream_with_libcurl :: break after mc");
            break;
        }
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE)
                log("[INFO] Audio Streamdecoder :: get_stream_with_libcurl :: transfer completed");
        }
    }
    log("[INFO] Audio Streamdecoder :: get_stream_with_libcurl :: curl handle cleanup");
    // The easy handle leaves the multi handle before either is freed, and both are gone before
    // open_and_play() makes its own connection.
    curl_multi_remove_handle(multi.get(), easy.get());
    multi.reset();
    easy.reset();
    // A failed connection, a timeout or a refused type does not set probe_accepted. The argument
    // true selects clip mode, so a full queue makes the decoder wait instead of dropping samples.
    if (probe_accepted && !stop_requested)
        open_and_play(true);
    return 1;
}
