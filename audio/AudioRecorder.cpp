/*
 * Records, plays and uploads a clip in steps that never block: check_away runs a test on a worker
 * thread and brings the result back as a call on the recorder's own thread. A start passes through
 * server_answered when the server is not yet known to be usable, then through capture_checked,
 * where recording begins; a play passes through play_checked. The flags start_pending, starting,
 * play_pending and upload_pending carry a request across each wait, and clearing one cancels the
 * step that was to follow. clip_base and clip_file together decide which file play and upload
 * take.
 */
#include "audio/AudioRecorder.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/LogRedaction.h"
#include "audio/MicrophoneCheck.h"
#include "audio/Upload_file.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <memory>

// The first server check begins here. recorder and input stay null until it finds the server
// usable, so a method that can be called earlier has to test them first.
AudioRecorder::AudioRecorder() : QObject(nullptr)
{
    check_away([] { return MicrophoneCheck::server(); }, &AudioRecorder::server_answered);
}

void AudioRecorder::check_away(std::function<MicrophoneCheck::Result()> check,
                               void (AudioRecorder::*then)(MicrophoneCheck::Result))
{
    // Shared by both lambdas, so it outlives whichever goes first. The worker writes it before
    // `finished` is emitted and `then` reads it afterwards, so the two threads need no lock.
    auto result = std::make_shared<MicrophoneCheck::Result>(MicrophoneCheck::Result::NoServer);
    QThread *thread = QThread::create([check, result] { *result = check(); });
    // The thread owns itself: it is never waited for.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With `this` as context, the call is queued to the recorder's thread, and Qt drops it if the
    // recorder is destroyed first. Connected before the thread starts, so that even a check that
    // ends at once is heard.
    connect(thread, &QThread::finished, this, [this, result, then] { (this->*then)(*result); });
    thread->start();
    // It waits on the sound server, within its own time-out.
    ReleasedThreads::add(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::LeaveToPeer);
}

void AudioRecorder::server_answered(MicrophoneCheck::Result result)
{
    QAudioDevice device;
    if (server != Server::Asking)
        return; // a check that outlived a clean-up
    if (result == MicrophoneCheck::Result::Usable) {
        server = Server::Usable;
        // Reached once at most: start asks the server again only from Unusable, and nothing leaves
        // Usable. The objects and the connections below are therefore never doubled.
        recorder = new QMediaRecorder(this);
        // No device yet: the input's own default would ask the sound server
        // for its devices before the one chosen below is set.
        input = new QAudioInput(QAudioDevice(), this);
        session.setRecorder(recorder);
        session.setAudioInput(input);
        device = QMediaDevices::defaultAudioInput();
        input->setDevice(device);
        connect(recorder, &QMediaRecorder::durationChanged, this, &AudioRecorder::updateProgress);
        connect(recorder, &QMediaRecorder::recorderStateChanged, this, &AudioRecorder::onStateChanged);
        connect(recorder, &QMediaRecorder::errorChanged, this, &AudioRecorder::displayErrorMessage);
    } else {
        server = Server::Unusable;
        log(QStringLiteral("[WARN] AudioRecorder :: instance :: ") + MicrophoneCheck::text(result));
    }
    log(QStringLiteral("[INFO] AudioRecorder :: instance :: default selected device ") + device.description());
    // Set by a start made before the answer, or by one that found the server Unusable and asked
    // again. It is cleared first, and start then finds Usable and goes on to the capture check
    // instead of waiting here again.
    if (start_pending) {
        start_pending = false;
        // The answer to a start is final: a start would ask again.
        if (server == Server::Usable)
            start();
        else
            fail_start();
    }
}

AudioRecorder::~AudioRecorder()
{
    // Disconnects the player before it stops it, so no playback signal reaches a recorder that is
    // being destroyed.
    release_player();
}

QString AudioRecorder::clip_folder()
{
    return Http_singleton::instance()->get_data_dir_path() + QStringLiteral("/audio_records");
}

void AudioRecorder::send_audio_state_to_javascript(QString state)
{
    log(QStringLiteral("[INFO] AudioRecorder :: send message to JS : ") + state);
    emit send_mesg(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("audio_recording")},
                               {QStringLiteral("state"), state}});
}

void AudioRecorder::send_audio_state_with_param_to_javascript(QString state, QString name, QString value)
{
    log(QStringLiteral("[INFO] AudioRecorder :: send message to JS : ") + state + QStringLiteral(" / ") + value);
    emit send_mesg(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("audio_recording")},
                               {QStringLiteral("state"), state},
                               {name, value}});
}

bool AudioRecorder::is_recording() const
{
    // Still false while a start is being checked, since the recorder begins only in
    // capture_checked.
    return recorder && recorder->recorderState() == QMediaRecorder::RecordingState;
}

qint64 AudioRecorder::recorded_ms() const
{
    // In milliseconds; 0 as long as no usable server has let the recorder be made.
    return recorder ? recorder->duration() : 0;
}

// Returns before recording begins: the call only moves the request to its next wait. Several
// starts made while the server is being asked count as one, because start_pending is a flag and
// not a queue.
void AudioRecorder::start()
{
    log("[INFO] AudioRecorder :: start");
    if (server == Server::Asking) {
        // Taken up once the sound server answered (within the check's bound).
        start_pending = true;
        return;
    }
    if (server == Server::Unusable) {
        // The sound server may have started (or restarted, as desktop
        // sessions do) since it was last asked: each start asks it again.
        server = Server::Asking;
        start_pending = true;
        check_away([] { return MicrophoneCheck::server(); }, &AudioRecorder::server_answered);
        return;
    }
    // The device is the one server_answered set on the input. When the system had no microphone to
    // offer, it is null and the page is told so here, without a capture check.
    const QAudioDevice device = input ? input->device() : QAudioDevice();
    if (device.isNull() || device.description().isEmpty()) {
        fail_start();
        return;
    }
    // A start made while another is being checked, or while a clip is recording or paused, is
    // dropped without a message to the page.
    if (starting || recorder->recorderState() != QMediaRecorder::StoppedState)
        return;
    // A device listed once may be gone or refuse to capture, and Qt then
    // waits without end inside the recorder: it is tried first, bounded and
    // away from the GUI thread.
    starting = true;
    starting_device = device.description();
    // The lambda copies the id, so the worker touches no member of this object. The description
    // kept above serves the log if the check fails.
    const QByteArray id = device.id();
    check_away([id] { return MicrophoneCheck::capture(id); }, &AudioRecorder::capture_checked);
}

// The page gets this one text for an unusable server, a missing device and a failed capture check.
// For the first and the last, the check's own text is written to the log beforehand.
void AudioRecorder::fail_start()
{
    log("[WARN] AudioRecorder :: start :: Failed to start record : no audio device");
    send_audio_state_to_javascript(QStringLiteral("Failed to start record : no audio device"));
}

void AudioRecorder::capture_checked(MicrophoneCheck::Result usable)
{
    if (!starting)
        return; // stopped or cleaned up meanwhile
    starting = false;
    const QAudioDevice device = input->device();
    if (usable != MicrophoneCheck::Result::Usable) {
        log(QStringLiteral("[WARN] AudioRecorder :: start :: ") + MicrophoneCheck::text(usable) + QStringLiteral(" :: ")
            + starting_device);
        fail_start();
        return;
    }
    if (recorder->recorderState() != QMediaRecorder::StoppedState)
        return;
    const QString folder = clip_folder();
    // mkpath also succeeds when the folder already exists. A failure returns before clip_base
    // changes, so play and upload still refer to the previous clip.
    if (!QDir().mkpath(folder)) {
        log(QStringLiteral("[ERROR] AudioRecorder :: start :: cannot make ") + folder);
        send_audio_state_to_javascript(QStringLiteral("Failed to start record : ") + QStringLiteral("cannot write ") + folder);
        return;
    }
    // Owner only, because the clips hold the user's voice. Applied at each recording, so a folder
    // that already existed with wider rights is narrowed too.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Must be emptied before clip_path() is called below, which prefers it to clip_base: left over
    // from the last clip, it would put the old name in own_clips instead of the new one.
    clip_file.clear();
    // Local time, to the second: a start at 14:07:09 gives a name ending in "-140709", with no
    // extension.
    clip_base = folder + QStringLiteral("/record_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Listed before the recorder runs, so that the clean-up also finds a file left by a recording
    // that failed halfway.
    own_clips.append(clip_path());

    recorder->setQuality(QMediaRecorder::HighQuality);
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    format.setVideoCodec(QMediaFormat::VideoCodec::Unspecified);
    recorder->setMediaFormat(format);
    // Without an extension, Qt chooses one to suit the format; onStateChanged reads back the name
    // really used.
    recorder->setOutputLocation(QUrl::fromLocalFile(clip_base));
    recorder->setEncodingMode(QMediaRecorder::ConstantQualityEncoding);
    log(QStringLiteral("[INFO] AudioRecorder :: start :: start record to file ") + clip_base);
    started_reported = false;
    recorder->record();
    log(QStringLiteral("[INFO] AudioRecorder :: start :: send message to JS ") + device.description());
    // A recorder that failed at once has said so through its error.
    if (recorder->error() == QMediaRecorder::NoError) {
        started_reported = true;
        send_audio_state_to_javascript(QStringLiteral("Audio recording from ") + device.description() + QStringLiteral(" ..."));
    }
}

void AudioRecorder::stop_recording()
{
    log(QStringLiteral("[INFO] AudioRecorder :: stop_recording ")
        + (recorder ? recorder->outputLocation().toString() : QString()));
    // A start still being checked or waiting for the server does not begin.
    start_pending = false;
    starting = false;
    // Only a running recording is reported as stopped; a start cancelled above ends without a
    // message. The file may still be being finished when stop() returns, which is why an upload
    // waits for StoppedState.
    if (recorder && recorder->recorderState() == QMediaRecorder::RecordingState) {
        recorder->stop();
        send_audio_state_to_javascript(QStringLiteral("Recording stopped."));
    }
}

void AudioRecorder::release_player()
{
    if (player) {
        // Disconnected before the stop, which would otherwise reach playStateChanged and tell the
        // page that the playback had finished.
        player->disconnect(this);
        player->stop();
        player->deleteLater();
        player = nullptr;
    }
    if (output) {
        output->deleteLater();
        output = nullptr;
    }
}

void AudioRecorder::play()
{
    if (clip_base.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to play : no audio file"));
        return;
    }
    // A new play replaces the one under way: the old player stops here, before the check, and
    // play_checked makes a fresh one. If a check is already running, this request joins it.
    release_player();
    // Qt asks the sound server for its outputs and waits without end for one
    // that took the connection but does not answer: it is tried first, within
    // a bound and away from the GUI thread. No server at all is no wait, and
    // plays nowhere as before.
    if (play_pending)
        return;
    play_pending = true;
    check_away([] { return MicrophoneCheck::server(); }, &AudioRecorder::play_checked);
}

void AudioRecorder::play_checked(MicrophoneCheck::Result server_state)
{
    if (!play_pending)
        return;
    play_pending = false;
    // Any result but ServerSilent goes on to playback, whereas server_answered accepts Usable
    // alone.
    if (server_state == MicrophoneCheck::Result::ServerSilent) {
        log(QStringLiteral("[WARN] AudioRecorder :: play :: ") + MicrophoneCheck::text(server_state));
        send_audio_state_to_javascript(QStringLiteral("Failed to play : ") + MicrophoneCheck::text(server_state));
        return;
    }
    player = new QMediaPlayer(this);
    output = new QAudioOutput(this);
    player->setAudioOutput(output);
    player->setSource(QUrl::fromLocalFile(clip_path()));
    output->setVolume(100);
    const QString description = output->device().description();
    log(QStringLiteral("[INFO] AudioRecorder :: play register file ") + clip_base + QStringLiteral(" on ") + description);
    send_audio_state_to_javascript(QStringLiteral("Play audio file \"") + QFileInfo(clip_path()).fileName()
                                   + QStringLiteral("\" on ") + description + QStringLiteral(" ..."));
    player->play();
    connect(player, &QMediaPlayer::playbackStateChanged, this, &AudioRecorder::playStateChanged);
    connect(player, &QMediaPlayer::errorOccurred, this, &AudioRecorder::playErrorOccurred);
}

// A stop seen here is the playback's own end or a failure, since release_player, the one place
// that stops the player, disconnects it first. A pause sends the page nothing.
void AudioRecorder::playStateChanged(QMediaPlayer::PlaybackState state)
{
    log("[INFO] AudioRecorder :: play state changed");
    if (state == QMediaPlayer::PlayingState)
        log("[INFO] AudioRecorder :: playing");
    else if (state == QMediaPlayer::StoppedState)
        send_audio_state_to_javascript(QStringLiteral("Audio play finished."));
}

void AudioRecorder::playErrorOccurred(QMediaPlayer::Error error, const QString &text)
{
    Q_UNUSED(error);
    log(QStringLiteral("[ERROR] AudioRecorder :: ") + text);
    send_audio_state_to_javascript(QStringLiteral("Failed to play : ") + text);
}

void AudioRecorder::onStateChanged(QMediaRecorder::RecorderState state)
{
    log("[INFO] AudioRecorder :: onStateChanged");
    if (state == QMediaRecorder::StoppedState) {
        // The name written may differ from the expected one, for example in its extension.
        // clip_file then makes clip_path() return the real file for play and upload, and own_clips
        // gains it for the clean-up, once only.
        const QString actual = recorder->actualLocation().toLocalFile();
        if (!actual.isEmpty() && actual != clip_path()) {
            clip_file = actual;
            if (!own_clips.contains(actual))
                own_clips.append(actual);
        }
    }
    // The clip is complete only once the recorder has stopped writing it.
    if (state == QMediaRecorder::StoppedState && upload_pending) {
        // Cleared first, so that one request leads to one upload even if the recorder reports
        // another stop later.
        upload_pending = false;
        start_upload(pending_url, pending_session);
        pending_session.clear();
    }
}

void AudioRecorder::displayErrorMessage()
{
    const QString text = recorder->errorString();
    log(QStringLiteral("[INFO] AudioRecorder :: displayErrorMessage ") + text);
    // errorChanged also fires when an error is reset to NoError, which is no failure to report.
    if (recorder->error() != QMediaRecorder::NoError)
        send_audio_state_to_javascript(QStringLiteral("Failed to start record : ") + text);
}

void AudioRecorder::updateProgress(qlonglong duration)
{
    Q_UNUSED(duration);
}

void AudioRecorder::upload(const QString &url, const QString &session_id)
{
    if (clip_base.isEmpty()) {
        send_audio_state_to_javascript(QStringLiteral("Failed to upload : no audio file"));
        return;
    }
    log(QStringLiteral("[INFO] AudioRecorder :: upload file :: ") + clip_base);
    log(QStringLiteral("[INFO] AudioRecorder :: upload url :: ") + LogRedaction::redact_url(url));
    send_audio_state_to_javascript(QStringLiteral("Uploading \"") + QFileInfo(clip_path()).fileName()
                                   + QStringLiteral("\"..."));
    if (recorder && recorder->recorderState() != QMediaRecorder::StoppedState) {
        // Still recording or finishing the file: the upload follows the stop.
        upload_pending = true;
        // Set before the stop below, because onStateChanged reads these fields and may run during
        // it. There is one slot: a second upload asked for before the clip is complete replaces
        // the first.
        pending_url = url;
        pending_session = session_id;
        if (recorder->recorderState() == QMediaRecorder::RecordingState)
            stop_recording();
        return;
    }
    start_upload(url, session_id);
}

void AudioRecorder::start_upload(const QString &url, const QString &session_id)
{
    // Each upload has its own object, a child of the recorder: it goes once it reports done, or
    // with the recorder at the latest.
    auto *uploader = new Upload_file;
    uploader->setParent(this);
    connect(uploader, &Upload_file::send_message, this, &AudioRecorder::send_audio_state_to_javascript);
    connect(uploader, &Upload_file::done, uploader, &QObject::deleteLater);
    // False means that the upload did not begin, so the uploader is deleted here instead of
    // waiting for its done signal.
    if (!uploader->upload(clip_path(), url, session_id)) {
        send_audio_state_to_javascript(QStringLiteral("Failed to upload : no audio file"));
        uploader->deleteLater();
    }
}

void AudioRecorder::stop_and_remove_records()
{
    // Checks still running cannot be called back; their answers find these flags false and begin
    // neither a recording nor a playback.
    start_pending = false;
    starting = false;
    play_pending = false;
    if (recorder) {
        recorder->disconnect(this);
        recorder->stop();
    }
    release_player();
    upload_pending = false;
    // Goes by the list and not by the folder's contents, so other files there stay. One clip may
    // be listed under both its expected and its real name, hence the test for existence.
    for (const QString &clip : std::as_const(own_clips)) {
        if (QFile::exists(clip))
            QFile::remove(clip);
    }
    own_clips.clear();
}

// Finds the loudest sample of each channel in one pass and logs it. A buffer without frames logs 0
// for each channel.
void AudioRecorder::processBuffer(const QAudioBuffer &buffer)
{
    const QAudioFormat format = buffer.format();
    // The offsets below depend on the channel count and the sample size, so a format that does not
    // define them is left out.
    if (!format.isValid() || format.sampleRate() <= 0 || format.channelCount() <= 0
        || format.sampleFormat() == QAudioFormat::Unknown)
        return;
    const int channels = format.channelCount();
    const int frames = buffer.frameCount();
    QList<float> peaks(channels, 0.0f);
    const char *bytes = buffer.constData<char>();
    const int sample_bytes = format.bytesPerSample();
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved by channel: in 16-bit stereo, frame 3 of channel 1 lies at
            // byte (3 * 2 + 1) * 2 = 14. The value is scaled to -1..1 whatever the sample format,
            // and fabs lets a trough of -0.8 count as a peak of 0.8.
            const float v = std::fabs(format.normalizedSampleValue(bytes + (f * channels + c) * sample_bytes));
            peaks[c] = std::max(peaks[c], v);
        }
    }
    for (int c = 0; c < channels; ++c)
        log(QStringLiteral("[INFO] AudioRecorder :: process buffer level ") + QString::number(c) + QStringLiteral(" : ")
            + QString::number(peaks[c], 'g', 6));
}
