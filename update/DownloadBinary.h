#pragma once

#include "update/UpdateAsset.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <functional>
#include <memory>
#include <optional>

class Digest;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSaveFile;
class QWidget;

// The self-update client. One object runs one check or one package download
// at a time, in the thread that owns it, and reports through its signals.
// Two protocols: the maker's store listing with its release index per track
// and stage, and a server's store endpoint answering a signed form.
// A package is committed under its final name and opened only when it came
// over https and its SHA-256, computed while it was written, matches.
class DownloadBinary : public QObject
{
    Q_OBJECT
public:
    DownloadBinary(const QString &currentVersionText, QWidget *dialogParent, QObject *parent = nullptr);
    DownloadBinary(const QString &currentVersionText, const QString &appName, QWidget *dialogParent,
                   QObject *parent = nullptr);
    ~DownloadBinary() override;

    void setQuitAfterLaunch(bool quit) { quitAfterLaunch = quit; }
    void setDialogParent(QWidget *parent) { dialogParent = parent; }
    void setAssetNameFilter(const QRegularExpression &filter) { assetNameFilter = filter; }
    void setAppName(const QString &name) { appName = name; }
    void setCurrentVersion(const QString &text);
    // How long a package's transfer may stay silent before it is given up.
    void setPackageTimeoutMs(int ms) { packageTimeoutMs = ms; }

    // ---- blocking checks --------------------------------------------------
    // Start-up: listing and release index, dialog, download, installer.
    // False only when a package was downloaded, verified and opened.
    bool checkForUpdate(bool ask);
    bool checkIndexForUpdate(const QUrl &indexUrl, bool ask);
    // After a server page loaded: the server's store endpoint. Same result.
    bool checkForUpdateFromStore(const QUrl &storeUrl, bool showDialog, bool filterPlatform, bool addToken,
                                 bool fallbackStable);
    // A page load's check of the server's store: due until a check of the
    // run found its answer (the start-up's included), and again once the
    // download of what it offered failed on its own.
    static bool pageLoadCheckDue();
    bool checkAtPageLoad(const QUrl &storeUrl);
    // The three checks run one at a time in the process, and none offers a
    // version not newer than one already offered in it. A new run (a test
    // case) starts with no offer made.
    static void forgetOffers();

    // ---- store protocol (blocking, no dialog, no signal) -------------------
    std::optional<QUrl> resolveStoreDownloadUrl(const QUrl &storeUrl, UpdateAsset *asset);
    std::optional<QUrl> resolveStoreDownloadUrl(const QString &storeUrl, UpdateAsset *asset);
    std::optional<QList<QUrl>> listStoreAssets(const QUrl &storeUrl, QList<UpdateAsset> *assets, bool filterPlatform,
                                               bool addToken, bool fallbackStable);
    std::optional<QList<QUrl>> listStoreAssets(const QString &storeUrl, QList<UpdateAsset> *assets,
                                               bool filterPlatform, bool addToken, bool fallbackStable);
    // The readers of the store's replies, apart from the requests: what a
    // look-up makes of a reply body (logged as it is read).
    // The package to fetch: the best entry's link or address, with the token.
    static std::optional<QUrl> readResolveReply(const QUrl &storeUrl, const QByteArray &body, const QString &token,
                                                const QRegularExpression &assetNameFilter, UpdateAsset *asset);
    // The entries of a list reply (for this platform when asked); false when none.
    static bool readListReply(const QByteArray &body, const QString &stageText, bool filterPlatform,
                              QList<UpdateAsset> *records, QStringList *links);
    // Their absolute addresses, each once (token added when asked), with the
    // matching entries in `assets`.
    static QList<QUrl> storeAddresses(const QUrl &storeUrl, const QList<UpdateAsset> &records,
                                      const QStringList &links, bool addToken, const QString &token,
                                      QList<UpdateAsset> *assets);
    // The newest package of the client's track on the maker's store, no token.
    std::optional<QUrl> latestDownloadUrl(QString *sha256Text, QString *channel, UpdateAsset *asset);

    // ---- listing and release index (asynchronous) -------------------------
    void requestTrackList();
    void requestIndexJson(const QUrl &url);
    QString appFolderName() const;
    static QStringList extractTracks(const QByteArray &body);
    static QString trackOfVersion(const QVersionNumber &version);
    static QList<UpdateAsset> parseIndexJson(const QByteArray &body);
    static QUrl changelogUrlFromIndex(const QByteArray &body);
    // A GET answered in full (or not at all) within the index time-out, as this client.
    QByteArray fetchBlocking(const QUrl &url, QString *error = nullptr);
    QList<UpdateAsset> fetchTrackAssets(const QUrl &listingUrl, const QString &track, const QString &stage,
                                        QString *error);

    // ---- package download ----------------------------------------------------
    void startDownload(const QUrl &url, const QString &fileName, const QString &expectedSha256, bool quitAfterLaunch,
                       bool interactive);
    void cancelActiveTransfer();
    static QString formatSize(qint64 bytes);
    static QString formatDuration(qint64 seconds);
    static bool sameDigest(const QString &expected, const QString &actual);
    // The statistics line of the progress dialog; never divides by zero.
    static QString progressStatistics(qint64 received, qint64 total, qint64 lastBytes, qint64 elapsedMs);

    // ---- store form ---------------------------------------------------------
    // "3.4" from 3.4.6; a missing number counts as 0.
    QString storeTrack() const;
    QString storeStage() const;
    QString storeToken(const QString &stage) const;
    static QString tokenFor(const QString &appId, const QString &track, const QString &stage);
    static QUrl withToken(const QUrl &url, const QString &token);

    // What the last check or look-up left.
    std::optional<UpdateAsset> selectedAssetValue() const { return selectedAsset; }
    QVersionNumber remoteVersionValue() const { return remoteVersion; }
    QString stageValue() const { return stage; }
    QString trackValue() const { return track; }
    QUrl changelogUrlValue() const { return changelogUrl; }
    QUrl trackListUrlValue() const { return trackListUrl; }
    QString savePathValue() const { return savePath; }
    QProgressDialog *progressDialogValue() const { return progressDialog; }

signals:
    void updateCheckStarted(QUrl url);
    void updateAvailable(QVersionNumber current, QVersionNumber available, QString text, QUrl packageUrl,
                         QString sha256);
    void noUpdateAvailable(QVersionNumber current);
    void updateCheckFailed(QString error);
    void downloadStarted(QUrl url, QString savePath);
    void downloadProgress(qlonglong received, qlonglong total);
    void downloadFinished(QString savePath);
    void downloadFailed(QString error);
    void verificationFailed(QString expected, QString computed);
    void installerLaunched(QString savePath);
    void installerLaunchFailed(QString error);

private slots:
    void onTrackListFinished(QNetworkReply *reply);
    void onMetaJsonFinished(QNetworkReply *reply);
    void onDownloadReadyRead();
    void onDownloadFinished();
    void handleSslErrors(const QList<QSslError> &errors);

public:
    // Progress dialog of an interactive download (public for the dialog's owner and tests).
    void showProgressDialog(const QString &title, const QString &fileName);
    void updateProgress(qint64 received, qint64 total);
    void closeProgressDialog();

private:
    void init(const QString &versionText);
    QNetworkRequest protocolRequest(const QUrl &url, int timeoutMs) const;
    void watchReplyErrors(QNetworkReply *reply);
    void handleOnce(QNetworkReply *reply, void (DownloadBinary::*slot)(QNetworkReply *));
    void releaseReply(QNetworkReply *reply);
    // What a failed reply tells the user (Qt's own text is logged); a TLS
    // failure names itself.
    static QString replyErrorText(QNetworkReply *reply);
    bool testingRetry();
    QString appId() const;
    QUrl listingAddress() const;
    QString updateDialogText(const QString &availableText, bool withStageTag) const;
    bool askUpdate(const QString &text, const QString &expectedSha256);
    // The check that offers again an offer whose download failed on its own
    // (a full disk, a network cut): what the failure's box promises.
    enum class OfferedAgain {
        // The start-up check runs once a run.
        AtNextStart,
        // The store check runs again at a page load once the offer is taken back.
        AtNextPageLoad,
    };
    bool downloadAndWait(const QUrl &url, const QString &expectedSha256, OfferedAgain again);
    // What one check (track list or release index) answered.
    struct CheckAnswer
    {
        bool found = false;
        bool failed = false;
        bool interrupted = false; // a quit ended the wait
        QString error;
        QUrl packageUrl;
        QString expectedSha256;
        QVersionNumber available;
    };
    // Starts a check and waits for its one answer.
    CheckAnswer awaitCheck(const std::function<void()> &start);
    void dropPackage();

    struct StoreReply;
    StoreReply postStore(const QUrl &storeUrl, const QString &stage, int timeoutMs, bool logList);
    bool listRequest(const QUrl &storeUrl, const QString &stage, bool filterPlatform, QList<UpdateAsset> *records,
                     QStringList *links, QString *token);

    QString currentVersionText;
    QVersionNumber currentVersion;
    qint64 currentBuildStamp = -1;
    QString appName;
    QPointer<QWidget> dialogParent;
    QNetworkAccessManager *network = nullptr;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QSaveFile> saveFile;
    std::unique_ptr<Digest> packageHash;
    QUrl trackListUrl;
    QUrl indexUrl;
    QUrl downloadUrl;
    QString expectedSha256;
    QString savePath;
    QRegularExpression assetNameFilter;
    std::optional<UpdateAsset> selectedAsset;
    QVersionNumber remoteVersion;
    QString stage;
    QUrl changelogUrl;
    QString track;
    bool testingFallback = false;
    bool triedTesting = false;
    QPointer<QProgressDialog> progressDialog;
    qint64 progressLastBytes = 0;
    qint64 progressLastTime = 0;
    QString progressHeading; // the progress label's lines above the statistics
    bool quitAfterLaunch = true;
    bool interactiveDownload = false;
    int packageTimeoutMs = 600000;
    bool cancelledByUser = false; // the save dialog or the progress dialog's "Annuler"
    QString writeError;           // why the package could not be written, once it could not
    bool roomChecked = false;     // the announced size was weighed against the free space
};
