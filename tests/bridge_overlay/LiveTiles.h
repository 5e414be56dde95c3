#pragma once

#include "support/CheckedServer.h"
#include "support/LiveCameraStream.h"
#include "support/TestHttpServer.h"

#include <QJsonObject>
#include <QRect>
#include <QString>

// The window-manager and page rows' live wall: a test server whose
// connection check the client passes, a live MJPEG camera on it at /mjpeg,
// and the page's load of one of its videos onto a tile.
namespace LiveTiles {

inline bool start(ostrel::test::TestHttpServer &server, ostrel::test::LiveCameraStream &camera)
{
    if (!server.listen() || !ostrel::test::passConnectionCheck(server) || !camera.prepare(ostrel::test::VideoCodec::Mjpeg, 320, 180))
        return false;
    camera.serve(server, QStringLiteral("/mjpeg"));
    camera.start(25);
    return true;
}

// `path` and `codec`: another camera of the server (a 1080p H.264 one).
inline QJsonObject load(quint16 port, int id, const QRect &tile, const QString &path = QStringLiteral("/mjpeg"),
                        const QString &codec = QStringLiteral("mjpeg"))
{
    return QJsonObject{{"mesg_type", "video_overlay_load"},
                       {"codec", codec},
                       {"ip", "127.0.0.1"},
                       {"proto", "http"},
                       {"url", QStringLiteral("%1?cam=1&id=%2").arg(path).arg(id)},
                       {"video_id", id},
                       {"videoport", int(port)},
                       {"videobuffer", 0},
                       {"left", tile.left()},
                       {"top", tile.top()},
                       {"width", tile.width()},
                       {"height", tile.height()}};
}

} // namespace LiveTiles
