#include "app/SignalQuit.h"

#include "app/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};
std::atomic<bool> s_requested{false};
std::atomic<bool> s_installed{false};

void on_signal(int number)
{
    const int saved = errno;
    s_requested.store(true);
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: a full pipe already holds a pending quit.
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

// Once the loop that read the pipe is gone the program is already ending:
// a further signal (Ctrl+C pressed again, a repeated SIGTERM) is noted and
// no more, rather than killing the teardown halfway. The quit's own bound
// still ends a teardown that hangs.
void on_signal_while_ending(int)
{
    s_requested.store(true);
}

} // namespace

SignalQuit::SignalQuit(QObject *parent)
    : QObject(parent)
{
    if (s_installed.exchange(true))
        return;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log(QStringLiteral("[ERROR] SignalQuit :: SignalQuit :: pipe failed : ") + QString::fromLocal8Bit(std::strerror(errno)));
        s_installed = false;
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalQuit::read_pipe);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalQuit::~SignalQuit()
{
    if (!m_notifier)
        return;
    struct sigaction action {};
    action.sa_handler = on_signal_while_ending;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
    s_installed = false;
}

bool SignalQuit::requested()
{
    return s_requested.load();
}

void SignalQuit::read_pipe()
{
    unsigned char bytes[16];
    const ssize_t n = ::read(s_pipe[0], bytes, sizeof bytes);
    if (n <= 0)
        return;
    // Several signals before the loop woke up make one quit.
    emit quit_requested(bytes[n - 1]);
}
