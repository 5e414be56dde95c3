#pragma once

#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"

// The downloads panel of a main window's downloads tab, or none.
inline Download_presentation *downloads_panel_of(MainWindow *window)
{
    TabWidget *tabs = window ? window->tab_widget() : nullptr;
    for (int i = 0; tabs && i < tabs->count(); ++i)
        if (auto *host = qobject_cast<Centralwidget_kwdownload *>(tabs->widget(i)))
            return host->panel();
    return nullptr;
}
