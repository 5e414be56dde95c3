#include "browser/WebPopupWindow.h"

#include "app/LogRedaction.h"
#include "browser/WebPage.h"
#include "browser/WebView.h"

#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>

WebPopupWindow::WebPopupWindow(QWebEngineProfile *profile)
    : url_line_edit(new QLineEdit(this))
    , fav_action(new QAction(this))
    , web_view(new WebView(false, QString(), this, false))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(url_line_edit);
    layout->addWidget(web_view);

    web_view->setPage(new WebPage(profile, web_view));
    web_view->setFocus();
    url_line_edit->setReadOnly(true);
    url_line_edit->addAction(fav_action, QLineEdit::LeadingPosition);

    connect(web_view, &QWebEngineView::titleChanged, this,
            [this](const QString &title) { setWindowTitle(LogRedaction::redact_shown_text(title)); });
    connect(web_view, &QWebEngineView::urlChanged, this, [this](const QUrl &url) {
        url_line_edit->setText(LogRedaction::redact_shown_text(url.toDisplayString()));
    });
    connect(web_view, &WebView::favIconChanged, fav_action, &QAction::setIcon);
    connect(web_view->page(), &QWebEnginePage::geometryChangeRequested, this,
            &WebPopupWindow::handleGeometryChangeRequested);
    connect(web_view->page(), &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
}

void WebPopupWindow::handleGeometryChangeRequested(const QRect &geometry)
{
    // The first request comes before the first show, when the window has no
    // native handle and so no known frame yet: the asked geometry is applied
    // as it is, or the pop-up would open at its layout's bare minimum.
    QRect wanted = geometry;
    if (QWindow *native = windowHandle())
        wanted = geometry.marginsRemoved(native->frameMargins());
    if (wanted.isValid())
        setGeometry(wanted);
    show();
    web_view->setFocus();
}
