#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

// A version and its build stamp (yyyyMMddhhmm as a number, -1 for none):
// what "newer" is decided on.
using VersionKey = QPair<QVersionNumber, qint64>;

// One installable package, as a release index or the application store
// describes it. A record whose url is not valid stands for "no package".
struct UpdateAsset
{
    QString name;
    QUrl url;
    qint64 size = 0;
    QString arch;
    QString sha256;
    QString id;
    QString idSha256;
    QString versionText;
    QVersionNumber version;
    qint64 buildStamp = -1;
    int ltsRelease = -1;
    QString suffix;
    bool isDevBuild = false;
    QDateTime releasedAt;

    VersionKey versionKey() const { return {version, buildStamp}; }
    // Version, stamp and Ubuntu release from the file name (else the id).
    void parseVersionFromName();
    // Version and stamp from a release's version text.
    void setVersionText(const QString &text);
    // The fields a listing entry names the same way in a release index and in
    // a store reply: name, url, size, arch, sha256, id and id_sha256.
    static UpdateAsset fromListingEntry(const QJsonObject &entry);
};

// The rules every update path shares. Patterns are compiled once.
QVersionNumber parseLeadingVersion(const QString &text);
qint64 buildStampFromText(const QString &text);
QString formatBuildStamp(qint64 stamp);
int compareVersionKeys(const VersionKey &a, const VersionKey &b);
QString currentPlatform();
QString platformFromSlug(const QString &slug);
int ubuntuReleaseFromText(const QString &text);
// Also accepts the "DID" tag the client's own version carries for its LTS base.
int ltsReleaseFromText(const QString &text);
// The newest package for this platform, Ubuntu release and package type;
// a default record when none fits.
UpdateAsset selectBestAsset(const QList<UpdateAsset> &assets, const QRegularExpression &nameFilter);
bool isTrackName(const QString &text);
bool trackLessThan(const QString &a, const QString &b);
void sortTracks(QStringList &tracks);
QString chooseTrack(const QStringList &sortedTracks, const QString &wanted);
bool isTestingBuild(qint64 buildStamp, const QString &versionText);
// Lower-case text after the last dot of a file name or path ("deb", "zip").
QString assetSuffix(const QString &fileName);
