#pragma once

#include <QAudioBuffer>
#include <QJsonObject>
#include <QMediaCaptureSession>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QObject>
#include <QString>
#include <QStringList>

#include "audio/MicrophoneCheck.h"

#include <functional>

class QAudioInput;
class QAudioOutput;

// The web page's microphone: records a clip (AAC in MPEG-4) in the user's
// own folder, plays it back and uploads it, reporting every step to the page
// as an "audio_recording" message.
//
// The GUI thread never waits on the sound server: its checks run in threads
// of their own, and Qt's media objects (whose creation waits on a server
// that does not answer) are made only once the server has answered. A start
// or a play asked for meanwhile follows the answer. A server that could not
// be used is asked again at the next start: it may have started since.
class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    AudioRecorder();
    ~AudioRecorder() override;

    void start();
    void play();
    void upload(const QString &url, const QString &session_id);
    bool is_recording() const;
    // Length of the clip being recorded so far.
    qint64 recorded_ms() const;
    void stop_and_remove_records();

    // The clip of the last start, without extension; empty before one.
    QString clip_base_path() const { return clip_base; }
    QString clip_path() const
    {
        if (!clip_file.isEmpty())
            return clip_file;
        return clip_base.isEmpty() ? QString() : clip_base + QStringLiteral(".mp4");
    }
    // Where clips are kept: a folder of the user's own data.
    static QString clip_folder();

signals:
    void send_mesg(QJsonObject message);

public slots:
    void stop_recording();
    void processBuffer(const QAudioBuffer &buffer);
    void send_audio_state_to_javascript(QString state);
    void send_audio_state_with_param_to_javascript(QString state, QString name, QString value);
    void onStateChanged(QMediaRecorder::RecorderState state);
    void playStateChanged(QMediaPlayer::PlaybackState state);
    void playErrorOccurred(QMediaPlayer::Error error, const QString &text);
    void updateProgress(qlonglong duration);
    void displayErrorMessage();

private:
    void start_upload(const QString &url, const QString &session_id);
    void release_player();
    // Runs a sound-server check away from the GUI thread and hands its
    // result to `then` here; a check still running when the recorder goes
    // ends on its own (it is bounded) and is then forgotten.
    void check_away(std::function<MicrophoneCheck::Result()> check,
                    void (AudioRecorder::*then)(MicrophoneCheck::Result));
    void server_answered(MicrophoneCheck::Result result);
    void capture_checked(MicrophoneCheck::Result result);
    void play_checked(MicrophoneCheck::Result result);
    void fail_start();

    enum class Server { Asking, Usable, Unusable };
    Server server = Server::Asking;
    bool start_pending = false; // asked before the server answered
    bool starting = false;      // the capture check runs
    bool play_pending = false;  // the server check before a play runs
    QString starting_device;

    QMediaCaptureSession session;
    QMediaRecorder *recorder = nullptr;
    QAudioInput *input = nullptr;
    QMediaPlayer *player = nullptr;
    QAudioOutput *output = nullptr;
    QString clip_base;
    // Where the media framework actually wrote the clip, once known.
    QString clip_file;
    // Clips this recorder made: the only ones its clean-up removes.
    QStringList own_clips;
    // An upload asked for while the clip is still being written.
    bool upload_pending = false;
    QString pending_url;
    QString pending_session;
    bool started_reported = false;
};
