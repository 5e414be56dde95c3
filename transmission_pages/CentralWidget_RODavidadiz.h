#pragma once

#include "transmission_pages/KW_Transcode_presentation.h"

#include <QPointer>
#include <QWidget>

// Host of the "TRANSMISSION VIDEO" tab.
class CentralWidget_RODavidadiz : public QWidget
{
    Q_OBJECT
public:
    explicit CentralWidget_RODavidadiz(QWidget *parent = nullptr);

    KW_Transcode_presentation *page() const { return transcode_presentation; }
    void set_page(KW_Transcode_presentation *page) { transcode_presentation = page; }

    // The tab is closing: transfers stop before the page goes.
    Q_INVOKABLE void close_page();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<KW_Transcode_presentation> transcode_presentation;
};
