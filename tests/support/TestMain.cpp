// The one main of every test executable.
#include "app/BrowserApplication.h"
#include "app/Main.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QSet>
#include <QTest>
#include <QtTest/private/qtestresult_p.h>

#include <memory>

int main(int argc, char *argv[])
{
    // The program's default render mode, as its start applies it: the
    // suite's environment (QT_QUICK_BACKEND=software) is heard as the
    // user's would be, and a row run without it (PROGRAM_RENDERER) draws
    // with what the program chooses for that display.
    Startup::apply_renderer(Startup::Renderer::Default);
    // The web engine needs a shared GL context set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The application object of the program itself: code under test reaches
    // the windows and the download manager through it.
    BrowserApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    Startup::settle_renderer(Startup::Renderer::Default);

    QSet<QString> selected;
    QStringList passOn{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool isClass = false;
        for (const auto &t : ostrel::test::registered_tests())
            isClass = isClass || arg == QLatin1String(t.name);
        if (isClass)
            selected.insert(arg);
        else
            passOn << arg;
    }

    int failures = 0;
    for (const auto &t : ostrel::test::registered_tests()) {
        if (!selected.isEmpty() && !selected.contains(QLatin1String(t.name)))
            continue;
        std::unique_ptr<QObject> test(t.factory());
        failures += QTest::qExec(test.get(), passOn);
        // A QSKIP in initTestCase leaves the test library's skip flag set, and
        // every class run after it in this process would then run nothing.
        QTestResult::setSkipCurrentTest(false);
    }
    return failures == 0 ? 0 : 1;
}
