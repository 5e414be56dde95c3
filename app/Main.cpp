#include "app/Main.h"

#include "app/BrowserApplication.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/CommandLineOptions.h"
#include "app/ExternalConfiguration.h"
#include "app/ExternalServer.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/OwnerOnlyFile.h"
#include "app/SignalQuit.h"
#include "app/SystemZone.h"
#include "app/ThreadRelease.h"
#include "audio/AudioEnvironment.h"
#include "audio/SdlAudio.h"
#include "browser/MainWindow.h"
#include "settings/Settings.h"
#include "update/DownloadBinary.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <openssl/ssl.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Startup {

Renderer choose_renderer(const QString &setting)
{
    const QString lower = setting.toLower();
    if (lower.contains(QLatin1String("opengl")))
        return Renderer::DesktopOpenGL;
    if (lower.contains(QLatin1String("software")))
        return Renderer::Software;
    return Renderer::Default;
}

bool headless_platform()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").toLower();
    return platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"));
}

namespace {
// The scene-graph adaptation the user's environment names, as Qt reads it
// (QMLSCENE_DEVICE first, then QT_QUICK_BACKEND); empty when none is.
QString environment_quick_backend()
{
    for (const char *name : {"QMLSCENE_DEVICE", "QT_QUICK_BACKEND"}) {
        const QString value = qEnvironmentVariable(name).trimmed().toLower();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// Qt's own variables for Qt Quick's drawing: what the user names there is
// kept, whatever OpenGL the display offers.
bool environment_names_renderer()
{
    return !environment_quick_backend().isEmpty() || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
}
} // namespace

void apply_renderer(Renderer renderer)
{
    switch (renderer) {
    case Renderer::DesktopOpenGL:
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        break;
    case Renderer::Software:
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, true);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        break;
    case Renderer::Default:
        // Without a display server (offscreen, minimal) the hardware back end
        // has no context, and the first flush of a Qt Quick widget aborts.
        if (headless_platform()) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            break;
        }
        // A back end the environment names is the user's: asked as it is
        // (a request made here wins over the environment).
        const QString named = environment_quick_backend();
        QQuickWindow::setSceneGraphBackend(named.isEmpty() ? QStringLiteral("rhi") : named);
        break;
    }
}

bool is_software_rasteriser(const QString &gl_renderer)
{
    const QString name = gl_renderer.toLower();
    for (const char *rasteriser : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (name.contains(QLatin1String(rasteriser)))
            return true;
    return false;
}

bool avoid_software_opengl()
{
    if (headless_platform() || environment_names_renderer())
        return false;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return false;
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = QString::fromLatin1(name ? name : "");
    context.doneCurrent();
    if (!is_software_rasteriser(renderer))
        return false;
    log(QStringLiteral("[INFO] MAIN :: renderer :: OpenGL is a software rasteriser (") + renderer
        + QStringLiteral("): Qt Quick draws with its own software renderer"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

bool fall_back_without_gl()
{
    // Without a display server there is no user's display to ask.
    if (headless_platform() || reported_graphics_api() == QSGRendererInterface::Software)
        return false;
    // A probe context, gone at once: on a display that has one it costs a
    // few milliseconds, once.
    QOpenGLContext probe;
    if (probe.create())
        return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    log("[WARN] MAIN :: renderer :: no OpenGL context on this display :: software rendering");
    return true;
}

void settle_renderer(Renderer renderer)
{
    // OpenGL asked for by the user's render mode is kept, whatever it runs on.
    if (!fall_back_without_gl() && renderer == Renderer::Default)
        avoid_software_opengl();
}

QSGRendererInterface::GraphicsApi reported_graphics_api()
{
    // Qt 6.4 answers with the RHI back end even when the software scene
    // graph was asked for; newer Qt reports Software, which is what is meant.
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        return QSGRendererInterface::Software;
    return QQuickWindow::graphicsApi();
}

QString renderer_log_line(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software: return QStringLiteral("[INFO] MAIN :: renderer :: Software");
    case QSGRendererInterface::OpenGL: return QStringLiteral("[INFO] MAIN :: renderer :: OpenGL");
    case QSGRendererInterface::Direct3D11: return QStringLiteral("[INFO] MAIN :: renderer :: Direct3D11");
    case QSGRendererInterface::Vulkan: return QStringLiteral("[INFO] MAIN :: renderer :: Vulkan");
    case QSGRendererInterface::Metal: return QStringLiteral("[INFO] MAIN :: renderer :: Metal");
    case QSGRendererInterface::Null: return QStringLiteral("[INFO] MAIN :: renderer :: no backend");
    default: return QStringLiteral("[INFO] MAIN :: renderer :: unknown backend");
    }
}

void set_webengine_environment(int remoteDebugPort)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--explicitly-allowed-ports=10080");
    if (remoteDebugPort > 0) {
        // Loopback only: the inspector gives full control over every page.
        const QString address = QStringLiteral("127.0.0.1:") + QString::number(remoteDebugPort);
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", address.toLatin1());
        log(QStringLiteral("[INFO] MAIN :: remote debugging enabled on ") + address);
        log(QStringLiteral("[WARN] MAIN :: remote debugging :: every page of this process can be inspected and driven from ")
            + address);
    }
}

void start_openssl_without_exit_handlers()
{
    // First of all, before any thread and before anything that ciphers or
    // hashes: OpenSSL without its exit handlers, so a worker still inside it
    // when the process ends never meets a library already torn down. Asked
    // after OpenSSL's first use, the flag is not heard.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void start_sdl()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Audio is SdlAudio's alone: it takes and gives back its own reference,
    // and starts the audio again after a failed open.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0)
        log("[INFO] MAIN :: ERREUR CHARGEMENT SDL");
}

namespace {
bool g_quit_asked = false;
// When the watch was armed: the quit's bound runs from there.
QDeadlineTimer g_quit_bound(QDeadlineTimer::Forever);
} // namespace

void arm_quit_deadline()
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    g_quit_bound = QDeadlineTimer(kQuitBoundMs);
    // Detached: a process that ends in time never hears of it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuitBoundMs));
        log(QStringLiteral("[ERROR] MAIN :: Quit :: still running %1 ms after the quit, ending now").arg(kQuitBoundMs));
        std::fflush(nullptr);
        std::_Exit(kQuitDeadlineStatus);
    }).detach();
}

bool quit_asked()
{
    return g_quit_asked;
}

void ask_quit()
{
    g_quit_asked = true;
    arm_quit_deadline();
    // Ends every loop running now, the start-up's nested ones included; the
    // flag is what a later exec() is told, since it forgets this call.
    QCoreApplication::exit(0);
}

namespace {
// A quit by signal closes the main windows once every event loop has
// returned (see quit_on_signal).
bool g_close_windows_at_quit = false;

void close_windows_for_signal()
{
    if (!std::exchange(g_close_windows_at_quit, false))
        return;
    // The main windows themselves first: a video window refuses a close
    // that is not its owner's, and would stop closeAllWindows before it
    // reached them. Their video windows go with them; the windows left are
    // then closed.
    close_main_windows();
    QApplication::closeAllWindows();
}
} // namespace

void quit_on_signal(int signal_number)
{
    log(QStringLiteral("[INFO] MAIN :: signal %1 :: quit").arg(signal_number));
    // The closes wait for what their windows hold (a canvas's display
    // thread, a camera's stream): from the signal on, the quit's bound counts.
    arm_quit_deadline();
    // The signal may come under any nested loop (a box, a menu, a dialog):
    // the slot that opened it still runs below and goes on with its objects
    // once the loop returns. The loops end first (a box then answers
    // nothing); the windows close after the last of them has returned,
    // when no slot of theirs runs any more.
    g_close_windows_at_quit = true;
    ask_quit();
}

StartUpCloseWatch::StartUpCloseWatch(BrowserApplication *app) : QObject(app), m_app(app)
{
    app->installEventFilter(this);
}

StartUpCloseWatch::~StartUpCloseWatch()
{
    m_app->removeEventFilter(this);
}

bool StartUpCloseWatch::eventFilter(QObject *watched, QEvent *event)
{
    // Before exec() Qt does not quit on its own when the last window closes,
    // and a closed window is deleted only once the start-up's loops are
    // left: a close that leaves no main window shown ends the start-up.
    if (event->type() == QEvent::Close && qobject_cast<MainWindow *>(watched)) {
        QTimer::singleShot(0, this, [this] {
            if (quit_asked() || any_main_window_shown())
                return;
            log("[INFO] MAIN :: last window closed during start-up :: quit");
            ask_quit();
        });
    }
    return QObject::eventFilter(watched, event);
}

void tear_down(BrowserApplication *app)
{
    close_windows_for_signal();
    // Pages go before the profiles they use, and all of them while the web
    // engine still runs; the engine then shuts down with the application.
    // Self-owned windows (pop-ups) first: they borrow a main window's profile.
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevels) {
        if (!widget->parent() && widget->testAttribute(Qt::WA_DeleteOnClose))
            widget->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (MainWindow *window : app->mainWindows())
        window->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop_workers();
    delete app;
    std::fflush(nullptr);
}

void stop_workers()
{
    arm_quit_deadline();
    // What still runs is named in the log before the watch ends the process.
    const QDeadlineTimer named(qMax<qint64>(0, g_quit_bound.remainingTime() - kQuitLogMarginMs));
    if (!ReleasedThreads::stop_all(named)) {
        // Returning now would tear the libraries down under them: the watch
        // ends the process instead, with its failure status.
        ReleasedThreads::stop_all(QDeadlineTimer(QDeadlineTimer::Forever));
    }
    // The application's destruction waits for the pool's tasks without end.
    if (!QThreadPool::globalInstance()->waitForDone(int(qMax<qint64>(0, named.remainingTime()))))
        log(QStringLiteral("[ERROR] MAIN :: Quit :: pool tasks still running at the quit's bound :: %1")
                .arg(QThreadPool::globalInstance()->activeThreadCount()));
}

int end_after_loop(BrowserApplication *app)
{
    arm_quit_deadline();

    tear_down(app);
    // Audio streams stopped by the teardown close their devices within
    // moments; a decoder thread still inside SDL's device open (a sound
    // server that does not answer) ends with the process, not under SDL's
    // shut-down.
    bool threads_left = !ReleasedThreads::running().isEmpty();
    switch (SdlAudio::quit_when_idle(Startup::kAudioCloseWaitMs)) {
    case SdlAudio::QuitResult::Done:
        break;
    case SdlAudio::QuitResult::StillOpening:
        log("[WARN] MAIN :: audio device still opening, SDL left to the process's end");
        threads_left = true;
        break;
    case SdlAudio::QuitResult::StillOpen:
        log("[WARN] MAIN :: audio device still open, SDL left to the process's end");
        threads_left = true;
        break;
    }
    log("[INFO] MAIN :: Quit");
    if (threads_left) {
        // A thread left inside a library call on a silent peer (a sound
        // server, a camera) would wake under the libraries' and the
        // program's own static destruction, and log, lock and free through
        // objects already gone. The process ends here, all its work done,
        // without running those destructors under it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    curl_global_cleanup();
    avformat_network_deinit();
    return 0;
}

QString start_url_for_server(const QString &address, const QString &port)
{
    if (address.isEmpty() || port.isEmpty())
        return QString();
    return QStringLiteral("https://") + address + QLatin1Char(':') + port + QStringLiteral("/importation");
}

} // namespace Startup

bool startCrashHandler()
{
    Http_singleton *hs = Http_singleton::instance();
    const QDir dataDir(QDir::homePath() + QStringLiteral("/.") + hs->get_data_dir_name());
    const QString database = dataDir.path() + QStringLiteral("/crash_reports");
    const QString metrics = dataDir.path() + QStringLiteral("/crash_reports/metrics");
    // Dumps hold the program's memory: pages, sessions, keys.
    for (const QString &folder : {database, metrics, database + QStringLiteral("/reports")})
        if (const int error = OwnerOnlyFile::make_private_folder(folder))
            log(QStringLiteral("[WARN] MAIN :: crash folder not made owner-only :: ") + folder + QStringLiteral(" :: ")
                + QString::fromLocal8Bit(std::strerror(error)));
    // This build carries no crash-catching kit, so no handler process is
    // started and no dump is written by this program; the folders are kept
    // so that dumps left there are offered by the crash report window.
    log("[INFO] MAIN :: failed to start crashpad");
    return false;
}

void prepareUserFiles()
{
    Http_singleton *hs = Http_singleton::instance();
    const QString data = QDir::homePath() + QStringLiteral("/.") + hs->get_data_dir_name();
    for (const QString &folder : {data + QStringLiteral("/crash_reports"), data + QStringLiteral("/KWTRANSMISSION_FILES")}) {
        int failures = 0;
        const int tightened = OwnerOnlyFile::tighten_tree(folder, 100000, &failures);
        if (tightened > 0)
            log(QStringLiteral("[INFO] MAIN :: files made owner-only :: ") + folder + QStringLiteral(" :: ")
                + QString::number(tightened));
        if (failures > 0)
            log(QStringLiteral("[WARN] MAIN :: files left readable by others :: ") + folder + QStringLiteral(" :: ")
                + QString::number(failures));
    }
    const int migrated = Settings::migrate_all_plain_favoris();
    if (migrated > 0)
        log(QStringLiteral("[INFO] MAIN :: older favourites rewritten :: ") + QString::number(migrated));
}

QList<QSslCertificate> loadBuiltinCaCertificate()
{
    bool opened = false;
    const QList<QSslCertificate> certificates = BuiltinCertificateAuthority::certificates(&opened);
    if (!opened) {
        QMessageLogger(nullptr, 0, nullptr, "default").critical()
            << "[SSL] Impossible d'ouvrir :/files/pelbrinca.crt";
        return {};
    }
    return certificates;
}

int run_main(int argc, char **argv)
{
    Startup::start_openssl_without_exit_handlers();
    pin_system_zone();
    Http_singleton *hs = Http_singleton::instance();
    hs->set_debug_level(1);

    avformat_network_init();
    OPENSSL_init_ssl(0, nullptr);
    SDL_SetMainReady();
    AudioEnvironment::apply_defaults();
    curl_global_init(CURL_GLOBAL_ALL);

    hs->generate_nonce(10);

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");

    QDir home = QDir::home();
    if (!home.cd(QStringLiteral(".") + hs->get_data_dir_name()))
        home.mkdir(QStringLiteral(".") + hs->get_data_dir_name());

    install_message_handler();

    // The render mode must be known before the application object exists:
    // Qt reads these attributes only while creating it. The settings file may
    // sit under --external_path=, so that one option is read ahead.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        const CommandLineOptions early = CommandLineOptions::parse(arguments, QString());
        if (early.external_path)
            hs->set_external_path(*early.external_path);
        // A deb or rpm install keeps its settings in the native store, not
        // in the portable file: read the render mode from the right one.
        if (early.packet_type)
            hs->set_packet_type(*early.packet_type);
        if (early.not_standalone)
            hs->set_standalone(false);
    }
    Startup::Renderer renderer = Startup::Renderer::Default;
    {
        Settings rendererSettings{QString()};
        renderer = Startup::choose_renderer(rendererSettings.get_hardware_decoder());
        Startup::apply_renderer(renderer);
    }
    // The web engine and the QML player share one GL context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    auto *app = new BrowserApplication(argc, argv);
    // Before any Qt Quick window: the player's would be the first.
    Startup::settle_renderer(renderer);

    // logout, kill and Ctrl+C end the program the way closing it does.
    auto *quitSignals = new SignalQuit(app);
    QObject::connect(quitSignals, &SignalQuit::quit_requested, app, &Startup::quit_on_signal);

    // Once for the process, and without SDL's own SIGINT/SIGTERM handlers:
    // they would turn the signals into SDL events nobody reads.
    Startup::start_sdl();

    startCrashHandler();
    prepareUserFiles();

    QTranslator translator;
    if (translator.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

    log(Startup::renderer_log_line(Startup::reported_graphics_api()));

    const QList<QSslCertificate> builtinCa = loadBuiltinCaCertificate();
    Q_UNUSED(builtinCa);

    Startup::set_webengine_environment(hs->get_remote_debug_port());

    // The built-in font file holds a Debian family of the same kind (see README): "Public Sans", as the window
    // and the style sheets name it, stands for that family.
    const int font_id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/imgs/fonts/Public_Sans/static/PublicSans-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(font_id);
    if (!families.isEmpty() && families.first() != QLatin1String("Public Sans"))
        QFont::insertSubstitution(QStringLiteral("Public Sans"), families.first());
    QFont font(QStringLiteral("Public Sans"), -1, -1, false);
    font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    QApplication::setFont(font);

    // The deployment's first server overrides a start URL given on the command line.
    {
        ExternalConfiguration deployment;
        const QList<ExternalServer *> servers = deployment.get_server_list();
        if (!servers.isEmpty()) {
            const QString url =
                Startup::start_url_for_server(servers.first()->get_address(), servers.first()->get_port());
            if (!url.isEmpty())
                app->set_start_url(url);
        }
    }

    if (hs->get_kiosk()) {
        app->newMainWindow(false);
    } else {
        app->newMainWindow(true);
        if (hs->get_autoupdate()) {
            // The check waits in loops of its own: a quit asked meanwhile
            // (signal, the window's close) ends them and the program.
            auto *closes = new Startup::StartUpCloseWatch(app);
            auto *updater = new DownloadBinary(hs->get_version(), nullptr, app);
            updater->setQuitAfterLaunch(true);
            const bool goOn = updater->checkForUpdate(true);
            delete updater;
            // From here Qt's own quit on the last window's close holds.
            delete closes;
            if (!goOn && !Startup::quit_asked()) {
                Startup::tear_down(app);
                return 0;
            }
        }
    }

    // A quit asked before the loop runs is not seen by exec().
    if (!Startup::quit_asked())
        QApplication::exec();
    return Startup::end_after_loop(app);
}
