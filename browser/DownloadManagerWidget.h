#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class DownloadManagerWidget;
}
class DownloadWidget;
class QWebEngineDownloadRequest;

// The browser's list of page downloads, newest on top. The tab widget
// keeps one, hidden; rows arrive only through downloadRequested.
class DownloadManagerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadManagerWidget(QWidget *parent = nullptr);
    ~DownloadManagerWidget() override;

    void downloadRequested(QWebEngineDownloadRequest *download);
    void addDownloadWidget(DownloadWidget *row);
    void removeDownloadWidget(DownloadWidget *row);

    int row_count() const { return m_numDownloads; }
    Ui::DownloadManagerWidget *form() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::DownloadManagerWidget> m_ui;
    int m_numDownloads = 0;
};
