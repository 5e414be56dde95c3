#pragma once

#include <QPointer>
#include <QStringList>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>
#include <QWebEngineProfile>

// The page of every web tab and pop-up: client certificates, file uploads and
// certificate errors (handed to the view).
class QWebEngineDownloadRequest;

class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, QObject *parent);
    ~WebPage() override;

    // The name filter of the upload dialog for the page's accepted types.
    static QString name_filter_for(const QStringList &acceptedMimeTypes);
    // A profile made for one tab goes once the last page using it (the
    // tab's, pages it opened, its pop-ups) is gone.
    static void release_with_last_page(QWebEngineProfile *profile);
    // A running download of the engine keeps its profile, as a page does,
    // until it ends: it would end with it.
    static void hold_profile_for(QWebEngineDownloadRequest *download);

signals:
    void createCertificateErrorDialog(QWebEngineCertificateError error);

public slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection selection);
    void visibleChanged(bool visible);

private:
    QPointer<QWebEngineProfile> m_counted_profile;

protected:
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
};
