/*
 * Puts one message handler in front of Qt's while at least one capture lives and hands each
 * message to all of them. The first capture installs it and the last one to go puts the earlier
 * handler back. The hub's lock guards the list of captures and the remembered handler, each
 * capture's own lock guards its entries and its trigger, and where both are held the hub's is
 * taken first. The searches work on a copy made by entries(), so they can run while other threads
 * log.
 */
#include "support/LogCapture.h"

#include "app/Http_singleton.h"
#include "support/TestEnv.h"

#include <QMutexLocker>

#include <utility>

namespace ostrel::test {

// The one installed handler, fanning messages out to every live capture.
struct LogCaptureHub
{
    QMutex lock;
    QList<LogCapture *> captures;
    QtMessageHandler previous = nullptr;

    static LogCaptureHub &instance()
    {
        static LogCaptureHub *hub = new LogCaptureHub; // messages may come until the very end
        return *hub;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCaptureHub &hub = instance();
        QtMessageHandler previous = nullptr;
        bool forward = false;
        QList<std::function<void()>> actions;
        {
            // Held over the whole loop so that no capture is destroyed in the middle of it:
            // ~LogCapture() needs the same lock to leave the list.
            QMutexLocker locker(&hub.lock);
            const LogCapture::Entry e{type, message, LogCapture::unquote(message)};
            for (LogCapture *c : std::as_const(hub.captures)) {
                c->add(e);
                // One capture that forwards is enough, and the message is still passed on just
                // once however many do.
                forward = forward || c->m_forward;
                if (std::function<void()> action = c->take_action(e))
                    actions.append(std::move(action));
            }
            previous = hub.previous;
            if (hub.captures.isEmpty())
                forward = true;
        }
        if (forward && previous)
            previous(type, context, message);
        // Outside the hub's lock: the action may log.
        for (const std::function<void()> &action : std::as_const(actions))
            action();
    }
};

LogCapture::LogCapture(bool enableProgramLog, bool forward)
    : m_forward(forward)
{
    if (enableProgramLog) {
        m_previousLevel = Http_singleton::instance()->get_debug_level();
        // Only a level of 0 or less is raised. Nested captures undo this in reverse order: with
        // level 0 at first, the inner one remembers 1 and writes 1 back, then the outer one
        // restores 0.
        if (m_previousLevel <= 0)
            Http_singleton::instance()->set_debug_level(1);
        m_enabledLog = true;
    }
    LogCaptureHub &hub = LogCaptureHub::instance();
    QMutexLocker locker(&hub.lock);
    // Installing again for a second capture would return this same handler as the previous one,
    // and forwarding would then call itself without end.
    if (hub.captures.isEmpty())
        hub.previous = qInstallMessageHandler(&LogCaptureHub::handler);
    hub.captures.append(this);
}

LogCapture::~LogCapture()
{
    LogCaptureHub &hub = LogCaptureHub::instance();
    {
        QMutexLocker locker(&hub.lock);
        // Once the capture has left the list under the lock, no thread can add to it any more, and
        // its members may go.
        hub.captures.removeAll(this);
        if (hub.captures.isEmpty()) {
            qInstallMessageHandler(hub.previous);
            hub.previous = nullptr;
        }
    }
    if (m_enabledLog)
        Http_singleton::instance()->set_debug_level(m_previousLevel);
}

void LogCapture::add(const Entry &e)
{
    QMutexLocker locker(&m_lock);
    m_entries.append(e);
}

// Walks the text between the outer quotes and undoes one backslash escape at a time. A message
// without a quote at both ends comes back as it is.
QString LogCapture::unquote(const QString &message)
{
    if (message.size() < 2 || !message.startsWith('"') || !message.endsWith('"'))
        return message;
    QString out;
    out.reserve(message.size());
    for (int i = 1; i < message.size() - 1; ++i) {
        const QChar c = message[i];
        // A backslash right before the closing quote has nothing to escape, so it is kept as a
        // plain character.
        if (c != '\\' || i + 1 >= message.size() - 1) {
            out += c;
            continue;
        }
        const QChar n = message[++i];
        switch (n.unicode()) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'u':
            if (i + 4 < message.size()) {
                bool ok = false;
                const ushort code = message.mid(i + 1, 4).toUShort(&ok, 16);
                if (ok) {
                    out += QChar(code);
                    i += 4;
                    break;
                }
            }
            out += n;
            break;
        default: out += n; break; // \" and \\ and anything else
        }
    }
    return out;
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    // A copy of its own, made under the lock: a copy sharing the list would
    // be detached by the first loop over it while a logging thread appends
    // to the list, and QList decides to share or not with no lock.
    QMutexLocker locker(&m_lock);
    return QList<Entry>(m_entries.cbegin(), m_entries.cend());
}

int LogCapture::line_of(const QString &substring) const
{
    // Searches the unquoted text only, while matching() also accepts a hit in the raw form, so
    // contains() can be true where this gives -1.
    const QStringList all = lines();
    for (int i = 0; i < all.size(); ++i)
        if (all.at(i).contains(substring))
            return i;
    return -1;
}

QStringList LogCapture::lines() const
{
    QStringList out;
    for (const Entry &e : entries())
        out << e.text;
    return out;
}

QStringList LogCapture::rawMessages() const
{
    QStringList out;
    for (const Entry &e : entries())
        out << e.raw;
    return out;
}

QStringList LogCapture::matching(const QString &substring) const
{
    QStringList out;
    for (const Entry &e : entries())
        if (e.text.contains(substring) || e.raw.contains(substring))
            out << e.text;
    return out;
}

bool LogCapture::contains(const QString &substring) const
{
    return !matching(substring).isEmpty();
}

int LogCapture::count(const QString &substring) const
{
    return int(matching(substring).size());
}

bool LogCapture::waitFor(const QString &substring, int timeoutMs) const
{
    // Lines collected before the call count as well; to wait for a new one, call clear() first.
    return waitUntil([&] { return contains(substring); }, timeoutMs);
}

// There is one trigger per capture: a second call replaces the first. Lines already collected are
// not looked at.
void LogCapture::onFirst(const QString &substring, std::function<void()> action)
{
    QMutexLocker locker(&m_lock);
    m_trigger = substring;
    m_action = std::move(action);
}

std::function<void()> LogCapture::take_action(const Entry &e)
{
    QMutexLocker locker(&m_lock);
    if (!m_action || !(e.text.contains(m_trigger) || e.raw.contains(m_trigger)))
        return {};
    // Emptying m_action under the lock is what makes it run once: of two threads logging a match
    // together, only one gets it.
    return std::exchange(m_action, {});
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_lock);
    // Only the entries go; an action set by onFirst() stays armed.
    m_entries.clear();
}

} // namespace ostrel::test
