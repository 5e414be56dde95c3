#include "connection/MainConnectionWidget.h"

#include "app/Log.h"
#include "browser/UrlForLog.h"
#include "connection/Connect.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

MainConnectionWidget::MainConnectionWidget(int width, int height)
    : central(new QWidget(this))
    , address(new QLineEdit(central))
    , status(new QLabel(central))
    , driver(new Connect(this))
{
    central->setObjectName(QStringLiteral("central"));
    address->setObjectName(QStringLiteral("address"));
    status->setObjectName(QStringLiteral("status"));
    address->setPlaceholderText(QStringLiteral("Adresse du serveur"));
    auto *button = new QPushButton(QStringLiteral("Connect"), central);
    button->setObjectName(QStringLiteral("connect"));

    auto *band = new QHBoxLayout;
    band->addWidget(address, 1);
    band->addWidget(button);
    auto *layout = new QVBoxLayout(central);
    layout->addLayout(band);
    layout->addWidget(status);
    layout->addStretch(1);

    connect(address, &QLineEdit::returnPressed, this, &MainConnectionWidget::connect_typed_address);
    connect(button, &QPushButton::clicked, this, &MainConnectionWidget::connect_typed_address);
    connect(driver, &Connect::error, this, &MainConnectionWidget::driver_error);
    connect(driver, qOverload<QString, QString, bool>(&Connect::server_connection), this,
            [this](QString server, QString url, bool vpn) {
                status->clear();
                emit stopConnect();
                emit connection(server, url, vpn);
            });
    connect(driver, qOverload<QString, QString, bool, QString, bool>(&Connect::server_connection), this,
            [this](QString server, QString url, bool vpn, QString domain, bool protection) {
                status->clear();
                emit stopConnect();
                emit connection(server, url, vpn, domain, protection);
            });
    set_available_size(QSize(width, height));
}

QString MainConnectionWidget::error_text() const
{
    return status->text();
}

void MainConnectionWidget::show_error(const QString &message)
{
    status->setText(message);
}

void MainConnectionWidget::set_available_size(QSize size)
{
    if (size.isValid())
        central->resize(size);
}

void MainConnectionWidget::connect_typed_address()
{
    QString text = address->text().trimmed();
    if (text.isEmpty())
        return;
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    checkConnect(text, text.startsWith(QLatin1String("https")));
}

void MainConnectionWidget::checkConnect(QString serveur, bool isHttps)
{
    const QUrl url(serveur, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) {
        log("[WARN] Main connection page :: checkConnect :: invalid address " + url_for_log(url));
        status->setText(QStringLiteral("Serveur injoignable, connexion impossible."));
        return;
    }
    const bool https = isHttps || url.scheme() == QLatin1String("https");
    const int port = url.port(https ? 443 : 80);
    log("[INFO] Main connection page :: checkConnect :: " + url_for_log(url));
    status->setText(QStringLiteral("Connexion en cours..."));
    emit beginConnect();
    driver->goConnect(url.host(), QString::number(port), QString(), QString(), https);
}

void MainConnectionWidget::driver_error()
{
    status->setText(driver->getErrorMessage());
    emit stopConnect();
}

void MainConnectionWidget::auto_connect_favoris()
{
    log("[INFO] Main connection page :: auto connect favoris :: no favorite to connect");
}

void MainConnectionWidget::display_hidden_textbox()
{
    address->setVisible(true);
    address->setFocus();
}

void MainConnectionWidget::reloadFavoris()
{
    log("[INFO] Main connection page :: reload favoris");
}
