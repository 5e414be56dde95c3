#pragma once

#include "browser/ExLineEdit.h"

#include <QColor>
#include <QUrl>

class UrlIconLabel;
class WebView;

// The location field of a web tab: follows its view's address and shades the
// field for secure pages.
class UrlLineEdit : public ExLineEdit
{
    Q_OBJECT
public:
    explicit UrlLineEdit(QWidget *parent = nullptr);

    void setWebView(WebView *view);
    WebView *webView() const { return web_view; }
    // The base brush the field paints with for its view's current address.
    QBrush base_brush() const;

public slots:
    void webViewUrlChanged(const QUrl &url);
    void webViewIconChanged();

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    WebView *web_view = nullptr;
    UrlIconLabel *icon_label = nullptr;
    QColor default_base_color;
};
