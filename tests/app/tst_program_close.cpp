#include "app/Main.h"
#include "support/RunningProgram.h"
#include "support/SilentPeer.h"
#include "support/StandInServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {

// A private X server for one test: the only way to close the program's window
// from outside the way a user does, through the window's close request.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        m_server.setProgram(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
        // -displayfd 1: the server picks a free display and prints its number.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1920x1080x24")});
        m_server.start();
        if (!m_server.waitForStarted(5000))
            return;
        QByteArray out;
        ostrel::test::waitUntil(
            [&] {
                out += m_server.readAllStandardOutput();
                return out.contains('\n');
            },
            10000);
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":") + QString::number(number);
    }
    ~PrivateDisplay()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
    QString name() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

struct XcbDisconnect
{
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The program's shown top-level windows: mapped children of the root window
// whose _NET_WM_PID is the program's.
QList<xcb_window_t> shown_windows_of(xcb_connection_t *c, qint64 pid)
{
    QList<xcb_window_t> found;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &free);
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &free);
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> prop(
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            &free);
        if (prop && xcb_get_property_value_length(prop.get()) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(prop.get())) == uint32_t(pid))
            found << children[i];
    }
    return found;
}

// A click of the first button at (x, y) in `window`, as the X server sends it.
void click(xcb_connection_t *c, xcb_window_t window, int x, int y)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
        xcb_button_press_event_t event{};
        event.response_type = type;
        event.detail = 1;
        event.time = XCB_CURRENT_TIME;
        event.root = root;
        event.event = window;
        event.child = XCB_NONE;
        event.event_x = int16_t(x);
        event.event_y = int16_t(y);
        event.root_x = int16_t(x);
        event.root_y = int16_t(y);
        event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        event.same_screen = 1;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    }
    xcb_flush(c);
}

int width_of(xcb_connection_t *c, xcb_window_t window)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &free);
    return geometry ? int(geometry->width) : 0;
}

// The largest of `windows`: the main window beside its video windows.
xcb_window_t largest_of(xcb_connection_t *c, const QList<xcb_window_t> &windows)
{
    xcb_window_t largest = XCB_WINDOW_NONE;
    int area = -1;
    for (const xcb_window_t window : windows) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &free);
        if (geometry && int(geometry->width) * int(geometry->height) > area) {
            area = int(geometry->width) * int(geometry->height);
            largest = window;
        }
    }
    return largest;
}

// The program's shown windows once it has one, within `timeoutMs`; none if
// it shows none by then.
QList<xcb_window_t> wait_for_shown_windows(xcb_connection_t *c, qint64 pid, int timeoutMs = ostrel::test::scaled(10000))
{
    QList<xcb_window_t> windows;
    ostrel::test::waitUntil(
        [&] {
            windows = shown_windows_of(c, pid);
            return !windows.isEmpty();
        },
        timeoutMs);
    return windows;
}

// Points the start-up update check of the program run in `home` at the
// store on `hostPort`.
void set_update_store(const QString &home, const QString &hostPort)
{
    QDir().mkpath(home + QStringLiteral("/external"));
    QSettings ini(home + QStringLiteral("/external/config.conf"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("update/apps_url"), QStringLiteral("https://%1/kwapps/").arg(hostPort));
}

void ask_to_close(xcb_connection_t *c, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

// A key pressed and released in `window`, as the X server sends it, with
// the modifiers of `state` held; the window is given the input focus first
// (no window manager does here).
void press_key(xcb_connection_t *c, xcb_window_t window, xcb_keycode_t key, uint16_t state = 0)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = key;
        event.time = XCB_CURRENT_TIME;
        event.root = root;
        event.event = window;
        event.child = XCB_NONE;
        event.same_screen = 1;
        event.state = state;
        xcb_send_event(c, 0, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char *>(&event));
    }
    xcb_flush(c);
}

// The web engine's renderer processes under `pid`: forked by its zygote, they
// keep the zygote's command line; a renderer is told by its compositor thread.
QList<pid_t> renderers_under(qint64 pid)
{
    QHash<pid_t, pid_t> parents;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t child = pid_t(entry.toInt(&ok));
        if (!ok)
            continue;
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, not ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1)
            parents.insert(child, pid_t(after.at(1).toInt()));
    }
    QList<pid_t> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        pid_t up = it.value();
        for (int depth = 0; depth < 4 && up > 1 && up != pid_t(pid); ++depth)
            up = parents.value(up, 0);
        if (up != pid_t(pid))
            continue;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(it.key()));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Compositor") {
                found << it.key();
                break;
            }
        }
    }
    return found;
}

// The program on a private X display. Under the sanitizers, Mesa's GLX driver
// keeps a table it made while Qt picked a GL configuration and is unloaded
// when the display closes; only a full unwind reaches the caller that the
// leak list names, the driver being built without frame pointers.
QList<QPair<QString, QString>> xcb_environment(const QString &display)
{
    QList<QPair<QString, QString>> environment{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                               {QStringLiteral("DISPLAY"), display}};
    const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
    if (!sanitizer.isEmpty())
        environment.append({QStringLiteral("ASAN_OPTIONS"), sanitizer + QStringLiteral(":fast_unwind_on_malloc=0")});
    return environment;
}

} // namespace

class TestProgramClose : public QObject
{
    Q_OBJECT
private slots:
    void closing_the_last_window_ends_the_program_with_code_0()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed (scripts/install-deps.sh installs it)");
        PrivateDisplay display;
        QVERIFY(!display.name().isEmpty());

        QTemporaryDir home;
        RunningProgram program(home.path(), {QStringLiteral("--disable_autoupdate")},
                               xcb_environment(display.name()));
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                 qPrintable(program.logText() + program.process().readAllStandardError()));

        XcbConnection connection(xcb_connect(display.name().toLatin1().constData(), nullptr));
        QVERIFY(connection && !xcb_connection_has_error(connection.get()));
        const QList<xcb_window_t> windows = wait_for_shown_windows(connection.get(), program.process().processId());
        QVERIFY(!windows.isEmpty());
        QCOMPARE(windows.size(), 1);
        ask_to_close(connection.get(), windows.first());

        QVERIFY(program.process().waitForFinished(15000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
    }

    // Logout, kill and Ctrl+C: the program closes like its last window was
    // closed, saves its settings and ends on its own, with code 0.
    void quit_signals_end_the_program_cleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void quit_signals_end_the_program_cleanly()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir home;
        RunningProgram program(home.path());
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                 qPrintable(program.logText() + program.process().readAllStandardError()));

        QCOMPARE(::kill(pid_t(program.process().processId()), signalNumber), 0);
        QVERIFY2(program.process().waitForFinished(5000), qPrintable(program.logText().right(2000)));
        const QByteArray errors = program.process().readAllStandardError();
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.process().exitCode() == 0, errors.right(2000).constData());
        QVERIFY2(!errors.contains("AddressSanitizer") && !errors.contains("runtime error"), errors.right(2000).constData());

        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] MAIN :: signal %1 :: quit").arg(signalNumber)), qPrintable(log.right(2000)));
        QVERIFY(log.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry")));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
        // The window's place reached the settings file.
        QSettings stored(home.path() + QStringLiteral("/external/config.conf"), QSettings::IniFormat);
        QVERIFY(stored.contains(QStringLiteral("geometry/width")));
    }

    // The signal again and again (Ctrl+C pressed until the terminal calms
    // down, a session manager that repeats its SIGTERM): the first starts
    // the quit, the others change nothing, even once the loop has ended
    // and the teardown runs.
    void a_quit_signal_repeated_while_the_program_ends_changes_nothing_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void a_quit_signal_repeated_while_the_program_ends_changes_nothing()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir home;
        RunningProgram program(home.path());
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                 qPrintable(program.logText() + program.process().readAllStandardError()));
        const pid_t pid = pid_t(program.process().processId());
        QElapsedTimer quitting;
        quitting.start();
        while (!program.process().waitForFinished(5) && quitting.elapsed() < Startup::kQuitBoundMs + 2000)
            ::kill(pid, signalNumber);
        QVERIFY2(program.process().state() == QProcess::NotRunning, qPrintable(program.logText().right(2000)));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(400)));
    }

    // The start-up update check against a store that takes the connection and
    // never answers: a quit asked while it waits ends the program within the
    // quit bound, with its quit line, and the window's close saves its place.
    void a_quit_while_the_update_check_waits_ends_the_program_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("the window's close") << "close";
    }
    void a_quit_while_the_update_check_waits_ends_the_program()
    {
        QFETCH(QString, how);
        std::unique_ptr<PrivateDisplay> display;
        QList<QPair<QString, QString>> environment;
        if (how == QLatin1String("close")) {
            if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
                QSKIP("Xvfb is not installed (scripts/install-deps.sh installs it)");
            display = std::make_unique<PrivateDisplay>();
            QVERIFY(!display->name().isEmpty());
            environment = xcb_environment(display->name());
        }
        ostrel::test::SilentPeer store;
        QVERIFY(store.listen());
        QTemporaryDir home;
        set_update_store(home.path(), store.hostPort());
        RunningProgram program(home.path(), {}, environment);
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                 qPrintable(program.logText() + program.process().readAllStandardError()));
        // The check waits on the store (its TLS handshake never gets an answer).
        QVERIFY2(store.waitForConnections(1, ostrel::test::scaled(20000)), qPrintable(program.logText().right(2000)));
        QVERIFY(!program.logText().contains(QStringLiteral("Auto Update :: check failed")));

        QElapsedTimer quitting;
        quitting.start();
        if (how == QLatin1String("close")) {
            XcbConnection connection(xcb_connect(display->name().toLatin1().constData(), nullptr));
            QVERIFY(connection && !xcb_connection_has_error(connection.get()));
            const QList<xcb_window_t> windows = wait_for_shown_windows(connection.get(), program.process().processId());
            QVERIFY(!windows.isEmpty());
            QCOMPARE(windows.size(), 1);
            // Qt's event reader under Xvfb now and then sleeps through the
            // first message of a window still settling: the close is asked
            // again, as a user clicks again, and timed from its arrival.
            const bool arrived = ostrel::test::waitUntil([&] {
                ask_to_close(connection.get(), windows.first());
                return program.waitForLog(QStringLiteral("[INFO] Main Window :: closeEvent"), 1000);
            }, 10000);
            QVERIFY2(arrived, qPrintable(program.logText().right(2000)));
            quitting.restart();
        } else {
            const int number = how == QLatin1String("SIGTERM") ? SIGTERM : SIGINT;
            QCOMPARE(::kill(pid_t(program.process().processId()), number), 0);
        }
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs), qPrintable(program.logText().right(2000)));
        QVERIFY(quitting.elapsed() < Startup::kQuitBoundMs);
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry")), qPrintable(log.right(2000)));
        QVERIFY2(log.contains(QStringLiteral("[INFO] Auto Update :: check interrupted by a quit")), qPrintable(log.right(2000)));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
        // The deadline's watch did not have to end it.
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(400)));
        // Nothing stays waiting on the store.
        QVERIFY(store.waitForClientsGone(5000));
    }

    // Escape on the address page while the start-up update check waits on a
    // silent store: the quit is the one quit request, so the program ends
    // rather than going on once the check gives up.
    void escape_on_the_address_page_during_the_update_check_ends_the_program()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed (scripts/install-deps.sh installs it)");
        PrivateDisplay display;
        QVERIFY(!display.name().isEmpty());
        ostrel::test::SilentPeer store;
        QVERIFY(store.listen());
        QTemporaryDir home;
        set_update_store(home.path(), store.hostPort());
        RunningProgram program(home.path(), {},
                               xcb_environment(display.name()));
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                 qPrintable(program.logText() + program.process().readAllStandardError()));
        QVERIFY2(store.waitForConnections(1, ostrel::test::scaled(20000)), qPrintable(program.logText().right(2000)));

        XcbConnection connection(xcb_connect(display.name().toLatin1().constData(), nullptr));
        QVERIFY(connection && !xcb_connection_has_error(connection.get()));
        const QList<xcb_window_t> windows = wait_for_shown_windows(connection.get(), program.process().processId());
        QVERIFY(!windows.isEmpty());
        // Escape is keycode 9 in the X server's default map; pressed again
        // while the window settles, as a user would.
        const bool heard = ostrel::test::waitUntil([&] {
            press_key(connection.get(), windows.first(), 9);
            return program.waitForLog(QStringLiteral("keyPressEvent :: Escape :: quit"), 1000);
        }, 10000);
        QVERIFY2(heard, qPrintable(program.logText().right(2000)));
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs), qPrintable(program.logText().right(2000)));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] Auto Update :: check interrupted by a quit")), qPrintable(log.right(2000)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(400)));
    }

    // SIGTERM while live video is shown: the video windows refuse a close
    // that is not their owner's, yet the main window closes as a user's
    // close does, saving its place, and takes them with it.
    void a_quit_signal_with_live_video_saves_what_a_close_saves()
    {
        // Several video windows: Qt closes the windows in no set order, and
        // before the fix the first video window it met stopped the round.
        ostrel::test::StandInServer server;
        QVERIFY2(server.start(6, 0), "stand-in server (ffmpeg needed)");
        QTemporaryDir home;
        RunningProgram program(home.path(),
                               {QStringLiteral("--url=") + server.pageUrl().toString(),
                                QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")}});
        QVERIFY2(ostrel::test::waitUntil([&] { return server.report().connected.size() == 6; }, 60000),
                 qPrintable(program.logText().right(3000)));

        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs), qPrintable(program.logText().right(2000)));
        QVERIFY(quitting.elapsed() < Startup::kQuitBoundMs);
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry")), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: unload plugins in view ")), qPrintable(log.right(3000)));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
        QSettings stored(home.path() + QStringLiteral("/external/config.conf"), QSettings::IniFormat);
        QVERIFY(stored.contains(QStringLiteral("geometry/width")));
    }

    // A logout (SIGTERM) while a box the program opened is up, each opened
    // as a user does (a renderer killed, Ctrl+Shift+A, the render mode's
    // menu): the program ends with 0, its quit line, the window's saves and
    // the whole teardown. The dead renderer's question comes over a page
    // with live video: the dead page can no longer stop them, so its video
    // windows go at once (every stream closed while the question waits).
    void a_quit_signal_under_an_open_box_ends_cleanly_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("ended render process") << "renderer";
        QTest::newRow("bandwidth analysis") << "analysis";
        QTest::newRow("render-mode notice") << "render";
    }
    void a_quit_signal_under_an_open_box_ends_cleanly()
    {
        QFETCH(QString, box);
        const bool keys = box != QLatin1String("renderer");
        std::unique_ptr<PrivateDisplay> display;
        QList<QPair<QString, QString>> environment{{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")}};
        if (keys) {
            if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
                QSKIP("Xvfb is not installed (scripts/install-deps.sh installs it)");
            display = std::make_unique<PrivateDisplay>();
            QVERIFY(!display->name().isEmpty());
            environment += xcb_environment(display->name());
        }
        const bool render = box == QLatin1String("render");
        const int videos = render ? 0 : keys ? 1 : 4;
        ostrel::test::StandInServer server;
        if (!render)
            QVERIFY2(server.start(videos, 0), "stand-in server (ffmpeg needed)");
        QTemporaryDir home;
        // The sanitized build under Xvfb: Mesa's GL driver takes minutes to
        // start the page's compositing there, so the program runs in its own
        // Software render mode.
        if (keys && ostrel::test::kSlowdown > 1) {
            QDir().mkpath(home.path() + QStringLiteral("/external"));
            QSettings ini(home.path() + QStringLiteral("/external/config.conf"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("hardware_decode/hardware_decoder"), QStringLiteral("Software"));
        }
        // The render mode's menu is on the connection page's icon bar.
        const QStringList arguments = render ? QStringList{QStringLiteral("--disable_autoupdate")}
                                             : QStringList{QStringLiteral("--url=") + server.pageUrl().toString(),
                                                           QStringLiteral("--disable_autoupdate")};
        RunningProgram program(home.path(), arguments, environment);
        if (render) {
            QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show maximized")),
                     qPrintable(program.logText() + program.process().readAllStandardError()));
        } else {
            QVERIFY2(ostrel::test::waitUntil([&] { return server.report().connected.size() == videos; },
                                             ostrel::test::scaled(60000)),
                     qPrintable(program.logText().right(3000)));
            QVERIFY(server.camera().open_streams() >= videos);
        }
        const qint64 pid = program.process().processId();

        if (render) {
            XcbConnection connection(xcb_connect(display->name().toLatin1().constData(), nullptr));
            QVERIFY(connection && !xcb_connection_has_error(connection.get()));
            const QList<xcb_window_t> windows = wait_for_shown_windows(connection.get(), pid);
            QCOMPARE(windows.size(), 1);
            const xcb_window_t main = windows.first();
            // The icon bar ends at the window's right edge: the proxy's entry
            // last, the render mode's before it. Its menu opens on the click;
            // Down and Return take its first mode.
            const bool chosen = ostrel::test::waitUntil([&] {
                click(connection.get(), main, width_of(connection.get(), main) - 52, 14);
                QThread::msleep(200);
                press_key(connection.get(), main, 116);
                press_key(connection.get(), main, 36);
                return program.waitForLog(QStringLiteral("set hardware decoder :: selected configuration"), 1000);
            }, ostrel::test::scaled(20000));
            QVERIFY2(chosen, qPrintable(program.logText().right(2000)));
            QVERIFY2(ostrel::test::waitUntil([&] { return shown_windows_of(connection.get(), pid).size() >= 2; },
                                             ostrel::test::scaled(10000)),
                     qPrintable(program.logText().right(2000)));
        } else if (keys) {
            XcbConnection connection(xcb_connect(display->name().toLatin1().constData(), nullptr));
            QVERIFY(connection && !xcb_connection_has_error(connection.get()));
            // The main window and its video window.
            QList<xcb_window_t> windows;
            QVERIFY(ostrel::test::waitUntil([&] {
                windows = shown_windows_of(connection.get(), pid);
                return windows.size() == 1 + videos;
            }, ostrel::test::scaled(20000)));
            const xcb_window_t main = largest_of(connection.get(), windows);
            // Ctrl+Shift+A ('a' is keycode 38 in the server's default map),
            // pressed again while the window settles.
            const bool opened = ostrel::test::waitUntil([&] {
                press_key(connection.get(), main, 38, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
                return program.waitForLog(QStringLiteral("create analyse tool for server"), 1000);
            }, ostrel::test::scaled(20000));
            QVERIFY2(opened, qPrintable(program.logText().right(2000)));
            // The box is up: one more window of the program.
            QVERIFY2(ostrel::test::waitUntil([&] { return shown_windows_of(connection.get(), pid).size() > windows.size(); },
                                             ostrel::test::scaled(10000)),
                     qPrintable(program.logText().right(2000)));
        } else {
            const QList<pid_t> renderers = renderers_under(pid);
            QVERIFY(!renderers.isEmpty());
            for (const pid_t renderer : renderers)
                ::kill(renderer, SIGKILL);
            QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Web View :: renderProcessTerminated")),
                     qPrintable(program.logText().right(2000)));
            QVERIFY2(ostrel::test::waitUntil([&] { return server.camera().open_streams() == 0; },
                                             ostrel::test::scaled(15000)),
                     qPrintable(QStringLiteral("%1 streams still open").arg(server.camera().open_streams())));
            QCOMPARE(program.process().state(), QProcess::Running);
        }

        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs + 2000), qPrintable(program.logText().right(2000)));
        const QByteArray errors = program.process().readAllStandardError();
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.process().exitCode() == 0, errors.right(2000).constData());
        QVERIFY2(!errors.contains("AddressSanitizer") && !errors.contains("runtime error"), errors.right(2000).constData());
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry")), qPrintable(log.right(3000)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(2000)));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
    }

    // Past the quit's bound the watch ends the process itself: with a
    // failure status, which a supervisor does not take for a clean end.
    void the_quit_watch_ends_with_a_failure_status()
    {
        QProcess stuck;
        stuck.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/app_quit_watch"));
        stuck.start();
        QVERIFY(stuck.waitForStarted(5000));
        QElapsedTimer waited;
        waited.start();
        if (!stuck.waitForFinished(Startup::kQuitBoundMs + 5000)) {
            stuck.kill();
            stuck.waitForFinished(5000);
            QFAIL("the watch did not end the process");
        }
        QVERIFY(waited.elapsed() >= Startup::kQuitBoundMs - 200);
        QCOMPARE(stuck.exitStatus(), QProcess::NormalExit);
        QVERIFY2(stuck.exitCode() != 0, "the watch's end looks like a clean exit");
        QCOMPARE(stuck.exitCode(), Startup::kQuitDeadlineStatus);
    }

    // A quit with healthy live audio: the stopped stream's device closes,
    // SDL is shut down, and no warning is logged.
    void a_quit_with_healthy_live_audio_shuts_sdl_down_without_warning()
    {
        ostrel::test::StandInServer server;
        QVERIFY2(server.start(1, 0, true), "stand-in server (ffmpeg needed)");
        QTemporaryDir home;
        RunningProgram program(home.path(),
                               {QStringLiteral("--url=") + server.pageUrl().toString(),
                                QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
                                {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy")}});
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Audio Streamdecoder :: Device open"), 60000),
                 qPrintable(program.logText().right(3000)));
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs + 2000), qPrintable(program.logText().right(2000)));
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(!log.contains(QStringLiteral("[WARN] MAIN :: audio")), qPrintable(log.right(2000)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(2000)));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
    }

    // Live audio whose device open waits on a sound server that took the
    // connection and never answers (ALSA reaching it the way a desktop's
    // does): a quit does not wait for it.
    void a_quit_with_live_audio_on_a_silent_sound_server_ends_in_time()
    {
        ostrel::test::SilentPeer sound;
        QVERIFY(sound.listen());
        ostrel::test::StandInServer server;
        QVERIFY2(server.start(1, 0, true), "stand-in server (ffmpeg needed)");
        QTemporaryDir home;
        RunningProgram program(home.path(),
                               {QStringLiteral("--url=") + server.pageUrl().toString(),
                                QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
                                {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("alsa")},
                                {QStringLiteral("PULSE_SERVER"), QStringLiteral("tcp:") + sound.hostPort()}});
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Audio Streamdecoder :: DO DIRECT STREAMING"), 60000),
                 qPrintable(program.logText().right(3000)));
        if (!sound.waitForConnections(1, ostrel::test::scaled(20000)))
            QSKIP("this machine's ALSA does not reach a sound server");

        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs + 2000), qPrintable(program.logText().right(2000)));
        const QString log = program.logText();
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(2000)));
        QVERIFY2(quitting.elapsed() < Startup::kQuitBoundMs, qPrintable(QString::number(quitting.elapsed())));
        // What ended it otherwise (a sanitizer's report, an abort) is on its error output.
        const QByteArray errors = program.process().readAllStandardError();
        QVERIFY2(program.process().exitStatus() == QProcess::NormalExit && program.process().exitCode() == 0,
                 errors.right(3000).constData());
        QVERIFY2(log.contains(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry")), qPrintable(log.right(3000)));
        // The audio thread left inside its open ends with the process: it
        // never wakes under the static destructors to say how it ended.
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\"")), qPrintable(log.right(800)));
    }
};

OSTREL_TEST(TestProgramClose)
#include "tst_program_close.moc"
