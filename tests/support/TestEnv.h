#pragma once

// Small helpers every test uses: bounded waits and where the build and the
// sources are.
//
//   QVERIFY(ostrel::test::waitUntil([&] { return reply->isFinished(); }, 5000));
//   const QString fixture = ostrel::test::sourcePath("tests/live/data/x.bin");
//   const QString tool = ostrel::test::binaryPath("bin/ostrel-dediza");

#include <QByteArray>
#include <QString>

#include <functional>

namespace ostrel::test {

// Spins the calling thread's event loop until `done` is true or `timeoutMs`
// passed; returns the last value of `done`. Never waits longer than asked.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Spins the event loop for `ms` milliseconds (a bounded pause).
void spin(int ms);

// Spins the event loop until every worker thread the program let go has
// ended, at most `timeoutMs`; whether they all did. For the cleanup() of a
// class whose rows let a driver go with a camera's last stop still to send:
// the test library's logger reads the current row's name unguarded, and a
// line logged by such a thread while the next row starts crashed the run.
bool releasedThreadsEnded(int timeoutMs = 10000);

// How many times slower the code runs in this build: a sanitized build
// checks every access, and a watchdog sized for the plain build fires
// before a healthy transfer's next step there.
// The build sets it for any sanitizer (OSTREL_SANITIZE), whatever the
// compiler says of itself; the compiler's own word is the fallback.
#if defined(OSTREL_TEST_SLOWDOWN)
constexpr int kSlowdown = OSTREL_TEST_SLOWDOWN;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif
// A fixed interval or bound of a test, stretched the same way:
//   up.set_watchdog(ostrel::test::scaled(1000), 2);
constexpr int scaled(int ms) { return ms * kSlowdown; }

// The source tree (OSTREL_SOURCE_DIR, set by ctest; else found from the
// executable's place) and the build tree (OSTREL_BINARY_DIR; else the parent
// of the executable's bin/ folder).
QString sourceDir();
QString binaryDir();
// The cores this process may run on (its affinity: `taskset -c 0,1` gives 2).
int usableCores();
QString sourcePath(const QString &relative);
QString binaryPath(const QString &relative);
// The built program (build/bin/ostrel-dediza).
QString programPath();

// Sets TZ for the life of the object (the C library and Qt both follow it)
// and puts the previous value back: time-zone faults hide under CI's UTC.
//   ostrel::test::ScopedTimeZone paris("Europe/Paris");
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

} // namespace ostrel::test
