/*
 * Holds a page owned elsewhere, passes the tab's closing on to it, and paints its own style sheet
 * background.
 */
#include "transmission_pages/CentralWidget_RODavidadiz.h"

#include "transmission_pages/KW_Transcode_presentation.h"

#include <QPainter>
#include <QStyleOption>

CentralWidget_RODavidadiz::CentralWidget_RODavidadiz(QWidget *parent)
    : QWidget(parent)
{
}

void CentralWidget_RODavidadiz::close_page()
{
    // The QPointer turns null once the page is destroyed, so closing late does nothing.
    if (transcode_presentation)
        transcode_presentation->close();
}

// A plain QWidget subclass paints its style sheet only through this.
void CentralWidget_RODavidadiz::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
