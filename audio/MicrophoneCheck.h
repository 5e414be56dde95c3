#pragma once

#include <QByteArray>
#include <QString>

// Whether the sound server answers and a capture device can be opened,
// decided within a bounded time and away from the media framework: Qt 6.4
// waits without end for a sound server that does not answer (its device
// list) and for a capture stream that fails (a device gone since it was
// listed), and holds the recorder's objects while it waits.
//
//   if (MicrophoneCheck::capture(device.id()) != MicrophoneCheck::Result::Usable) ...
class MicrophoneCheck
{
public:
    enum class Result {
        Usable,
        NoServer,     // no sound server to connect to
        ServerSilent, // a server that took the connection but does not answer in time
        NoDevice,     // no such capture device, or only the copy of an output
        DeviceFailed, // the device is listed but refuses to capture, or does not start in time
    };

    static constexpr int kDefaultTimeoutMs = 3000;

    // The sound server answers.
    static Result server(int timeout_ms = kDefaultTimeoutMs);
    // The capture device named by the server's id (the default one when
    // empty) exists, is no output's copy, and a capture stream on it starts.
    static Result capture(const QByteArray &device_id, int timeout_ms = kDefaultTimeoutMs);

    static QString text(Result result);
};
