// libFuzzer target for the messages a page sends the client: the text is
// read as the web channel delivers it (a JSON object, else a plain string),
// dispatched by the page bridge, and read by every page-message reader: the
// live-video load (with its zone shapes), the overlay and snapshot fields,
// and the workspaces document ("@UUID@" in the input stands for this
// computer's own id, so the fuzzer reaches a workspace that applies here).
#include "FuzzSupport.h"

#include "app/JSONparser.h"
#include "bridge/JsInterface.h"
#include "bridge/VideoPlugin.h"
#include "browser/UserWorkspace.h"
#include "canvas/Shape.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::start();
    static const QString ownUuid = UserWorkspace::computer_app_uuid();
    QString text = QString::fromUtf8(fuzz::bytes(data, size));
    text.replace(QLatin1String("@UUID@"), ownUuid);

    // The bridge of a page whose view is gone: dispatch and logging only.
    JsInterface bridge(nullptr);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject message = document.object();
    if (document.isObject())
        bridge.mesg(message);
    else
        bridge.mesg(text);

    JSONparser parser;
    (void)parser.get_mesg_type(message);
    if (VideoPlugin *plugin = parser.create_video_plugin(message, QStringLiteral("S-1"))) {
        const QList<Shape *> shapes =
            parser.parse_kwshapes(JSONparser::read_text(message, QStringLiteral("kwshapes")), 10, 20, 640, 360);
        qDeleteAll(shapes);
        delete plugin;
    }
    (void)parser.get_overlay_video_id(message);
    (void)parser.get_snapshot_type(message);
    (void)parser.get_snapshot_upload_uri(message);
    (void)parser.get_snapshot_video_id(message);
    delete parser.parse_user_workspace(text);
    return 0;
}
