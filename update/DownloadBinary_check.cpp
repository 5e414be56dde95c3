// The blocking checks: at start-up against the maker's store, after a page
// load against the server's store, and the dialog both show.
#include "update/DownloadBinary.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/Main.h"

#include <QEventLoop>
#include <QMessageBox>

#include <optional>

namespace {
constexpr int kChangelogMaxChars = 12000;

// The update checks of the process (the start-up one, the store one after a
// page load) share one state: while one runs, in its nested event loops, a
// later one asks nothing, and no offer names a version older than, or the
// same as, one already offered in this run. GUI thread only.
struct CheckState
{
    bool running = false;
    std::optional<VersionKey> offered;
    // What was offered before the last offer, for an offer taken back.
    std::optional<VersionKey> offered_before;
};

CheckState &checkState()
{
    static CheckState state;
    return state;
}

// Holds the one running check for its whole length, dialogs and download included.
class RunningCheck
{
public:
    RunningCheck() : m_held(!checkState().running) { checkState().running = true; }
    ~RunningCheck()
    {
        if (m_held)
            checkState().running = false;
    }
    RunningCheck(const RunningCheck &) = delete;
    RunningCheck &operator=(const RunningCheck &) = delete;
    bool held() const { return m_held; }

private:
    bool m_held;
};

// True, and kept as offered, when `key` is newer than every offer of this run.
bool mayOffer(const VersionKey &key)
{
    CheckState &state = checkState();
    if (state.offered && compareVersionKeys(key, *state.offered) <= 0) {
        log(QStringLiteral("[INFO] Auto Update :: %1 was offered in this run already, %2 is not offered")
                .arg(state.offered->first.toString(), key.first.toString()));
        return false;
    }
    state.offered_before = state.offered;
    state.offered = key;
    return true;
}

// The last offer taken back: its download failed on its own (a full disk,
// a network cut), so a later check of this run offers it again.
void withdrawOffer()
{
    CheckState &state = checkState();
    state.offered = state.offered_before;
}
} // namespace

void DownloadBinary::forgetOffers()
{
    checkState().offered.reset();
}

QString DownloadBinary::updateDialogText(const QString &availableText, bool indexForm) const
{
    QString text;
    if (indexForm) {
        text = QStringLiteral("Version actuelle : %1\nVersion disponible : %2 (%3)")
                   .arg(currentVersion.toString(), availableText, stage.isEmpty() ? QStringLiteral("?") : stage);
    } else {
        QString current = currentVersion.toString();
        if (currentBuildStamp > 0)
            current += QStringLiteral(" (TESTING, %1)").arg(formatBuildStamp(currentBuildStamp));
        QString available = availableText;
        QStringList tags;
        if (!stage.isEmpty())
            tags << stage;
        if (selectedAsset && selectedAsset->buildStamp > 0)
            tags << QStringLiteral(" %1").arg(formatBuildStamp(selectedAsset->buildStamp));
        if (!tags.isEmpty())
            available += QStringLiteral(" (") + tags.join(QStringLiteral(", ")) + QLatin1Char(')');
        text = QStringLiteral("Version actuelle : %1\nVersion disponible : %2").arg(current, available);
    }

    QString file;
    QString size = QStringLiteral("inconnue");
    QString platform;
    if (selectedAsset) {
        file = selectedAsset->name.isEmpty() ? selectedAsset->url.fileName(QUrl::FullyDecoded) : selectedAsset->name;
        if (selectedAsset->size > 0)
            size = formatSize(selectedAsset->size);
        platform = selectedAsset->arch;
    }
    if (!file.isEmpty())
        text += QStringLiteral("\nFichier : %1").arg(file);
    text += QStringLiteral("\nTaille : %1").arg(size);
    if (!platform.isEmpty())
        text += QStringLiteral("\nPlateforme : %1").arg(platform);
    return text;
}

bool DownloadBinary::askUpdate(const QString &text, const QString &expectedSha)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Mise à jour disponible"), text,
                    QMessageBox::Yes | QMessageBox::No, dialogParent);
    box.setInformativeText(QStringLiteral("Télécharger et installer maintenant ?"));
    QString detail;
    if (changelogUrl.isValid() && !changelogUrl.isEmpty()) {
        const QByteArray body = fetchBlocking(changelogUrl);
        if (!body.isEmpty()) {
            detail = QString::fromUtf8(body);
            if (detail.size() > kChangelogMaxChars)
                detail = detail.left(kChangelogMaxChars) + QStringLiteral("\n…");
        }
    }
    if (!expectedSha.isEmpty()) {
        if (!detail.isEmpty())
            detail += QLatin1Char('\n');
        detail += QStringLiteral("SHA-256 : %1").arg(expectedSha);
    }
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    return box.exec() == QMessageBox::Yes;
}

bool DownloadBinary::downloadAndWait(const QUrl &url, const QString &expectedSha, OfferedAgain again)
{
    bool done = false;
    bool finished = false;
    bool launchFailed = false;
    QString failure;
    QEventLoop loop;
    const auto end = [&](bool success) {
        finished = success;
        done = true;
        loop.quit();
    };
    connect(this, &DownloadBinary::downloadFinished, &loop, [&] { end(true); });
    connect(this, &DownloadBinary::downloadFailed, &loop, [&](const QString &error) {
        failure = error;
        end(false);
    });
    connect(this, &DownloadBinary::verificationFailed, &loop, [&] {
        failure = QStringLiteral("Le paquet reçu ne correspond pas à son empreinte SHA-256 : il n’a pas été gardé.");
        end(false);
    });
    connect(this, &DownloadBinary::installerLaunchFailed, &loop, [&] { launchFailed = true; });
    startDownload(url, QString(), expectedSha, quitAfterLaunch, true);
    if (!done)
        loop.exec();
    if (!done) {
        // The loop was ended by a quit: the program goes, the package with it.
        log("[INFO] Auto Update :: download interrupted by a quit");
        cancelActiveTransfer();
        closeProgressDialog();
        return true;
    }
    // The user accepted this download: a failure they did not ask for is
    // told, else the old version simply goes on as if nothing was tried.
    // Not once a quit is asked: a box then would hold the quit on the user.
    if (!finished && !cancelledByUser && !failure.isEmpty() && !Startup::quit_asked()) {
        const bool atPageLoad = again == OfferedAgain::AtNextPageLoad;
        log(QStringLiteral("[WARN] Auto Update :: download failed, user told, offered again at the next %1 :: ")
                .arg(atPageLoad ? QStringLiteral("page load") : QStringLiteral("start"))
            + LogRedaction::redact_text(failure));
        withdrawOffer();
        // The box promises what the program does: the page load's check
        // runs again, the start-up's only at the next start.
        if (atPageLoad)
            Http_singleton::instance()->set_update_checked(false);
        QMessageBox::warning(dialogParent, QStringLiteral("Mise à jour non installée"),
                             failure
                                 + QStringLiteral("\nLa version actuelle reste en service. La mise à jour vous sera "
                                                  "proposée à nouveau %1.")
                                       .arg(atPageLoad ? QStringLiteral("au prochain chargement de la page")
                                                       : QStringLiteral("au prochain démarrage")));
    }
    // A package that could not be opened was shown to the user; the client
    // goes on rather than ending with nothing started.
    return !(finished && !launchFailed);
}

DownloadBinary::CheckAnswer DownloadBinary::awaitCheck(const std::function<void()> &start)
{
    CheckAnswer answer;
    bool done = false;
    QEventLoop loop;
    const auto end = [&] {
        done = true;
        loop.quit();
    };
    connect(this, &DownloadBinary::updateAvailable, &loop,
            [&](QVersionNumber, QVersionNumber version, QString, QUrl url, QString sha256) {
                answer.found = true;
                answer.packageUrl = url;
                answer.expectedSha256 = sha256;
                answer.available = version;
                end();
            });
    connect(this, &DownloadBinary::noUpdateAvailable, &loop, end);
    connect(this, &DownloadBinary::updateCheckFailed, &loop, [&](const QString &error) {
        answer.failed = true;
        answer.error = error;
        end();
    });
    start();
    // An answer given at once (a refused address) needs no loop.
    if (!done)
        loop.exec();
    if (!done) {
        // Ended by a quit (QCoreApplication::exit ends every running loop):
        // no answer, and nothing left waiting on the peer.
        answer.interrupted = true;
        cancelActiveTransfer();
    }
    return answer;
}

bool DownloadBinary::checkForUpdate(bool ask)
{
    const RunningCheck running;
    if (!running.held()) {
        log("[INFO] Auto Update :: another update check is running, nothing asked");
        return true;
    }
    Http_singleton *state = Http_singleton::instance();
    const CheckAnswer answer = awaitCheck([this] { requestTrackList(); });
    if (answer.interrupted) {
        log("[INFO] Auto Update :: check interrupted by a quit");
        return true;
    }
    if (answer.found)
        state->set_update_checked(true);
    else if (answer.failed)
        log(QStringLiteral("[WARN] Auto Update :: check failed :: ") + LogRedaction::redact_text(answer.error));
    else
        log("[INFO] Auto Update :: no update available");

    if (answer.found && answer.packageUrl.isValid()) {
        if (!mayOffer({answer.available, selectedAsset ? selectedAsset->buildStamp : -1}))
            return true;
        if (ask && !askUpdate(updateDialogText(answer.available.toString(), false), answer.expectedSha256))
            return true;
        return downloadAndWait(answer.packageUrl, answer.expectedSha256, OfferedAgain::AtNextStart);
    }
    if (!answer.found) {
        log("[INFO] Auto Update :: no update available");
        state->set_update_checked(true);
    }
    if (!answer.packageUrl.isEmpty() && !answer.packageUrl.isValid()) {
        log(QStringLiteral("[WARN] Auto Update :: update url not valid :: ") + LogRedaction::redact_url(answer.packageUrl));
        state->set_update_checked(false);
    }
    if (answer.failed) {
        log("[WARN] Auto Update :: failed to get update");
        state->set_update_checked(false);
    }
    return true;
}

bool DownloadBinary::checkIndexForUpdate(const QUrl &url, bool ask)
{
    const RunningCheck running;
    if (!running.held()) {
        log("[INFO] Auto Update :: another update check is running, nothing asked");
        return true;
    }
    const CheckAnswer answer = awaitCheck([this, url] { requestIndexJson(url); });
    if (answer.interrupted)
        return true;
    if (!answer.found || !answer.packageUrl.isValid()) {
        log("[INFO] Auto Update :: no update available");
        return true;
    }
    if (!mayOffer({answer.available, selectedAsset ? selectedAsset->buildStamp : -1}))
        return true;
    if (ask && !askUpdate(updateDialogText(answer.available.toString(), true), answer.expectedSha256))
        return true;
    return downloadAndWait(answer.packageUrl, answer.expectedSha256, OfferedAgain::AtNextStart);
}

bool DownloadBinary::pageLoadCheckDue()
{
    return !Http_singleton::instance()->get_update_checked();
}

bool DownloadBinary::checkAtPageLoad(const QUrl &storeUrl)
{
    if (!pageLoadCheckDue())
        return true;
    return checkForUpdateFromStore(storeUrl, true, true, true, true);
}

bool DownloadBinary::checkForUpdateFromStore(const QUrl &storeUrl, bool showDialog, bool filterPlatform,
                                             bool addToken, bool fallbackStable)
{
    // Before the flag: the running check sets it by its own outcome, and a
    // failed one leaves the next page load its own check.
    const RunningCheck running;
    if (!running.held()) {
        log("[INFO] Auto Update :: kwapps :: another update check is running, nothing asked");
        return true;
    }
    Http_singleton::instance()->set_update_checked(true);
    QList<UpdateAsset> records;
    const std::optional<QList<QUrl>> urls = listStoreAssets(storeUrl, &records, filterPlatform, addToken, fallbackStable);
    if (!urls || urls->isEmpty() || records.isEmpty()) {
        log("[INFO] Auto Update :: no update available (kwapps)");
        return true;
    }
    UpdateAsset best = records.first();
    for (const UpdateAsset &a : records)
        if (compareVersionKeys(a.versionKey(), best.versionKey()) > 0)
            best = a;
    if (compareVersionKeys(best.versionKey(), {currentVersion, currentBuildStamp}) <= 0) {
        log("[INFO] Auto Update :: kwapps :: remote <= current → skip");
        return true;
    }
    QList<UpdateAsset> candidates;
    for (const UpdateAsset &a : records)
        if (a.version == best.version && a.buildStamp == best.buildStamp)
            candidates << a;
    const UpdateAsset picked = selectBestAsset(candidates, assetNameFilter);

    QUrl address;
    for (int i = 0; i < records.size() && i < urls->size(); ++i) {
        const UpdateAsset &a = records.at(i);
        const bool match = (!a.id.isEmpty() && a.id == picked.id)
                           || (!a.idSha256.isEmpty() && a.idSha256 == picked.idSha256)
                           || (a.url == picked.url && a.sha256 == picked.sha256 && a.name == picked.name);
        if (match) {
            address = urls->at(i);
            break;
        }
    }
    if (address.isEmpty())
        address = urls->first();
    if (!address.isValid()) {
        log("[WARN] Auto Update :: kwapps returned invalid URL");
        return true;
    }
    selectedAsset = picked;
    remoteVersion = best.version;
    stage.clear();
    changelogUrl.clear();
    const QString expected = picked.sha256;
    if (!mayOffer(best.versionKey()))
        return true;
    if (showDialog && !askUpdate(updateDialogText(remoteVersion.toString(), false), expected))
        return true;
    return downloadAndWait(address, expected, OfferedAgain::AtNextPageLoad);
}
