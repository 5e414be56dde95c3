#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QtQuick/QSGRendererInterface>

class BrowserApplication;

// The process entry and its start-up steps. `main` only calls run_main.
int run_main(int argc, char **argv);

// Prepares the crash-report folders and starts the crash handler when the
// crash kit is part of the build; true when a handler runs.
bool startCrashHandler();

// The built-in certificate authority, or an empty list (logged as critical).
QList<QSslCertificate> loadBuiltinCaCertificate();

namespace Startup {

enum class Renderer { DesktopOpenGL, Software, Default };

// The renderer chosen by the stored render-mode label.
Renderer choose_renderer(const QString &setting);
// True on a platform plugin that has no display server behind it.
bool headless_platform();
// Application attributes and graphics interface; must run before the
// application object exists or Qt ignores the attributes.
void apply_renderer(Renderer renderer);
// The interface the scene graph will use, as the renderer log line names it.
QSGRendererInterface::GraphicsApi reported_graphics_api();
QString renderer_log_line(QSGRendererInterface::GraphicsApi api);

// The web engine's environment; remote debugging only when a port is given.
void set_webengine_environment(int remoteDebugPort);

// SDL for the whole process, without its signal handlers; before the first page.
void start_sdl();

// SIGTERM/SIGINT: closes every window as a user would and ends the event loop.
void quit_on_signal(int signal_number);

// Deletes the windows (with their pages and profiles), then the application
// object, so the web engine shuts down in order and the process ends normally.
void tear_down(BrowserApplication *app);

// The start URL given by the first server of the deployment configuration,
// or an empty text when its address or port is missing.
QString start_url_for_server(const QString &address, const QString &port);

} // namespace Startup
