#include "downloads/Centralwidget_kwdownload.h"

#include "app/Log.h"
#include "app/SignalQuit.h"
#include "browser/WindowExposure.h"
#include "downloads/Download_presentation.h"
#include "downloads/KWDownload_log.h"

#include <QAbstractButton>
#include <QMessageBox>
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

bool Centralwidget_kwdownload::needs_answer() const
{
    return !m_cancel_confirmed && m_panel && m_panel->active_download_count() > 0 && !SignalQuit::requested();
}

void Centralwidget_kwdownload::ask(QWidget *dialog_parent)
{
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    // Over the window itself, not a part of it: the tabs go at once with a
    // window's close, possibly from the handlers of this very answer.
    QWidget *over = dialog_parent ? dialog_parent->window() : window();
    QMessageBox *box = Download_presentation::cancel_active_question(over);
    m_question = box;
    // Taken by its window (a close, a quit signal) before an answer: the
    // ones waiting hear "no cancel", the downloads untouched.
    const auto unanswered = connect(box, &QObject::destroyed, this, [this] { emit answered(false); });
    connect(box, &QDialog::finished, this, [this, box, unanswered] {
        disconnect(unanswered);
        QAbstractButton *clicked = box->clickedButton();
        const bool cancel = clicked && box->buttonRole(clicked) == QMessageBox::YesRole;
        m_question = nullptr;
        box->deleteLater();
        if (cancel) {
            log("[INFO] Download Presentation :: close page :: YES to CANCEL DOWNLOAD");
            cancel_downloads();
        } else {
            log("[INFO] Download Presentation :: close page :: NO to CANCEL DOWNLOAD");
        }
        emit answered(cancel);
    });
    // Modal to its window, and over a minimised one at its restore.
    open_over_window(box);
}

void Centralwidget_kwdownload::cancel_downloads()
{
    if (m_cancel_confirmed)
        return;
    m_cancel_confirmed = true;
    // The running rows stop with the panel.
    if (m_panel)
        m_panel->close();
    KWDownload_log::clear();
}

bool Centralwidget_kwdownload::close_page(QWidget *dialog_parent)
{
    if (needs_answer()) {
        ask(dialog_parent);
        return false;
    }
    if (!m_cancel_confirmed && SignalQuit::requested() && m_panel && m_panel->active_download_count() > 0)
        log("[INFO] Download Presentation :: close page :: quit signal, downloads resume at the next start");
    return true;
}
