#pragma once

#include <QRect>
#include <QWidget>

class QAction;
class QLineEdit;
class QWebEngineProfile;
class WebView;

// A small window for the pages and dialogs a page opens; it shares the
// opener's profile and never carries the web channel.
class WebPopupWindow : public QWidget
{
    Q_OBJECT
public:
    explicit WebPopupWindow(QWebEngineProfile *profile);
    WebView *view() const { return web_view; }
    QLineEdit *url_line() const { return url_line_edit; }

public slots:
    void handleGeometryChangeRequested(const QRect &geometry);

private:
    QLineEdit *url_line_edit = nullptr;
    QAction *fav_action = nullptr;
    WebView *web_view = nullptr;
};
