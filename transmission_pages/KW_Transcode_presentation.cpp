#include "transmission_pages/KW_Transcode_presentation.h"

#include "app/Log.h"

KW_Transcode_presentation::KW_Transcode_presentation(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Transmission des données"));
}

void KW_Transcode_presentation::close_page()
{
    log("RODavidadiz display ::close");
    close();
}

void set_geometry_expanding(QWidget *widget, const QRect &geometry)
{
    if (!widget)
        return;
    widget->setGeometry(geometry);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
