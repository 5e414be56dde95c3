// The one main of every test executable.
#include "app/BrowserApplication.h"
#include "app/Main.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QMetaMethod>
#include <QSet>
#include <QTest>
#include <QtTest/private/qtestresult_p.h>

#include <cstdio>
#include <memory>

namespace {

// The test functions of a class as the test library takes them: its private
// slots with no arguments, but the _data tables and the fixtures.
QStringList test_functions(const QMetaObject &meta)
{
    QStringList out;
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() != QMetaMethod::Private || method.methodType() != QMetaMethod::Slot
            || method.parameterCount() != 0 || method.returnType() != QMetaType::Void)
            continue;
        const QByteArray name = method.name();
        if (name.isEmpty() || name.endsWith("_data") || name == "initTestCase" || name == "cleanupTestCase"
            || name == "init" || name == "cleanup")
            continue;
        out << QString::fromLatin1(name);
    }
    return out;
}

} // namespace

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

    // "-except Class" or "-except Class::function" leaves a class or a
    // function out: ctest runs a long executable in parts side by side, the
    // last part being "all but the others", so a row or a class added later
    // runs in one of them and never in none.
    QSet<QString> selected;
    QSet<QString> excepted;
    QStringList passOn{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-except") && i + 1 < argc) {
            excepted.insert(QString::fromLocal8Bit(argv[++i]));
            continue;
        }
        bool isClass = false;
        for (const auto &t : ostrel::test::registered_tests())
            isClass = isClass || arg == QLatin1String(t.name);
        if (isClass)
            selected.insert(arg);
        else
            passOn << arg;
    }
    // A part that names a class or a row gone (renamed) would run it twice
    // or never: it fails instead.
    QSet<QString> unknown = excepted;
    for (const auto &t : ostrel::test::registered_tests()) {
        const QString name = QLatin1String(t.name);
        unknown.remove(name);
        for (const QString &function : test_functions(*t.meta))
            unknown.remove(name + QLatin1String("::") + function);
    }
    if (!unknown.isEmpty()) {
        std::fprintf(stderr, "-except: no such test class or function: %s\n",
                     qPrintable(QStringList(unknown.cbegin(), unknown.cend()).join(QLatin1String(", "))));
        return 1;
    }

    int failures = 0;
    for (const auto &t : ostrel::test::registered_tests()) {
        const QString name = QLatin1String(t.name);
        if ((!selected.isEmpty() && !selected.contains(name)) || excepted.contains(name))
            continue;
        QStringList arguments = passOn;
        bool exceptsHere = false;
        for (const QString &e : std::as_const(excepted))
            exceptsHere = exceptsHere || e.startsWith(name + QLatin1String("::"));
        if (exceptsHere) {
            QStringList kept;
            for (const QString &function : test_functions(*t.meta))
                if (!excepted.contains(name + QLatin1String("::") + function))
                    kept << function;
            if (kept.isEmpty())
                continue;
            arguments << kept;
        }
        std::unique_ptr<QObject> test(t.factory());
        failures += QTest::qExec(test.get(), arguments);
        // A QSKIP in initTestCase leaves the test library's skip flag set, and
        // every class run after it in this process would then run nothing.
        QTestResult::setSkipCurrentTest(false);
    }
    return failures == 0 ? 0 : 1;
}
