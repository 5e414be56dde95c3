/*
 * Acts on a window from outside the program, running xdotool and xprop on its X window id. The two
 * actions report only that the tool succeeded; the resulting state is read separately, from Qt in
 * onScreen and from the X server in windowManagerState.
 */
#include "support/WindowManager.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>

namespace ostrel::test {

namespace {

bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // A tool that cannot start, runs past 10 seconds, crashes or exits non-zero gives false.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString xprop(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xprop"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

} // namespace

bool underWindowManager()
{
    // The variable alone is not enough: on another platform plugin winId() is no X window id.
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
    // Exposure and the minimised state belong to the top-level window, as a child widget usually
    // has no window handle.
    return window && window->isVisible() && window->window()->windowHandle()
        && window->window()->windowHandle()->isExposed()
        && !(window->window()->windowHandle()->windowStates() & Qt::WindowMinimized);
}

QString windowManagerState(QWidget *window)
{
    if (!window)
        return QString();
    // "WM_STATE(WM_STATE):\n\t\twindow state: Iconic\n\t\ticon window: 0x0"
    const QString said = xprop({QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("WM_STATE")});
    static const QRegularExpression state(QStringLiteral("window state: (\\w+)"));
    return state.match(said).captured(1);
}

} // namespace ostrel::test
