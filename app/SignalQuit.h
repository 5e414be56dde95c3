#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (logout, kill, Ctrl+C) into a Qt signal on the
// GUI thread. The handler only writes the signal's number into a pipe, the
// one thing a handler may safely do; the event loop reads it back.
// One per process: a second one installs nothing. Once it is gone (the
// loop has ended, the teardown runs) a further signal is only noted.
class SignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit SignalQuit(QObject *parent = nullptr);
    ~SignalQuit() override;

    bool is_installed() const { return m_notifier != nullptr; }
    // True once a quit signal was received by this process.
    static bool requested();

signals:
    void quit_requested(int signal_number);

private:
    void read_pipe();

    QSocketNotifier *m_notifier = nullptr;
};
