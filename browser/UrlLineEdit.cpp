/*
 * Keeps an address field in step with one web view. setWebView ties the view's signals to the
 * field; the text follows the address, while the background is worked out anew at each paint, so a
 * change of scheme shows at the next repaint.
 */
#include "browser/UrlLineEdit.h"

#include "app/LogRedaction.h"
#include "browser/UrlIconLabel.h"
#include "browser/WebView.h"

#include <QLineEdit>
#include <QLinearGradient>

UrlLineEdit::UrlLineEdit(QWidget *parent)
    : ExLineEdit(parent)
    , icon_label(new UrlIconLabel(this))
{
    icon_label->resize(16, 16);
    setLeftWidget(icon_label);
    // Taken before the first paint: paintEvent overwrites the palette's base, and the plain colour
    // could not be read back from it.
    default_base_color = palette().color(QPalette::Base);
}

void UrlLineEdit::setWebView(WebView *view)
{
    web_view = view;
    icon_label->set_web_view(view);
    connect(view, &QWebEngineView::urlChanged, this, &UrlLineEdit::webViewUrlChanged);
    connect(view, &QWebEngineView::loadFinished, this, &UrlLineEdit::webViewIconChanged);
    connect(view, &QWebEngineView::iconChanged, this, &UrlLineEdit::webViewIconChanged);
    connect(view, &QWebEngineView::loadProgress, this, qOverload<>(&QWidget::update));
}

void UrlLineEdit::webViewUrlChanged(const QUrl &url)
{
    // The field is on screen: a session id in the address is not shown.
    m_lineEdit->setText(LogRedaction::redact_shown_text(QString::fromUtf8(url.toEncoded())));
    // A long address then shows its beginning, with scheme and host, rather than its end.
    m_lineEdit->setCursorPosition(0);
}

void UrlLineEdit::webViewIconChanged()
{
    icon_label->clear();
}

QBrush UrlLineEdit::base_brush() const
{
    if (web_view && web_view->url().scheme() == QLatin1String("https")) {
        const QColor light_yellow(248, 248, 210);
        QLinearGradient gradient(0, 0, 0, height());
        // The stops span the current height: at 20 pixels the full yellow lies at 10, and the
        // plain colour returns at both edges.
        gradient.setColorAt(0, default_base_color);
        gradient.setColorAt(0.15, light_yellow.lighter(120));
        gradient.setColorAt(0.5, light_yellow);
        gradient.setColorAt(0.85, light_yellow.lighter(120));
        gradient.setColorAt(1, default_base_color);
        return QBrush(gradient);
    }
    return QBrush(default_base_color);
}

void UrlLineEdit::focusOutEvent(QFocusEvent *event)
{
    ExLineEdit::focusOutEvent(event);
}

void UrlLineEdit::paintEvent(QPaintEvent *event)
{
    QPalette p = palette();
    const QBrush brush = base_brush();
    // All three groups get the brush, so the shade stays when the window loses focus or the field
    // is disabled.
    p.setBrush(QPalette::Active, QPalette::Base, brush);
    p.setBrush(QPalette::Inactive, QPalette::Base, brush);
    p.setBrush(QPalette::Disabled, QPalette::Base, brush);
    setPalette(p);
    ExLineEdit::paintEvent(event);
}
