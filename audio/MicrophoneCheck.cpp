/*
 * Checks a microphone by talking to PulseAudio directly: connect to the server, find the capture
 * device, then open a recording stream on it. A Session owns the main loop and the context and
 * takes these steps in that order, since each needs the one before. No thread runs the loop;
 * callbacks arrive while run_until polls it, and all steps draw on one time budget. The first step
 * that does not give Usable decides the answer.
 */
#include "audio/MicrophoneCheck.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

namespace {

// The sound server's sample format (rate, channels, sample type).
using SampleFormat = pa_sample_spec;

struct MainloopFree
{
    void operator()(pa_mainloop *m) const { pa_mainloop_free(m); }
};
struct ContextFree
{
    void operator()(pa_context *c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamFree
{
    void operator()(pa_stream *s) const
    {
        // A stream that was never connected has nothing to disconnect, and PulseAudio reports the
        // attempt as an error.
        if (pa_stream_get_state(s) != PA_STREAM_UNCONNECTED)
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
struct OperationFree
{
    void operator()(pa_operation *o) const
    {
        // After a timeout the request may still be running. Cancelling it guarantees that its
        // callback is not called later, when the Answer on the caller's stack is gone.
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
            pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};

// One connection to the sound server, driven by hand: every wait is a poll
// bounded by what is left of the whole check's time.
class Session
{
public:
    // The clock starts here and is never restarted, so the steps share the time: with 3000 ms in
    // all, a connect that takes 1200 ms leaves 1800 ms for the rest.
    explicit Session(int timeout_ms) : m_timeout_ms(timeout_ms) { m_clock.start(); }

    // Usable here means only that the connection is ready; no device has been looked at yet.
    MicrophoneCheck::Result connect()
    {
        m_loop.reset(pa_mainloop_new());
        if (!m_loop)
            return MicrophoneCheck::Result::NoServer;
        m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), "OSTREL DEDIZA microphone check"));
        if (!m_context)
            return MicrophoneCheck::Result::NoServer;
        // No server started on our behalf: the check looks, it changes nothing.
        if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return MicrophoneCheck::Result::NoServer;
        bool failed = false;
        const bool settled = run_until([&] {
            const pa_context_state_t state = pa_context_get_state(m_context.get());
            // The states on the way to READY count as good, so only a failed or terminated
            // connection ends the wait early.
            failed = !PA_CONTEXT_IS_GOOD(state);
            return failed || state == PA_CONTEXT_READY;
        });
        // Not settled means that the time ran out or the loop itself failed, as opposed to a
        // connection that was refused.
        if (!settled)
            return MicrophoneCheck::Result::ServerSilent;
        return failed ? MicrophoneCheck::Result::NoServer : MicrophoneCheck::Result::Usable;
    }

    // The server's default capture device; empty when it names none.
    bool default_source(QByteArray *name)
    {
        struct Answer
        {
            QByteArray name;
            bool done = false;
        } answer;
        // Declared after the answer it writes to, so it is destroyed first and no callback can
        // outlive its target.
        std::unique_ptr<pa_operation, OperationFree> op(pa_context_get_server_info(
            m_context.get(),
            [](pa_context *, const pa_server_info *info, void *data) {
                auto *a = static_cast<Answer *>(data);
                if (info && info->default_source_name)
                    a->name = info->default_source_name;
                // Set even without server info, so that a failed query ends the wait at once with
                // an empty name.
                a->done = true;
            },
            &answer));
        if (!op || !run_until([&] { return answer.done; }))
            return false;
        *name = answer.name;
        return true;
    }

    // Looks the device up by name and hands back its own sample format, which record() then uses.
    // The format is written only when the result is Usable.
    MicrophoneCheck::Result source(const QByteArray &name, SampleFormat *format)
    {
        struct Answer
        {
            bool found = false;
            bool monitor = false;
            bool done = false;
            SampleFormat format{};
        } answer;
        std::unique_ptr<pa_operation, OperationFree> op(pa_context_get_source_info_by_name(
            m_context.get(), name.constData(),
            [](pa_context *, const pa_source_info *info, int eol, void *data) {
                auto *a = static_cast<Answer *>(data);
                if (info) {
                    a->found = true;
                    a->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    a->format = info->sample_spec;
                }
                // PulseAudio calls this with eol 0 for an entry, then once more with a positive
                // value at the end of the list or a negative one on error. An unknown name
                // therefore finishes with found still false and becomes NoDevice, not a timeout.
                if (eol != 0)
                    a->done = true;
            },
            &answer));
        if (!op || !run_until([&] { return answer.done; }))
            return MicrophoneCheck::Result::ServerSilent;
        // What an output plays is offered as a capture device too: it is no
        // microphone.
        if (!answer.found || answer.monitor)
            return MicrophoneCheck::Result::NoDevice;
        *format = answer.format;
        return MicrophoneCheck::Result::Usable;
    }

    // Success is the stream reaching READY; no samples are read. The stream is local, so it is
    // disconnected and released on return, while the context it belongs to still exists.
    MicrophoneCheck::Result record(const QByteArray &name, const SampleFormat &format)
    {
        std::unique_ptr<pa_stream, StreamFree> stream(pa_stream_new(m_context.get(), "microphone check", &format, nullptr));
        if (!stream || pa_stream_connect_record(stream.get(), name.constData(), nullptr, PA_STREAM_NOFLAGS) < 0)
            return MicrophoneCheck::Result::DeviceFailed;
        bool failed = false;
        const bool settled = run_until([&] {
            const pa_stream_state_t state = pa_stream_get_state(stream.get());
            failed = !PA_STREAM_IS_GOOD(state);
            return failed || state == PA_STREAM_READY;
        });
        // By now the server has answered the earlier steps, so a timeout here is put down to the
        // device, like an outright failure.
        return settled && !failed ? MicrophoneCheck::Result::Usable : MicrophoneCheck::Result::DeviceFailed;
    }

private:
    // Turns the loop until done() holds; false when the time is up or the loop fails. The
    // condition is tested before the clock, so an answer already in hand counts even with no time
    // left.
    bool run_until(const std::function<bool()> &done)
    {
        while (!done()) {
            const qint64 left_ms = m_timeout_ms - m_clock.elapsed();
            if (left_ms <= 0)
                return false;
            // The poll timeout is in microseconds and capped at 100 ms: 2500 ms left gives 100000,
            // 40 ms left gives 40000. A silent server thus cannot hold one poll beyond the
            // remaining time.
            if (pa_mainloop_prepare(m_loop.get(), int(qMin<qint64>(left_ms, 100) * 1000)) < 0
                || pa_mainloop_poll(m_loop.get()) < 0 || pa_mainloop_dispatch(m_loop.get()) < 0)
                return false;
        }
        return true;
    }

    const int m_timeout_ms;
    QElapsedTimer m_clock;
    // The context goes before its loop.
    std::unique_ptr<pa_mainloop, MainloopFree> m_loop;
    std::unique_ptr<pa_context, ContextFree> m_context;
};

} // namespace

MicrophoneCheck::Result MicrophoneCheck::server(int timeout_ms)
{
    Session session(timeout_ms);
    return session.connect();
}

MicrophoneCheck::Result MicrophoneCheck::capture(const QByteArray &device_id, int timeout_ms)
{
    Session session(timeout_ms);
    Result result = session.connect();
    if (result != Result::Usable)
        return result;
    QByteArray name = device_id;
    // The server is asked for its default only when the caller named no device.
    if (name.isEmpty() && !session.default_source(&name))
        return Result::ServerSilent;
    // The server answered but has no default source, which is a missing device and not a silent
    // server.
    if (name.isEmpty())
        return Result::NoDevice;
    SampleFormat format{};
    result = session.source(name, &format);
    if (result != Result::Usable)
        return result;
    return session.record(name, format);
}

QString MicrophoneCheck::text(Result result)
{
    switch (result) {
    case Result::Usable: return QStringLiteral("microphone usable");
    case Result::NoServer: return QStringLiteral("no sound server");
    case Result::ServerSilent: return QStringLiteral("the sound server does not answer");
    case Result::NoDevice: return QStringLiteral("no microphone");
    case Result::DeviceFailed: return QStringLiteral("the microphone does not capture");
    }
    // Reached only by a value outside the enumeration.
    return QString();
}
