#include "browser/WebPage.h"

#include "app/Log.h"
#include "browser/UrlForLog.h"
#include "connection/ConnectionTest.h"

#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>

#include <memory>
#include <utility>

namespace {
// On the profile: how many pages and running downloads use it, and whether
// it goes once none does.
constexpr char kUsersOfProfile[] = "ostrel_users";
constexpr char kGoesWithLastPage[] = "ostrel_goes_with_last_page";

void take_profile(QWebEngineProfile *profile)
{
    profile->setProperty(kUsersOfProfile, profile->property(kUsersOfProfile).toInt() + 1);
}

void let_profile_go(QWebEngineProfile *profile)
{
    const int left = profile->property(kUsersOfProfile).toInt() - 1;
    profile->setProperty(kUsersOfProfile, left);
    // Later: a page going is still inside the engine's own destructor.
    if (left <= 0 && profile->property(kGoesWithLastPage).toBool())
        profile->deleteLater();
}
} // namespace

WebPage::WebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_counted_profile(profile)
{
    if (profile)
        take_profile(profile);
    connect(this, &QWebEnginePage::selectClientCertificate, this, &WebPage::handleSelectClientCertificate);
    connect(this, &QWebEnginePage::certificateError, this, &WebPage::handleCertificateError);
}

WebPage::~WebPage()
{
    if (m_counted_profile)
        let_profile_go(m_counted_profile);
}

void WebPage::release_with_last_page(QWebEngineProfile *profile)
{
    if (profile)
        profile->setProperty(kGoesWithLastPage, true);
}

void WebPage::hold_profile_for(QWebEngineDownloadRequest *download)
{
    // The engine parents a download to its profile, and ends it with it.
    auto *profile = download ? qobject_cast<QWebEngineProfile *>(download->parent()) : nullptr;
    if (!profile || download->isFinished())
        return;
    take_profile(profile);
    // Let go once: at its end, or when the engine drops a request nobody
    // accepted (it deletes it unfinished).
    const QPointer<QWebEngineProfile> held(profile);
    const auto released = std::make_shared<bool>(false);
    const auto let_go = [held, released] {
        if (held && !std::exchange(*released, true))
            let_profile_go(held);
    };
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, profile, [download, let_go] {
        if (download->isFinished())
            let_go();
    });
    connect(download, &QObject::destroyed, profile, let_go);
}

void WebPage::handleCertificateError(QWebEngineCertificateError error)
{
    log(QStringLiteral("[INFO] Web page :: handleCertificateError :: url=%1 :: type=%2 :: desc=%3")
            .arg(url_for_log(error.url()))
            .arg(int(error.type()))
            .arg(error.description()));
    // Decided by the view; deferring keeps the engine waiting for the answer,
    // and the view's question runs outside the engine's own call.
    error.defer();
    QTimer::singleShot(0, this, [this, error] { emit createCertificateErrorDialog(error); });
}

void WebPage::handleSelectClientCertificate(QWebEngineClientCertificateSelection selection)
{
    log("[INFO] Web page :: handleSelectClientCertificate");
    // A client certificate proves the user's identity: it goes without a
    // question only to a server that passed the connection check.
    QUrl host_url = selection.host();
    if (!ConnectionTest::is_tested_server(host_url)) {
        log("[WARN] Web page :: handleSelectClientCertificate :: serveur non vérifié, aucun certificat envoyé");
        selection.selectNone();
        return;
    }
    const auto certificates = selection.certificates();
    if (certificates.isEmpty()) {
        log("[WARN] Web page :: handleSelectClientCertificate :: aucun certificat client disponible");
        selection.selectNone();
        return;
    }
    selection.select(certificates.first());
}

void WebPage::visibleChanged(bool)
{
    log("[INFO] Web page :: visibleChanged");
}

QString WebPage::name_filter_for(const QStringList &acceptedMimeTypes)
{
    QStringList patterns;
    for (const QString &type : acceptedMimeTypes) {
        if (type == QLatin1String("image/jpeg"))
            patterns << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg");
        else if (type == QLatin1String("image/png"))
            patterns << QStringLiteral("*.png");
        else if (type == QLatin1String("image/gif"))
            patterns << QStringLiteral("*.gif");
        else if (type == QLatin1String("image/bmp"))
            patterns << QStringLiteral("*.bmp");
        else if (type == QLatin1String("application/pdf"))
            patterns << QStringLiteral("*.pdf");
        else if (!type.contains(QLatin1Char('/')))
            patterns << QStringLiteral("*") + type;
    }
    if (patterns.isEmpty())
        return QStringLiteral("Tous les fichiers (*)");
    return QStringLiteral("Fichiers acceptés (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList &, const QStringList &acceptedMimeTypes)
{
    QFileDialog dialog(nullptr, QString(), QDir::home().absolutePath());
    dialog.setFileMode(mode == FileSelectOpenMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilter(name_filter_for(acceptedMimeTypes));
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}
