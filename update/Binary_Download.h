#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

// The older way of finding the client's packages: the HTML folder listing of
// one track and stage of the maker's store, and a pick by platform key.
// Construction blocks (in a local event loop) until the listing was read.
class Binary_Download : public QObject
{
    Q_OBJECT
public:
    Binary_Download();

    QString listing_url() const { return listingUrl; }
    QStringList package_urls() const { return urls; }
    // The last link of the list that fits the key; empty when none does.
    QString parseUrlList(const QStringList &links, const QString &key) const;
    QString unixX64Url() const { return parseUrlList(urls, QStringLiteral("unix-x64")); }

public slots:
    void get_binary_url();

private:
    QNetworkAccessManager *network = nullptr;
    QString listingUrl;
    QStringList urls;
};
