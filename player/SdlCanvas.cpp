// The older display's work with its decoder: opening files, moving between
// them, starting at a time, relaying position and time, and ending.
#include "player/SdlCanvas.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "recordings/RecordingName.h"
#include "player/Ff_init.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

// Runs during static initialisation, so QMetaType can find the pointer type by this name without a
// call from the program's start-up code.
const int sdl_canvas_type = qRegisterMetaType<SdlCanvas *>("SdlCanvas*");

} // namespace

SdlCanvas::SdlCanvas(QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(sdl_canvas_type);
    // Has no parent, so the destructor deletes it by hand. set_ending dereferences it unchecked,
    // so it has to outlive the last call to that method.
    reload_timer = new QTimer;
    log("Canvas :: Construct");
    setAttribute(Qt::WA_TranslucentBackground);
    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    log(QStringLiteral("Canvas :: Size %1x%2").arg(width()).arg(height()));
    connect(resize_timer, &QTimer::timeout, this, &SdlCanvas::resizeDone);
}

SdlCanvas::~SdlCanvas()
{
    log("[INFO] KWPlayer Canvas ::Destroyed");
    set_ending(true);
    // set_ending returns early when ending was already on, so a thread that is still held gets
    // released here.
    if (decoder_thread)
        release_decoder(5, 500, true);
    // The time and both names are plain strings of this object, so they still describe the last
    // picture after the decoder has gone.
    emit ending_done(time_without_ms(), shown_file, shown_stream_id);
    // An audio-only or unopened decoder lives in this thread.
    delete decoder;
    decoder = nullptr;
    delete reload_timer;
}

// Maps a recording to its index file: "a.kwvideo" gives "a.kwseek" and "a.kwaudio" gives
// "a.kwaudioseek". The replacement covers the whole path, and a path with neither extension comes
// back unchanged.
QString SdlCanvas::seek_file_for(const QString &file)
{
    QString seek = file;
    if (seek.contains(QLatin1String(".kwvideo")))
        return seek.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
    return seek.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
}

// Gives the last shown time to the second: a picture of 2024-05-06 07:08:09.250 yields
// "20240506070809". The result is empty when the stored stamp does not convert to a valid date.
QString SdlCanvas::time_without_ms() const
{
    const QDateTime t = Ff_init::frame_time(frame_timestamp);
    return t.isValid() ? t.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
}

// Builds and wires a new decoder. A video file then gets a thread of its own, while an audio file
// stays in the caller's thread. On false the unopened decoder is kept without a thread, and the
// next opening or the destructor deletes it.
bool SdlCanvas::initDecoder(const QString &file, const QString &stream_id, const QString &root)
{
    // A second opening replaces the decoder: the first one is ended, not
    // left running unowned.
    if (decoder) {
        // The stop request has to come first: release_decoder begins by waiting for the thread and
        // does not ask for a stop itself.
        emit ff_stop();
        if (decoder_thread) {
            release_decoder(5, 500, true);
        } else {
            delete decoder;
            decoder = nullptr;
        }
    }
    shown_file = file;
    shown_stream_id = stream_id;
    // displayFrame drops pictures while this is set, so an earlier ending must be cleared before
    // the new decoder delivers any.
    ending = false;
    log(QStringLiteral("[INFO] KWPlayer Canvas :: initDecoder :: ") + file + QStringLiteral(" // ") + stream_id);
    decoder = new Ff_init;
    decoder->set_filename(file);
    decoder->load_camera_names(root);

    connect(decoder, &Ff_init::slidervalue, this, &SdlCanvas::getslidervalue);
    connect(decoder, &Ff_init::rangevalue, this, &SdlCanvas::getrangevalue);
    connect(decoder, &Ff_init::setDuration, this, &SdlCanvas::getDuration);
    connect(decoder, &Ff_init::setTime, this, &SdlCanvas::getTime);
    // Queued explicitly, as is emitResizeDisplay, so the slot never runs inside the emit. The
    // other connections choose at each emit: direct while the decoder shares this thread, queued
    // once it has moved.
    connect(this, &SdlCanvas::emitPause, decoder, &Ff_init::set_pause, Qt::QueuedConnection);
    connect(decoder, &Ff_init::isResizing, this, qOverload<int, int>(&SdlCanvas::resize));
    connect(decoder, &Ff_init::parsing_finished, this, &SdlCanvas::parsing_finished);
    connect(decoder, &Ff_init::backward_parsing_finished, this, &SdlCanvas::backward_parsing_finished);
    connect(this, &SdlCanvas::emitResizeDisplay, decoder, &Ff_init::resizeDisplay, Qt::QueuedConnection);
    connect(this, &SdlCanvas::ff_pause, decoder, &Ff_init::threadPause);
    connect(this, &SdlCanvas::ff_start, decoder, &Ff_init::threadStart);
    connect(this, &SdlCanvas::ff_setindex, decoder, &Ff_init::setindex);
    connect(this, &SdlCanvas::ff_rate, decoder, &Ff_init::setrate);
    connect(this, &SdlCanvas::ff_stop, decoder, &Ff_init::threadStop);
    connect(this, &SdlCanvas::ff_backward, decoder, &Ff_init::displayPreviousFrame);
    connect(this, &SdlCanvas::ff_forward, decoder, &Ff_init::displayNextFrame);
    connect(this, &SdlCanvas::ff_timestamp, decoder, &Ff_init::settimestamp);
    connect(decoder, &Ff_init::set_id_stream, this, &SdlCanvas::change_id_stream);

    if (file.contains(QLatin1String(".kwaudio"))) {
        log("[WARN] Kwplayer Display :: change camera :: init decoder :: #TODO AUDIO ONLY");
        decoder->check_audio(QFileInfo(seek_file_for(file)));
        return true;
    }

    log("[INFO] KWPlayer Canvas :: video init");
    if (!decoder->init_displayer(stream_id)) {
        emit set_control_state(false);
        return false;
    }
    // The frame size is read while the decoder still belongs to this thread, and the fit to the
    // widget is computed from it before the first picture can arrive.
    set_frame_size(decoder->width(), decoder->height());
    setup_resize(width(), height());
    log("[INFO] KWPlayer Canvas :: Init thread video");
    decoder_thread = new QThread;
    // Moved before the thread starts, so that go_forward, called through started, runs in the new
    // thread and not in the one that owns the widget.
    decoder->moveToThread(decoder_thread);
    connect(decoder, &Ff_init::download, this, &SdlCanvas::displayFrame);
    connect(decoder_thread, &QThread::started, decoder, &Ff_init::go_forward);
    log("[INFO] KWPlayer Canvas ::Start thread video");
    decoder_thread->start(QThread::InheritPriority);
    return true;
}

// Hands another file to the existing decoder and never creates one. For video it returns false
// when there is no decoder, its stream differs or it refuses the file. The shown names are updated
// even then.
bool SdlCanvas::continue_decoding(const QString &file, const QString &stream_id, bool play, const QString &direction)
{
    log(QStringLiteral("[INFO] KWPlayer Canvas :: continue decoding :: ") + file + QStringLiteral(" // ") + stream_id
        + QStringLiteral(" // ") + QString::number(play ? 1 : 0));
    shown_file = file;
    shown_stream_id = stream_id;
    ending = false;
    if (file.contains(QLatin1String(".kwaudio"))) {
        log("[INFO] Kwplayer Canvas :: continue decoding :: audio only");
        if (!decoder) {
            log("[WARN] KWPlayer Canvas :: continue decoding :: audio only :: no decoder");
            return false;
        }
        decoder->check_audio(QFileInfo(seek_file_for(file)));
        return true;
    }
    if (decoder && decoder->video_stream_id() == stream_id) {
        log("[INFO] KWPlayer Canvas :: continue decoding :: same id stream");
        decoder->set_filename(file);
        if (!decoder->continue_display(stream_id, play, direction))
            return false;
        log(QStringLiteral("[INFO] KWPlayer Canvas :: continue decoding :: state ") + QString::number(play ? 1 : 0));
        // Playing sends the stored rate. Otherwise a single frame is shown: the following one if
        // direction contains "next", the preceding one for any other text.
        if (play)
            emit ff_rate(double(play_rate));
        else if (direction.contains(QLatin1String("next")))
            emit ff_forward();
        else
            emit ff_backward();
        return true;
    }
    // The number logged is 0 without a decoder, and 1 when there is one that holds another stream.
    log(QStringLiteral("[WARN] KWPlayer Canvas :: continue decoding :: decoder is null :: ")
        + QString::number(decoder ? 1 : 0));
    if (decoder)
        log(QStringLiteral("[WARN] KWPlayer Canvas :: continue decoding :: stream id compare :: ")
            + QString::number(QString::compare(decoder->video_stream_id(), stream_id)));
    return false;
}

void SdlCanvas::setStart()
{
    log("[INFO] KWPlayer Canvas ::setStart");
    emit ff_start();
}

// Starts the decoder, gives it the file, then sends the time to begin at. An empty time is
// replaced by the one in the file's name; if that name does not parse, the time goes out empty.
void SdlCanvas::setStart(QString time, QString file, QString stream_id)
{
    if (time.isEmpty() && file.isEmpty())
        log("[WARN] KWPlayer Canvas :: set start :: filename is empty");
    if (time.isEmpty() && !file.isEmpty()) {
        // The name only: the recording root's own name holds '_' too.
        const RecordingName name = RecordingName::parse(QFileInfo(file).fileName());
        if (name.valid) {
            time = name.time_text();
            log(QStringLiteral("[INFO] KWPlayer Canvas :: set start :: timestamp generated :: ") + time
                + QStringLiteral(" from file ") + file);
        }
    }
    setStart();
    continue_decoding(file, stream_id, true, QStringLiteral("next"));
    // Sent after the file change, so that the time is looked up in the new recording and not in
    // the one before it.
    emit ff_timestamp(time);
}

void SdlCanvas::setPause()
{
    emit ff_pause();
}

// The raw pointer serves only as a key for shown_picture and is not dereferenced here, because a
// queued signal can arrive after the decoder has replaced that frame.
void SdlCanvas::displayFrame(AVFrame *frame, QString time, QString prefix)
{
    if (ending || !frame)
        return;
    // Only a picture the decoder still holds is taken: an older one has
    // been replaced, and its own signal follows.
    std::shared_ptr<const AVFrame> shared = decoder ? decoder->shown_picture(frame) : nullptr;
    if (!shared)
        return;
    picture = std::move(shared);
    // Points into the buffers picture owns, so the two are set together here and cleared together
    // in release_decoder.
    frame_data = picture->data[0];
    show_error = false;
    // A picture without a time leaves the previous stamp and text in place, and an empty prefix
    // likewise keeps the last one.
    if (!time.isEmpty()) {
        frame_timestamp = time;
        info_text = Ff_init::frame_time(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!prefix.isEmpty())
            info_prefix = prefix;
    }
    update();
}

void SdlCanvas::setFrame(AVFrame *frame, QString time)
{
    // Kept for its callers by name; the display keeps no frame list.
    Q_UNUSED(frame);
    log(QStringLiteral("[WARN] KWPlayer Canvas :: set frame :: ignored ") + time);
}

// Shares info_text with the frame time, so the next picture that carries a time overwrites the
// message.
void SdlCanvas::displayError(QString text)
{
    info_text = text;
    show_error = true;
    update();
}

void SdlCanvas::reload()
{
    log("Canvas :: IsEnding");
    if (!ending)
        reload_timer->start(10000);
}

void SdlCanvas::checkend()
{
    log("Canvas :: Checkend");
    is_opened = false;
    checkEnding();
}

void SdlCanvas::opened()
{
    is_opened = true;
}

void SdlCanvas::getslidervalue(int index, QString time)
{
    emit slidervalue(index, time);
}

void SdlCanvas::getrangevalue(int first, int size)
{
    emit rangevalue(first, size);
}

void SdlCanvas::getTimestamp(QString time)
{
    emit ff_timestamp(time);
}

void SdlCanvas::change_id_stream(QString id)
{
    emit set_id_stream(id);
}

void SdlCanvas::slider_pressed()
{
    slider_held = true;
    emit ff_pause();
}

void SdlCanvas::slider_released()
{
    slider_held = false;
    emit ff_start();
}

void SdlCanvas::slider_changed(int value)
{
    // Only moves between press and release become seeks. Without this test, a slider moved by code
    // to follow playback would send its position back to the decoder as a seek.
    if (!slider_held)
        return;
    log(QStringLiteral("[INFO] KWPlayer Canvas ::Slider changed ") + QString::number(value));
    emit ff_setindex(value);
}

void SdlCanvas::getDuration(QTime time)
{
    emit setDuration(time);
}

void SdlCanvas::getTime(QTime time)
{
    emit setTime(time);
}

void SdlCanvas::change_rate(double rate)
{
    log(QStringLiteral("[INFO] KWPlayer Canvas :: change play rate ") + QString::number(rate, 'g', 6));
    play_rate = int(rate);
    emit ff_rate(rate);
}

void SdlCanvas::getmove_backward()
{
    emit ff_backward();
}

void SdlCanvas::getmove_forward()
{
    emit ff_forward();
}

void SdlCanvas::backward_parsing_finished()
{
    log("[INFO] KWPlayer Canvas :: set_previous_file");
    emit set_previous_file();
}

// Only passes the end of the file on; choosing and opening the next one is left to the signal's
// receiver.
void SdlCanvas::parsing_finished()
{
    log("[INFO] KWPlayer Canvas ::set_next_file");
    emit set_next_file();
}

QString SdlCanvas::stream_id_text() const
{
    if (!decoder)
        return QString();
    // The video stream's id wins, and the audio id is returned only when there is no video id.
    const QString video = decoder->video_stream_id();
    if (!video.isEmpty())
        return video;
    return decoder->audio_stream_id();
}

void SdlCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    log("[INFO] KWPlayer Canvas ::mouseDoubleClickEvent");
    if (!fullscreen_allowed)
        return;
    // The flag is not flipped here: it changes only through set_fullscreen, so until that call
    // another double click emits the same signal again.
    if (fullscreen) {
        log("[INFO] KWPlayer Canvas ::emit close_fullscreen");
        emit close_fullscreen();
        return;
    }
    emit show_fullscreen(time_without_ms(), shown_file, shown_stream_id);
}

// ---------------------------------------------------------------- ending

void SdlCanvas::set_ending(bool on)
{
    // Done before the early return, so a pending reload is cancelled even when the ending state
    // does not change.
    if (reload_timer->isActive())
        reload_timer->stop();
    // Only a change from off to on runs the ending. Turning it off merely clears the flag and
    // restarts nothing.
    if (on == ending)
        return;
    ending = on;
    if (on)
        run_ending();
}

// Without a decoder it returns with no endingsignal. A decoder that has no thread is told to stop
// but kept, and the signal is still emitted.
void SdlCanvas::run_ending()
{
    ending = true;
    if (!decoder)
        return;
    log("[INFO] KWPlayer Canvas ::Set Ending");
    emit ff_stop();
    if (decoder_thread)
        release_decoder(5, 500, true);
    log("[INFO] KWPlayer Canvas ::Ending Finish");
    emit endingsignal();
}

// With 5 waits of 500 ms, the thread gets up to 2.5 s to stop, then, if force_close is set, up to
// 2.5 s more after closeAll is queued. Each wait returns as soon as the thread ends.
void SdlCanvas::release_decoder(int waits, int wait_ms, bool force_close)
{
    QThread *thread = decoder_thread;
    Ff_init *old = decoder;
    // The members are cleared before any waiting, so a picture signal delivered later finds no
    // decoder and displayFrame drops it.
    decoder_thread = nullptr;
    decoder = nullptr;
    picture.reset();
    frame_data = nullptr;
    if (!thread) {
        delete old;
        return;
    }
    for (int i = 0; i < waits && thread->isRunning(); ++i) {
        log("[INFO] KWPlayer Canvas ::Wait Video");
        thread->wait(wait_ms);
    }
    if (force_close && thread->isRunning() && old) {
        log("[INFO] KWPlayer Canvas ::Force video close");
        // Closed in its own thread once the step it is in returns: never from
        // here, under that step.
        QMetaObject::invokeMethod(old, &Ff_init::closeAll, Qt::QueuedConnection);
        for (int i = 0; i < waits && thread->isRunning(); ++i) {
            log("[INFO] KWPlayer Canvas ::Wait Video 2");
            thread->wait(wait_ms);
        }
    }
    if (thread->isRunning()) {
        // Never freed under a running thread: both go once it has ended.
        log("[WARN] KWPlayer Canvas :: video thread still running :: released when it ends");
        QPointer<Ff_init> guard(old);
        connect(thread, &QThread::finished, old, &QObject::deleteLater, Qt::DirectConnection);
        // Read after the connect, because a thread that ended just before it has already emitted
        // finished and the slot would not run. The decoder is then deleted here, unless the guard
        // has become null because it is already gone.
        const bool ended = !thread->isRunning();
        // Already told to stop and close: the quit waits for it.
        release_thread(thread, ReleasedThreads::NoStop::AlreadyToldToStop);
        if (ended)
            delete guard.data();
        return;
    }
    log("[INFO] KWPlayer Canvas :: Delete video decoder");
    // The thread has ended by this point, so nothing runs in the decoder any more and both can be
    // deleted from here.
    delete old;
    log("[INFO] KWPlayer Canvas :: Delete video thread");
    delete thread;
}

// Stops the decoder, waits up to 3 s and releases it. Outside an ending it also counts a retry and
// shows the error.
void SdlCanvas::checkEnding()
{
    log("[INFO] KWPlayer Canvas ::CheckEnding()");
    if (decoder && !decoder->is_stopped())
        emit ff_stop();
    if (decoder_thread && decoder_thread->isRunning()) {
        log("[INFO] KWPlayer Canvas ::Wait Video");
        decoder_thread->wait(3000);
    }
    log("[INFO] KWPlayer Canvas ::Delete threadvideo");
    // The waiting is already done, so no further wait or forced close is asked for. A thread that
    // still runs is handed over to be released after its end.
    release_decoder(0, 0, false);
    if (!ending) {
        ++retry_count;
        displayError(QStringLiteral("Getting Frame Error ... Retrying ..."));
        // The first four failures leave ending off; the fifth brings the count to 5 and turns it
        // on. The flag is set directly because the decoder has already been released and
        // run_ending would have nothing to stop.
        if (retry_count > 4)
            ending = true;
    }
}
