#pragma once

// A web view as a tab has it (own off-the-record profile, the program's page)
// but standing alone, for the page-side behaviour that needs no main window.

#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QWebEngineProfile>

#include <memory>

namespace browsernet {

struct ViewFixture
{
    ViewFixture()
        : profile(std::make_unique<QWebEngineProfile>())
        , view(std::make_unique<WebView>(false, QString(), nullptr, false))
    {
        view->setPage(new WebPage(profile.get(), view.get()));
        view->resize(800, 600);
        view->show();
    }
    ~ViewFixture()
    {
        // The page before its profile, as the tab widget lets them go.
        view.reset();
        profile.reset();
    }

    // Starts a load and waits for its end; false on the time-out.
    bool load(const QUrl &url, int timeoutMs = 30000)
    {
        QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
        view->load(url);
        return ostrel::test::waitUntil([&] { return finished.count() > 0; }, timeoutMs);
    }

    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<WebView> view;
};

} // namespace browsernet
