#pragma once

// A camera driver that moves nothing: it records every do_PTZ call in order,
// so a test can drive the canvas's gestures and read what a camera would get.
//
//   auto *driver = new RecordingPtzDriver(QStringLiteral("HANWHA"));
//   canvas.adopt_native_ptz(driver);          // the canvas owns it
//   ... QTest::mousePress(&canvas, ...) ...
//   QCOMPARE(driver->calls().last().command, QStringLiteral("ContinuousMove"));

#include "ptz/NativePTZInterface.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

struct PtzCall
{
    QString command;
    bool zoom_only = false;
    int width = 0;
    int height = 0;
    int channel = 0;
    float x = 0, y = 0, z = 0;
    int area_width = 0;
    int area_height = 0;
    qint64 at_ms = 0; // since the driver was made
};

class RecordingPtzDriver : public NativePTZInterface
{
    Q_OBJECT
public:
    explicit RecordingPtzDriver(const QString &name = QStringLiteral("RECORDER"),
                                const QString &supported = QStringLiteral("continuousmove,area,clic"));

    int do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x, float y, float z,
               int areaWidth, int areaHeight) override;
    QString get_supported_commands() override { return m_supported; }

    const QList<PtzCall> &calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    // Answers the last request as a camera would.
    void finish(int status = 1) { emit send_request_finished(status); }
    void report(int status, const QString &command, const QString &fault)
    {
        emit status_message(status, command, fault, driver_name);
    }

private:
    QString m_supported;
    QList<PtzCall> m_calls;
    QElapsedTimer m_clock;
};
