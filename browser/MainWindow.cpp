#include "browser/MainWindow.h"

#include "app/BrowserApplication.h"
#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QCloseEvent>
#include <QShowEvent>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setMinimumWidth(1600);
    setMinimumHeight(900);
}

void MainWindow::setConnection(bool autoConnect)
{
    log(QStringLiteral("[INFO] Main Window :: setConnection :: ") + QString::number(autoConnect ? 1 : 0));
}

void MainWindow::connection(QString urlServer, QString urlConnection, bool isVpn)
{
    connection(urlServer, urlConnection, isVpn, QString(), false);
}

void MainWindow::connection(QString urlServer, QString urlConnection, bool isVpn, QString vpnDomain,
                            bool appProtection)
{
    Q_UNUSED(isVpn);
    Q_UNUSED(vpnDomain);
    Q_UNUSED(appProtection);
    log(QStringLiteral("[INFO] Main Window :: connection :: ") + LogRedaction::redact_url(urlServer) + QStringLiteral(" :: ")
        + LogRedaction::redact_url(urlConnection));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    log("[INFO] Main Window :: closeEvent");
    event->accept();
    deleteLater();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    BrowserApplication *app = BrowserApplication::instance();
    if (app && !app->downloads_resumed)
        app->downloads_resumed = true;
}
