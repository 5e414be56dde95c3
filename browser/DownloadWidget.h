#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>

#include <memory>

namespace Ui {
class DownloadWidget;
}
class QWebEngineDownloadRequest;

// One row of the browser's download list: file name, a progress bar with
// the state text, and a button that stops the download while it runs and
// then takes the row away.
class DownloadWidget : public QFrame
{
    Q_OBJECT
public:
    explicit DownloadWidget(QWebEngineDownloadRequest *download, QWidget *parent = nullptr);
    ~DownloadWidget() override;

    // "1023 B", "1.50 KiB", ... in the locale's number form.
    static QString withUnit(qreal bytes);

    Ui::DownloadWidget *form() const { return m_ui.get(); }

public slots:
    void updateWidget();

signals:
    void removeClicked(DownloadWidget *self);

private:
    QWebEngineDownloadRequest *m_download; // the engine's, not ours
    QElapsedTimer m_timeAdded;
    std::unique_ptr<Ui::DownloadWidget> m_ui;
};
