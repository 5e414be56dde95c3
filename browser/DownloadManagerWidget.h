#pragma once

#include <QWidget>

// The browser's list of page downloads. The tab widget keeps one; its rows
// arrive with page downloads.
class DownloadManagerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadManagerWidget(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }
};
