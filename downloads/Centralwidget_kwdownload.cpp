#include "downloads/Centralwidget_kwdownload.h"

#include "app/Log.h"
#include "app/SignalQuit.h"
#include "downloads/Download_presentation.h"
#include "downloads/KWDownload_log.h"

#include <QPointer>
#include <QPainter>
#include <QStyleOption>

Centralwidget_kwdownload::Centralwidget_kwdownload(QWidget *parent)
    : QWidget(parent)
{
}

Centralwidget_kwdownload::~Centralwidget_kwdownload()
{
    log("[INFO] Download Presentation :: destruct");
}

void Centralwidget_kwdownload::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass draws no style-sheet background by itself.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

bool Centralwidget_kwdownload::close_page(QWidget *dialog_parent)
{
    // Already answered "Oui" (the window's close, then its tabs'): once.
    if (m_cancel_confirmed || !m_panel || m_panel->active_download_count() <= 0)
        return true;
    // A quit by signal (logout, service manager) has nobody to answer: the
    // rows stop as the page goes, their journal kept, and the downloads
    // resume at the next start.
    if (SignalQuit::requested()) {
        log("[INFO] Download Presentation :: close page :: quit signal, downloads resume at the next start");
        return true;
    }
    const QPointer<Centralwidget_kwdownload> self(this);
    // Gone under the question (its window closed meanwhile): nothing left to do.
    if (!Download_presentation::confirm_cancel_active(dialog_parent) || !self)
        return false;
    log("[INFO] Download Presentation :: close page :: YES to CANCEL DOWNLOAD");
    m_cancel_confirmed = true;
    // The running rows stop with the panel.
    m_panel->close();
    KWDownload_log::clear();
    return true;
}
