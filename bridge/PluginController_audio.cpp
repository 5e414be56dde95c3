// The page's audio and joystick objects in the registry: the sound player, the live
// audio stream with its restart and clean-up hand-over, the recorder, the joystick link.
#include "bridge/PluginController.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "audio/AudioRecorder.h"
#include "audio/AudioStream.h"
#include "audio/SoundPlayer.h"
#include "ptz/JoystickPlugin.h"

#include <QCoreApplication>
#include <QEvent>

void PluginController::destroy_sound_player()
{
    if (!m_soundPlayer)
        return;
    m_soundPlayer->deleteLater();
    m_soundPlayer = nullptr;
}

namespace {

// A stream still running when its owner lets it go is stopped, cut from
// everything it spoke to, and deletes itself once its thread has ended: its
// decoder may wait inside a library call on a sound server or a camera that
// does not answer, and nobody waits for that. What it said before it goes
// (a run that ended by itself: its error, "no audio.") may still wait in
// this thread's queue: that reaches the page first.
void retire_stream(AudioStream *stream)
{
    QCoreApplication::sendPostedEvents(stream, QEvent::MetaCall);
    stream->disconnect();
    stream->stop_stream();
    release_thread(stream, ReleasedThreads::NoStop::AlreadyToldToStop, ReleasedThreads::AtQuit::LeaveToPeer);
}

} // namespace

void PluginController::destroy_audio_stream()
{
    log("[INFO] Plugin Controller :: destroy audio stream");
    // A stream already stopping (the window was hidden) is released all the
    // same: the page's stop stands, nothing starts it again.
    if (!m_audioStream)
        return;
    m_audioStopAsked = true;
    m_audioStream->stop_stream();
    disconnect(m_audioStream, SIGNAL(finished()), this, SLOT(restart_audio_stream()));
    // A stream whose thread already ended sends no more finished(): it goes now.
    if (!m_audioStream->isRunning()) {
        clean_audio_stream();
        return;
    }
    connect(m_audioStream, SIGNAL(finished()), this, SLOT(clean_audio_stream()), Qt::UniqueConnection);
}

void PluginController::replay_audio_stream()
{
    if (!m_audioStream)
        return;
    m_audioStopAsked = false;
    disconnect(m_audioStream, SIGNAL(finished()), this, SLOT(clean_audio_stream()));
    if (!m_audioStream->isRunning()) {
        log("[INFO] Plugin Controller :: replay audio stream :: not running, started now");
        restart_audio_stream();
        return;
    }
    connect(m_audioStream, SIGNAL(finished()), this, SLOT(restart_audio_stream()), Qt::UniqueConnection);
    m_audioStream->stop_stream();
}

void PluginController::clean_audio_stream()
{
    log("[INFO] Plugin Controller :: clean audio stream");
    if (!m_audioStream)
        return;
    // The end of a run was already on its way when a play came after the
    // stop: the stream stays, and plays.
    if (!m_audioStopAsked) {
        if (!m_audioStream->isRunning())
            m_audioStream->begin_stream();
        return;
    }
    // The end of a run that a play started again after this was on its way:
    // the new run is the one being stopped, and its own end lets the
    // stream go, with its last words.
    if (m_audioStream->isRunning())
        return;
    AudioStream *stream = m_audioStream;
    m_audioStream = nullptr;
    // finished() comes just before the thread's very end: its destructor
    // waits for that end before anything is freed. A thread started again
    // meanwhile is not waited for.
    retire_stream(stream);
}

void PluginController::restart_audio_stream()
{
    log("[INFO] Plugin Controller :: restart audio stream");
    if (!m_audioStream)
        return;
    // A stop came after the play that asked for this restart: it stands.
    if (m_audioStopAsked) {
        if (!m_audioStream->isRunning())
            clean_audio_stream();
        return;
    }
    disconnect(m_audioStream, SIGNAL(finished()), this, SLOT(restart_audio_stream()));
    m_audioStream->begin_stream();
}

void PluginController::destroy_audio_recorder()
{
    if (!m_audioRecorder)
        return;
    m_audioRecorder->stop_and_remove_records();
    m_audioRecorder->deleteLater();
    m_audioRecorder = nullptr;
}

void PluginController::destroy_joystick_plugin()
{
    if (!m_joystickPlugin)
        return;
    m_joystickPlugin->deleteLater();
    m_joystickPlugin = nullptr;
}

void PluginController::release_audio_objects()
{
    delete m_joystickPlugin;
    m_joystickPlugin = nullptr;
    delete m_soundPlayer;
    m_soundPlayer = nullptr;
    if (m_audioStream) {
        retire_stream(m_audioStream);
        m_audioStream = nullptr;
    }
    if (m_audioRecorder) {
        m_audioRecorder->stop_and_remove_records();
        delete m_audioRecorder;
        m_audioRecorder = nullptr;
    }
}
