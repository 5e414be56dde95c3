#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <utility>

// A warning that can come with every picture (a lossy link corrupts many in
// a row) is said once, then counted: one line per period gives how many were
// seen since, so the log keeps the lines around it. The count is also said
// when the burst is over (a clean picture after a quiet time), not only at
// the next burst a period later; a burst after that is said again at once.
class RepeatedWarning
{
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(const QString &line)>;

    RepeatedWarning(QString text, Writer writer, std::chrono::milliseconds period = std::chrono::minutes(1),
                    std::chrono::milliseconds quiet = std::chrono::seconds(2))
        : m_text(std::move(text)), m_writer(std::move(writer)), m_period(period), m_quiet(quiet)
    {
    }
    // What was counted and not yet said is said on the way out.
    ~RepeatedWarning() { flush(); }
    RepeatedWarning(const RepeatedWarning &) = delete;
    RepeatedWarning &operator=(const RepeatedWarning &) = delete;

    void set_period(std::chrono::milliseconds period) { m_period = period; }

    void seen()
    {
        const Clock::time_point now = Clock::now();
        const bool new_burst = m_said && m_pending == 0 && now - m_lastSeen >= m_quiet;
        m_lastSeen = now;
        if (!m_said || new_burst) {
            m_said = true;
            m_lastLine = now;
            m_writer(m_text);
            return;
        }
        ++m_pending;
        if (now - m_lastLine >= m_period)
            flush(now);
    }
    // The thing went right this time (a picture decoded whole): a burst
    // quiet for long enough is over, and its count is said now.
    void passed()
    {
        if (m_pending == 0)
            return;
        const Clock::time_point now = Clock::now();
        if (now - m_lastSeen >= m_quiet)
            flush(now);
    }
    int pending() const { return m_pending; }

private:
    void flush(Clock::time_point now = Clock::now())
    {
        if (m_pending == 0)
            return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastLine).count();
        m_writer(QStringLiteral("%1 :: %2 more in the last %3 s").arg(m_text).arg(m_pending).arg(seconds));
        m_pending = 0;
        m_lastLine = now;
    }

    QString m_text;
    Writer m_writer;
    std::chrono::milliseconds m_period;
    std::chrono::milliseconds m_quiet;
    bool m_said = false;
    int m_pending = 0;
    Clock::time_point m_lastLine;
    Clock::time_point m_lastSeen;
};
