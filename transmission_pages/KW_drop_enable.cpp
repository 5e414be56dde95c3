/*
 * Takes whatever is dragged onto the widget and turns one drop into one or more drop_event
 * signals. URLs in the mime data win over plain text; text without a line break goes out whole,
 * and other text is cut into lines first.
 */
#include "transmission_pages/KW_drop_enable.h"

#include "app/Log.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

KW_drop_enable::KW_drop_enable(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    log(QStringLiteral("[INFO] KWDrop enable :: construct ") + QString::number(int(acceptDrops())));
}

void KW_drop_enable::dragEnterEvent(QDragEnterEvent *event)
{
    log("[INFO] KWDrop enable :: dragEnterEvent");
    event->acceptProposedAction();
}

void KW_drop_enable::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    QString text = data ? data->text() : QString();
    log(QStringLiteral("[INFO] KWDrop enable :: dropEvent ") + text);
    event->acceptProposedAction();
    QStringList lines;
    if (data && data->hasUrls()) {
        // Files are read from the URLs, decoded: a blank sent as "%20"
        // names the file with a blank.
        for (const QUrl &url : data->urls())
            lines << (url.isLocalFile() ? QStringLiteral("file://") + url.toLocalFile() : url.toString());
    } else if (!text.contains(QLatin1Char('\n'))) {
        // A drop with neither mime data nor text also ends here, so receivers get an empty string.
        emit drop_event(text);
        return;
    } else {
        // Empty parts are kept: "a\nb\n" gives "a", "b" and an empty string.
        lines = text.split(QLatin1Char('\n'));
    }
    for (const QString &line : lines) {
        log(QStringLiteral("[INFO] KWDrop enable :: multi drop event :: ") + line);
        emit drop_event(line);
    }
}
