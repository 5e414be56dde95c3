/*
 * Records what a display thread emits, so that a test can compare it afterwards. attach() wires
 * the two in both directions: pictures, errors and freed buffers come in, and start, stop, show
 * and paint confirmations go out. Each recorded picture can be answered with send_duration, which
 * tells the thread that it was painted. Frames and buffer references handed over for release are
 * freed here.
 */
#include "FrameSink.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

FrameSink::~FrameSink()
{
    // This has to happen in this destructor, while the slots and lists still exist: QObject's own
    // destructor discards queued calls without running them.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void FrameSink::attach(new_display_thread *t)
{
    connect(t, &new_display_thread::set_codec_size, this, &FrameSink::setup_codecSize);
    connect(t, &new_display_thread::send_displayError, this, &FrameSink::displayError);
    connect(t, &new_display_thread::send_streamparser_speed, this, &FrameSink::speed_receive);
    connect(t, &new_display_thread::send_streamparser_scaler_dewrap, this, &FrameSink::setup_scaler_dewrap);
    connect(t, &new_display_thread::send_streamparser_stop_buffering, this, &FrameSink::stop_buffering);
    connect(t, &new_display_thread::set_display_frame, this, &FrameSink::displayFrame);
    connect(t, &new_display_thread::release_display_buf, this, &FrameSink::onReleaseDisplayBuf);
    connect(t, &new_display_thread::delete_consumed_frame, this, &FrameSink::onDeleteConsumedFrame);
    connect(t, &new_display_thread::send_status_message, this, &FrameSink::status);
    connect(t, &new_display_thread::send_buffering, this, &FrameSink::buffering);
    // Direct, so get_duration runs inside the emit, whichever thread the object lives in.
    connect(this, &FrameSink::send_duration, t, &new_display_thread::get_duration, Qt::DirectConnection);
    connect(this, &FrameSink::display_pause, t, &new_display_thread::set_pause);
    connect(this, &FrameSink::display_start, t, [t] { t->start(); });
    connect(this, &FrameSink::display_stop, t, &new_display_thread::set_stop);
    connect(this, &FrameSink::display_show, t, &new_display_thread::get_display_show);
    connect(this, &FrameSink::display_hidden, t, &new_display_thread::get_display_hidden);
}

void FrameSink::displayFrame(uint8_t *data, int linesize, int width, int height, QString timestamp,
                             QString drawoverlay, bool, int frame_id, double fps, bool is_keyframe, AVBufferRef *)
{
    // A size of -99 x -99 marks a start and carries no picture, so it is counted apart and not
    // confirmed.
    if (width == -99 && height == -99) {
        ++start_markers;
        return;
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.timestamp = timestamp;
    picture.drawoverlay = drawoverlay;
    picture.frame_id = frame_id;
    picture.fps = fps;
    picture.keyframe = is_keyframe;
    // Rows are copied one by one because linesize may exceed width * 4: a picture 160 wide keeps
    // 640 bytes of each row, and the padding is dropped.
    if (keep_pixels && data) {
        picture.bgra.reserve(qsizetype(width) * height * 4);
        for (int y = 0; y < height; ++y)
            picture.bgra.append(reinterpret_cast<const char *>(data + qsizetype(y) * linesize), width * 4);
    }
    pictures.append(picture);
    if (confirm_paint)
        emit send_duration(0);
}

void FrameSink::onReleaseDisplayBuf(AVBufferRef *buffer)
{
    if (buffer) {
        ++released_buffers;
        // Gives up the reference that came with the signal; only this local pointer is set to
        // null.
        av_buffer_unref(&buffer);
    }
}

void FrameSink::onDeleteConsumedFrame(Frame *frame)
{
    ++consumed_frames;
    // The width is read before the delete below, since the sink owns the frame from here on. A
    // null frame is still counted.
    if (frame && frame->avframe())
        widest_consumed_picture = std::max(widest_consumed_picture, frame->avframe()->width);
    delete frame;
}

void FrameSink::displayError(QString overlay, QString message, bool)
{
    errors.append({overlay, message});
}
