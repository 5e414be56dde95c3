#pragma once

#include <QMainWindow>
#include <QString>

class QToolBar;
class TabWidget;
class WebView;

// The top-level browser window. Its tab widget, tool bars and menus come with
// the browser shell; this form only keeps the window's size and the slots the
// application object connects to.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    TabWidget *tab_widget() const { return nullptr; }
    WebView *current_web_view() const { return nullptr; }
    QToolBar *navigation_toolbar() const { return nullptr; }

public slots:
    void setConnection(bool autoConnect);
    void connection(QString urlServer, QString urlConnection, bool isVpn);
    void connection(QString urlServer, QString urlConnection, bool isVpn, QString vpnDomain, bool appProtection);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
};
