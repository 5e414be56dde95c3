#pragma once

// Shared by the download benchmarks: timing of our side against a command
// line, and a loopback HTTP server that sends one file with sendfile(2) so
// the server is never what is measured.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download_bench {

inline int env_int(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(30 * 60 * 1000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// prepare() runs untimed before each side; prints "BENCH <name> <ours ms>
// <baseline ms> <ratio>" with the medians of OSTREL_BENCH_RUNS runs (default 3).
inline int compare(const char *name, const std::function<bool()> &prepare, const std::function<bool()> &ours,
                   const std::function<bool()> &baseline)
{
    const int runs = env_int("OSTREL_BENCH_RUNS", 3);
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        if (!prepare())
            return std::fprintf(stderr, "%s: preparation failed\n", name), 1;
        t.start();
        if (!ours())
            return std::fprintf(stderr, "%s: our side failed\n", name), 1;
        const double ms_ours = t.nsecsElapsed() / 1e6;
        if (!prepare())
            return std::fprintf(stderr, "%s: preparation failed\n", name), 1;
        t.restart();
        if (!baseline())
            return std::fprintf(stderr, "%s: baseline failed\n", name), 1;
        const double ms_base = t.nsecsElapsed() / 1e6;
        a.push_back(ms_ours);
        b.push_back(ms_base);
        std::fprintf(stderr, "%s: run %d ours %.1f ms baseline %.1f ms\n", name, i + 1, ms_ours, ms_base);
    }
    const double ours_ms = median(a);
    const double base_ms = median(b);
    std::printf("BENCH %s %.1f %.1f %.3f\n", name, ours_ms, base_ms, base_ms > 0 ? ours_ms / base_ms : 0.0);
    return 0;
}

// Serves `path` to every GET on 127.0.0.1, with its length and an extra
// header line, then closes the connection.
class FileServer
{
public:
    FileServer(const QString &path, const QByteArray &extra_header) : m_path(path), m_extra(extra_header)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FileServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[8192];
            QByteArray request;
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, int(n));
            }
            const int file = ::open(m_path.toLocal8Bit().constData(), O_RDONLY);
            struct stat info {};
            ::fstat(file, &info);
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/force-download\r\nContent-Length: "
                + QByteArray::number(qint64(info.st_size)) + "\r\n" + m_extra + "Connection: close\r\n\r\n";
            ::write(client, head.constData(), size_t(head.size()));
            off_t offset = 0;
            while (offset < info.st_size) {
                const ssize_t n = ::sendfile(client, file, &offset, size_t(info.st_size - offset));
                if (n <= 0)
                    break;
            }
            ::close(file);
            ::shutdown(client, SHUT_WR);
            while (::read(client, buffer, sizeof buffer) > 0) {
            }
            ::close(client);
        }
    }

    QString m_path;
    QByteArray m_extra;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace download_bench
