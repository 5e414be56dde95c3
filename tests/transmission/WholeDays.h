#pragma once

// A folder's dialog answered as a user sending whole days does: every day
// ticked from 00:00:00 to 23:59:59 (the kinds' boxes are ticked already),
// then accepted. Anything else is left alone.

#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"

#include <QCheckBox>
#include <QTime>
#include <QTimeEdit>
#include <QWidget>

inline void accept_whole_days(QWidget *widget)
{
    auto *dialog = qobject_cast<KWFile_dialog *>(widget);
    if (!dialog)
        return;
    for (KWDialog_date *day : dialog->get_dialog_dates()) {
        day->m_checkbox->setChecked(true);
        day->m_start_time->setTime(QTime(0, 0));
        day->m_end_time->setTime(QTime(23, 59, 59));
    }
    dialog->accept();
}
