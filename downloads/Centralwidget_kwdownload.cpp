#include "downloads/Centralwidget_kwdownload.h"

#include "downloads/Download_presentation.h"
#include "downloads/KWDownload_log.h"

Centralwidget_kwdownload::Centralwidget_kwdownload(QWidget *parent)
    : QWidget(parent)
{
}

bool Centralwidget_kwdownload::close_page(QWidget *dialog_parent)
{
    if (!m_panel || m_panel->active_download_count() <= 0)
        return true;
    if (!m_panel->confirm_cancel_active(dialog_parent))
        return false;
    KWDownload_log::clear();
    return true;
}
