// Connecting a favourite, the automatic favourite, a scanned address or an
// address the band has tested, and handing it to the main window.
#include "connection/MainConnectionWidget.h"

#include "app/Log.h"
#include "browser/UrlForLog.h"
#include "connection/ConnectionTest.h"
#include "connection/FavorisModel.h"
#include "settings/Settings.h"

#include <QTimer>
#include <QUrl>

namespace {
const int kCheckTimeoutMs = 15000;
const QString kCheckPath = QStringLiteral("/bin/kwservercheck.php");
const QString kFallbackPath = QStringLiteral("/cgi-bin/kwapictrl");
} // namespace

void MainConnectionWidget::connectFavoris(QModelIndex index, FavorisModel *model)
{
    if (!model)
        return;
    QString url = model->favorite_url(index);
    selected_key = model->favorite_key(index);
    selected_id = model->favorite_id_text(index);
    if (url.isEmpty()) {
        log("[WARN] Main connection page :: connect favoris :: favoris url is null");
        return;
    }
    // A favourite's address can carry its user key or account text.
    log("[INFO] Main connection page :: connect favoris " + url_for_log(url));

    Settings store;
    const FavorisInfo info = store.get_favoris(selected_key);
    status_display(QStringLiteral("Connexion en cours ..."));

    const QString prefix = url.left(url.lastIndexOf(QLatin1Char('/')));
    connection_test->set_ssl_check(false);
    // A saved certificate is recognised by its expiry and its fingerprint;
    // a favourite without them starts with neither.
    connection_test->set_ssl_expiration_date(info.ssl_expiration_date);
    connection_test->set_ssl_fingerprint(info.ssl_fingerprint);
    const bool is_https = prefix.contains(QLatin1String("https"));
    url = model->favorite_url(index);
    checkConnect(url, is_https);
}

void MainConnectionWidget::auto_connect_favoris()
{
    if (!server_widget || !connection_test)
        return;
    Settings store;
    const QStringList keys = store.get_favoris_keys();
    FavorisInfo chosen;
    bool found = false;
    for (const QString &key : keys) {
        const FavorisInfo info = store.get_favoris(key);
        if (!info.url.trimmed().isEmpty() && info.auto_connect.contains(QLatin1String("true"))) {
            chosen = info;
            found = true;
            break;
        }
    }
    if (!found) {
        log("[WARN] auto connect favoris :: none found");
        return;
    }

    status_display(QStringLiteral("Connexion en cours ..."));
    // The automatic favourite saves no certificate, into itself or the one clicked before.
    forget_selected_favorite();
    connection_test->set_ssl_check(false);
    connection_test->set_ssl_expiration_date(chosen.ssl_expiration_date.trimmed());
    connection_test->set_ssl_fingerprint(chosen.ssl_fingerprint);
    const QString url = chosen.url.trimmed();
    const bool is_https = QUrl(url, QUrl::TolerantMode).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    checkConnect(url, is_https);
}

void MainConnectionWidget::connect_address(QString address, bool is_https)
{
    forget_selected_favorite();
    checkConnect(address, is_https);
}

void MainConnectionWidget::forget_selected_favorite()
{
    // A certificate accepted for an address that is no favourite must not be
    // written into the favourite clicked last, nor be checked against its saved one.
    selected_key.clear();
    selected_id.clear();
    connection_test->set_ssl_expiration_date(QString());
    connection_test->set_ssl_fingerprint(QString());
}

void MainConnectionWidget::checkConnect(QString address, bool is_https)
{
    const QUrl parsed(address, QUrl::TolerantMode);
    const QString base = parsed.scheme() + QStringLiteral("://") + parsed.authority();
    log("[INFO] Main connection page :: checkConnect url :: " + url_for_log(base));

    // Each link is made once however often an attempt starts again, so one
    // outcome of the check gives one reaction of the page.
    connect(connection_test, &ConnectionTest::checked, this, &MainConnectionWidget::checked, Qt::UniqueConnection);
    connect(connection_test, &ConnectionTest::register_ssl_warning, this,
            &MainConnectionWidget::do_register_ssl_warning, Qt::UniqueConnection);
    connect(connection_test, &ConnectionTest::register_ssl_certificate, this,
            &MainConnectionWidget::do_register_ssl_certificate, Qt::UniqueConnection);

    connection_test->set_urls(base, address);
    connection_test->urlExists(base, kCheckPath, kCheckTimeoutMs, is_https, kFallbackPath);
}

void MainConnectionWidget::checked(ConnectionTest::Outcome outcome)
{
    ConnectionTest::hand_to(*this, outcome);
}

void MainConnectionWidget::post(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                                bool app_protection)
{
    clear_display();
    log("[INFO] Main connection page :: post :: " + url_for_log(url_server));
    emit_connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::post(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain)
{
    post(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainConnectionWidget::post(QString url_server, QString url_connection, bool is_vpn)
{
    post(url_server, url_connection, is_vpn, QString(), false);
}

void MainConnectionWidget::emit_connection(const QString &url_server, const QString &url_connection, bool is_vpn,
                                           const QString &vpn_domain, bool app_protection)
{
    if (!vpn_domain.isEmpty())
        emit connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
    else
        emit connection(url_server, url_connection, is_vpn);
}

void MainConnectionWidget::emit_connection_once(const QString &url_server, const QString &url_connection,
                                                bool is_vpn, const QString &vpn_domain, bool app_protection)
{
    // The address band reports a success with its parameters text right
    // after the same success without it; the text changes nothing in the
    // connection, so the second report would open the same server twice.
    const QString reported = url_server + QLatin1Char('\n') + url_connection;
    if (connection_pending_reset && reported == last_connection) {
        log("[INFO] Main connection page :: connect_url :: same connection already requested");
        return;
    }
    last_connection = reported;
    if (!connection_pending_reset) {
        connection_pending_reset = true;
        QTimer::singleShot(0, this, [this] {
            connection_pending_reset = false;
            last_connection.clear();
        });
    }
    emit_connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, bool is_vpn,
                                       QString vpn_domain, bool app_protection)
{
    log("[INFO] Main connection page :: connect_url :: " + url_for_log(url_server));
    emit_connection_once(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain)
{
    connect_url(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, bool is_vpn)
{
    connect_url(url_server, url_connection, is_vpn, QString(), false);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, QString, bool is_vpn,
                                       QString vpn_domain, bool app_protection)
{
    connect_url(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, QString params, bool is_vpn,
                                       QString vpn_domain)
{
    connect_url(url_server, url_connection, params, is_vpn, vpn_domain, false);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, QString params, bool is_vpn)
{
    connect_url(url_server, url_connection, params, is_vpn, QString(), false);
}

void MainConnectionWidget::errorsignal()
{
    error_text_display(QStringLiteral("Connexion impossible."));
    emit stopConnect();
}

void MainConnectionWidget::errorsignal(QString message)
{
    error_text_display(message);
    emit stopConnect();
}

void MainConnectionWidget::_begin_connect()
{
    log("[INFO] Main connection page ::_begin_connect");
    forget_selected_favorite();
    emit beginConnect();
}

void MainConnectionWidget::_stop_connect()
{
    emit stopConnect();
}

void MainConnectionWidget::do_register_ssl_warning(QString expiry)
{
    if (selected_key.isEmpty()) {
        log("[INFO] Main connection page :: do register ssl warning :: selected favoris is null");
        return;
    }
    Settings store;
    store.set_serv_ssl_expiration_date(selected_key, expiry);
}

void MainConnectionWidget::do_register_ssl_certificate(QString expiry, QString fingerprint)
{
    // The expiry alone is shared by every certificate renewed the same day:
    // the saved acceptance also keeps the certificate's own fingerprint.
    if (selected_key.isEmpty())
        return;
    Settings store;
    if (store.set_serv_ssl_certificate(selected_key, expiry, fingerprint) != 0)
        log("[WARN] Main connection page :: do register ssl certificate :: not saved");
}
