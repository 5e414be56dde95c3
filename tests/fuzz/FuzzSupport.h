#pragma once

// What the fuzz harnesses share: the program's log switched on (its lines go
// through the redaction of outside text) but kept off the terminal, an
// application object when a reader needs one, and inputs written to files
// for the readers that open files.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
//   {
//       const fuzz::Input in = fuzz::input(data, size, 3); // first byte: one of 3 kinds
//       if (in.empty)
//           return 0;
//       const QString file = fuzz::write_file(QStringLiteral("name"), in.content);
//       ...
//   }

#include "app/DiskWriter.h"
#include "app/Http_singleton.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void quiet_handler(QtMsgType, const QMessageLogContext &, const QString &) {}

// Once per process: the log on (level 1, as the program runs) but silent,
// and a GUI application object on the offscreen platform.
inline void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Http_singleton::instance()->set_debug_level(1);
    qInstallMessageHandler(quiet_handler);
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A scratch folder of this process, emptied of what the last input left.
inline QString scratch()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/ostrel-fuzz-") + QString::number(QCoreApplication::applicationPid());
    return path;
}

// The input of a harness whose first byte says what the rest is: that kind
// (below `kinds`) and the rest, read with the scratch folder emptied of what
// the last input left. `empty` for an input without even the first byte.
struct Input
{
    bool empty = true;
    int kind = 0;
    QByteArray content;
};

inline Input input(const uint8_t *data, size_t size, int kinds)
{
    start();
    QDir(scratch()).removeRecursively();
    if (size == 0)
        return {};
    return {false, int(data[0] % kinds), bytes(data + 1, size - 1)};
}

// A broken rule of the reader: said on the terminal, then a crash that
// libFuzzer keeps with its input.
[[noreturn]] inline void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

inline QString write_file(const QString &name, const QByteArray &content)
{
    QDir().mkpath(scratch());
    const QString path = scratch() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(content);
    return path;
}

} // namespace fuzz

#include <QNetworkReply>
#include <QUrl>

namespace fuzz {

// A finished network reply whose body is the input: what a reader's
// finished() slot gets from the server, without a socket.
class BufferReply : public QNetworkReply
{
public:
    BufferReply(const QUrl &url, const QByteArray &body, NetworkError error = NoError)
        : m_body(body)
    {
        setUrl(url);
        setOperation(QNetworkAccessManager::PostOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, error == NoError ? 200 : 500);
        if (error != NoError)
            setError(error, QStringLiteral("fuzz"));
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return m_body.size() - m_at + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, m_body.size() - m_at);
        if (n <= 0)
            return m_at >= m_body.size() ? -1 : 0;
        memcpy(out, m_body.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_at = 0;
};

// Runs what the reader left for later (deleteLater, queued calls), and
// waits for what it handed the disk's writers (the settings store, a
// journal): libFuzzer ends the process after any input without a quit, and
// a store write still running then went on under the libraries' static
// destruction (a crash in QSettings, pinned on no input).
inline void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!DiskWriter::wait_all_idle(QDeadlineTimer(10000)))
        fail("settle", QStringLiteral("a disk writer still writing after 10 s"));
}

} // namespace fuzz
