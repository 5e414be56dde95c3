#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QtQuick/QSGRendererInterface>

class BrowserApplication;
class QWidget;

// The process entry and its start-up steps. `main` only calls run_main.
int run_main(int argc, char **argv);

// Prepares the crash-report folders and starts the crash handler when the
// crash kit is part of the build; true when a handler runs.
bool startCrashHandler();

// Once at start, before any window: files and folders an earlier version
// left readable by others (the crash folders and their dumps, the
// transmission folder and its journal) tightened, and the older favourites
// rewritten in the current form.
void prepareUserFiles();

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
// Whether an OpenGL renderer, as the driver names it (GL_RENDERER), runs
// on the processor: Mesa's llvmpipe and softpipe, as a virtual machine, a
// remote desktop or a private X server offers.
bool is_software_rasteriser(const QString &gl_renderer);
// The default mode, once the application object exists and before the
// first window: where the only OpenGL is such a rasteriser, Qt Quick (the
// web views, the QML player) draws with its own software renderer. Through
// that OpenGL each size of a dragged resize had the whole main window
// composed again on the processor, and the GUI thread waited seconds behind
// it. Logged once; true when the software renderer was chosen. A renderer
// the environment names (QT_QUICK_BACKEND, QMLSCENE_DEVICE,
// QSG_RHI_BACKEND) is the user's, and kept.
bool avoid_software_opengl();
// Where Qt can make no OpenGL context (a remote desktop or a virtual
// machine without GLX), the hardware scene graph has no context and the
// first Qt Quick widget crashes: Qt Quick renders in software instead, said
// in one log line. Runs once the application object exists, before any Qt
// Quick window; true when it fell back.
bool fall_back_without_gl();
// Once the application object exists, before any Qt Quick window: what the
// render mode `renderer` (already applied) comes to on this display, as the
// program draws: the fall-back without OpenGL, then, in the default mode,
// the software renderer over a software rasteriser. The tests' main goes
// through it too, so a row drawn there is drawn as the user's program draws.
void settle_renderer(Renderer renderer);
// The interface the scene graph will use, as the renderer log line names it.
QSGRendererInterface::GraphicsApi reported_graphics_api();
QString renderer_log_line(QSGRendererInterface::GraphicsApi api);

// The web engine's environment; remote debugging only when a port is given.
void set_webengine_environment(int remoteDebugPort);

// OpenSSL without its exit handlers; the process's first step, before any
// thread and any use of OpenSSL.
void start_openssl_without_exit_handlers();

// SDL for the whole process, without its signal handlers; before the first page.
void start_sdl();

// A quit ends the process within this time, whatever a thread or a peer
// (sound server, camera, store) still holds.
constexpr int kQuitBoundMs = 5000;
// From the quit on, the process ends within kQuitBoundMs: past it, the
// watch logs and ends the process itself, with kQuitDeadlineStatus: a
// supervisor must not take it for a clean end. Armed once; never waits.
void arm_quit_deadline();
constexpr int kQuitDeadlineStatus = 1;
// How long the quit gives stopped audio streams to close their devices
// before SDL is shut down.
constexpr int kAudioCloseWaitMs = 1000;

// A quit was asked (signal, last window closed during start-up). Qt's
// exec() forgets an exit() called before it runs: this does not.
bool quit_asked();
// Records the quit and ends every event loop running now.
void ask_quit();

// SIGTERM/SIGINT: ends the event loops, nested ones included; once they
// have returned, the teardown closes the main windows as a user would
// (saving what they save), then every other window.
void quit_on_signal(int signal_number);
// Escape on a connection page: one such quit at a time (another asked while
// it waits for its answer is the same one). From the loop, the running
// downloads of every main window are asked about in one question shown
// without a nested loop; "Non" keeps every window and the program, "Oui"
// (or nothing to ask) closes every main window once, then the program ends.
// The question is shown over the window of `pressed` (where the key was
// pressed) while it is open.
void quit_as_last_window_closes(QWidget *pressed = nullptr);
// Every main window not closed yet is closed as a user closes it (its
// place saved, its cameras stopped); one already closed is left alone.
void close_main_windows();
// A main window is shown (what a close during the start-up looks at).
bool any_main_window_shown();

// Before exec(): closing the last main window quits, as it does later.
// Lives while the start-up waits; exec()'s own quit holds after it.
class StartUpCloseWatch : public QObject
{
    Q_OBJECT
public:
    explicit StartUpCloseWatch(BrowserApplication *app);
    ~StartUpCloseWatch() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BrowserApplication *m_app;
};

// Deletes the windows (with their pages and profiles), stops the workers
// they let go, then deletes the application object, so the web engine shuts
// down in order and the process ends normally.
void tear_down(BrowserApplication *app);
// The quit's end: every released worker thread is asked to stop and waited
// for, and the pool's tasks, within the quit's bound (the watch armed if it
// was not). Past the bound the stragglers are logged and the watch ends the
// process: `main` never returns under a running worker.
void stop_workers();
// Before the watch's end, the time kept to log what still runs.
constexpr int kQuitLogMarginMs = 500;
// What follows the event loop's return: the teardown, SDL's end, and the
// process's; the status `main` returns (a thread left inside a library
// call on a silent peer ends the process here instead, with 0).
int end_after_loop(BrowserApplication *app);

// The start URL given by the first server of the deployment configuration,
// or an empty text when its address or port is missing.
QString start_url_for_server(const QString &address, const QString &port);

} // namespace Startup
