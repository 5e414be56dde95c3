#pragma once

#include <QWidget>

// The application-wide recording download manager.
class DownloadManager : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadManager(QWidget *parent = nullptr);

    // Forgets the saved download list.
    void clear_saved_downloads();
};
