#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QUrl;
class QWidget;

// The self-update client of the application store.
class DownloadBinary : public QObject
{
    Q_OBJECT
public:
    DownloadBinary(const QString &currentVersion, QWidget *dialogParent, QObject *parent = nullptr);

    void setQuitAfterLaunch(bool quit) { m_quitAfterLaunch = quit; }
    // Blocking check at start-up; false only when an update package was
    // downloaded and opened.
    bool checkForUpdate(bool atStartup);
    // Synchronous check against a server's store after a page load.
    void checkForUpdateFromStore(const QUrl &store, bool withDialogs, bool withDownload, bool withInstall,
                                 bool fromPage);

private:
    QString m_currentVersion;
    QPointer<QWidget> m_dialogParent;
    bool m_quitAfterLaunch = false;
};
