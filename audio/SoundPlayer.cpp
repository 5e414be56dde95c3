/*
 * Plays a clip in one of two ways: a decoder thread that opens the URL itself, or a memory player
 * fed from a completed download. get_stream() fills the buffer through read_slot() and
 * downloadFinished(), which then calls play(); play() picks the memory path only when that
 * download succeeded. Both players are threads whose finished signal leads to stop_play(), where
 * they are deleted. A player that is replaced or outlived is told to stop and handed to
 * release_thread() instead.
 */
#include "audio/SoundPlayer.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ThreadRelease.h"
#include "audio/Ffmpeg_audio.h"
#include "audio/ff_audio_decoder_sdl_player.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

SoundPlayer::SoundPlayer() : QObject(nullptr)
{
    log("[INFO] SoundPlayer :: SoundPlayer Created");
}

SoundPlayer::SoundPlayer(const QString &clip_url, bool play_now) : QObject(nullptr), url(clip_url), autoplay(play_now)
{
    log(QStringLiteral("[INFO] SoundPlayer :: SoundPlayer Created + ") + LogRedaction::redact_url(url));
    if (autoplay)
        soundplay();
}

SoundPlayer::~SoundPlayer()
{
    // A replaced clip stops: two clips never play over each other.
    if (decoder) {
        decoder->disconnect(this);
        decoder->stop(true);
        release_thread(decoder, ReleasedThreads::NoStop::AlreadyToldToStop, ReleasedThreads::AtQuit::LeaveToPeer);
        decoder = nullptr;
    }
    if (memory_player) {
        memory_player->set_end();
        release_thread(memory_player, ReleasedThreads::NoStop::AlreadyToldToStop, ReleasedThreads::AtQuit::LeaveToPeer);
        memory_player = nullptr;
    }
    // Aborting emits finished at once, so downloadFinished() runs inside this call, sees the error
    // and plays nothing.
    if (reply)
        reply->abort();
}

void SoundPlayer::soundplay()
{
    log(QStringLiteral("[INFO] SoundPlayer :: SoundPlayer soundplay :: ") + LogRedaction::redact_url(url));
    play();
}

void SoundPlayer::play()
{
    log("[INFO] SoundPlayer :: play");
    // While a download is still under way this is false, and play() goes to the URL directly.
    if (downloaded && !buffer.isEmpty()) {
        if (memory_player) {
            memory_player->set_end();
            release_thread(memory_player, ReleasedThreads::NoStop::AlreadyToldToStop, ReleasedThreads::AtQuit::LeaveToPeer);
        }
        memory_player = new Ffmpeg_audio(buffer, url);
        connect(memory_player, &QThread::finished, this, &SoundPlayer::stop_play);
        memory_player->start(QThread::InheritPriority);
        return;
    }
    if (decoder) {
        // Disconnected first, so that the old decoder's end no longer calls stop_play() once the
        // pointer holds its successor.
        decoder->disconnect(this);
        decoder->stop(true);
        release_thread(decoder, ReleasedThreads::NoStop::AlreadyToldToStop, ReleasedThreads::AtQuit::LeaveToPeer);
    }
    decoder = new ff_audio_decoder_sdl_player(QUrl(url, QUrl::TolerantMode));
    connect(decoder, &QThread::finished, this, &SoundPlayer::stop_play);
    decoder->start(QThread::InheritPriority);
}

// Deletes whichever player has ended. The signal does not say which one it came from, so each is
// asked for itself, and one still running is left alone.
void SoundPlayer::stop_play()
{
    log("[INFO] SoundPlayer :: stop play");
    if (decoder && decoder->isFinished()) {
        delete decoder;
        decoder = nullptr;
    }
    if (memory_player && memory_player->isFinished()) {
        delete memory_player;
        memory_player = nullptr;
    }
}

void SoundPlayer::get_stream(const QString &clip_url)
{
    log(QStringLiteral("[INFO] SoundPlayer :: get stream + ") + LogRedaction::redact_url(clip_url));
    url = clip_url;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", Http_singleton::instance()->get_user_agent(QString(), false).toLatin1());
    // A clip whose server stops sending ends as a failure instead of
    // holding the player for ever.
    request.setTransferTimeout(15000);
    // The abort runs downloadFinished() synchronously, which appends the old reply's last bytes
    // and clears the pointer. The buffer and counters must therefore be reset after it, or the old
    // clip's bytes would head the new one.
    if (reply && reply->isRunning())
        reply->abort();
    // Made on first use and kept for later downloads; as a child it goes with this object.
    if (!manager)
        manager = new QNetworkAccessManager(this);
    buffer.clear();
    downloaded_bytes = 0;
    downloaded = false;
    reply = manager->get(request);
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &SoundPlayer::read_slot, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, &SoundPlayer::downloadFinished, Qt::DirectConnection);
}

void SoundPlayer::read_slot()
{
    if (!reply)
        return;
    // readAll() takes the bytes out of the reply, so each call appends only what arrived since the
    // last one.
    buffer.append(reply->readAll());
    downloaded_bytes = buffer.size();
}

void SoundPlayer::downloadFinished()
{
    if (!reply)
        return;
    // Collects what came in after the last readyRead.
    buffer.append(reply->readAll());
    downloaded_bytes = buffer.size();
    log(QStringLiteral("[INFO] SoundPlayer :: download finished :: ") + QString::number(downloaded_bytes));
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed)
        log(QStringLiteral("[ERROR] SoundPlayer :: download finished :: ") + LogRedaction::redact_text(reply->errorString()));
    // This runs inside the reply's own signal, so its deletion waits for the event loop. The
    // pointer is cleared now, which keeps get_stream() and the destructor from touching a finished
    // reply.
    reply->deleteLater();
    reply = nullptr;
    // A failed transfer's bytes are an error page, not a clip.
    if (!failed && downloaded_bytes > 0) {
        // Set before play(), which would otherwise open the URL again instead of using the buffer.
        downloaded = true;
        play();
    }
}
