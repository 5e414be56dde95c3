#pragma once

#include <QLabel>
#include <QPoint>

class WebView;

// The 16 by 16 handle of the location field from which the page's address is
// dragged out.
class UrlIconLabel : public QLabel
{
    Q_OBJECT
public:
    explicit UrlIconLabel(QWidget *parent = nullptr);
    void set_web_view(WebView *view) { web_view = view; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    WebView *web_view = nullptr;
    QPoint drag_start;
};
