#include "support/WindowManager.h"

#include <QGuiApplication>
#include <QProcess>
#include <QWidget>
#include <QWindow>

namespace ostrel::test {

namespace {

bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

bool underWindowManager()
{
    return QGuiApplication::platformName() == QLatin1String("xcb")
        && !qEnvironmentVariable("OSTREL_TEST_WINDOW_MANAGER").isEmpty();
}

bool minimiseFromDesktop(QWidget *window)
{
    return window && xdotool({QStringLiteral("windowminimize"), QString::number(window->winId())});
}

bool restoreFromTaskbar(QWidget *window)
{
    return window && xdotool({QStringLiteral("windowactivate"), QString::number(window->winId())});
}

bool onScreen(QWidget *window)
{
    return window && window->isVisible() && window->window()->windowHandle()
        && window->window()->windowHandle()->isExposed()
        && !(window->window()->windowHandle()->windowStates() & Qt::WindowMinimized);
}

} // namespace ostrel::test
