/*
 * Provides a small HTTP server that runs on its own thread and handles one connection at a time,
 * plus the timing helpers under this namespace. The constructor binds, reads back its port and
 * only then starts the thread, so the path, header and port are settled before the thread or a
 * caller uses them. The stop flag is the one member written while the thread runs. Callers must
 * check the port before building a URL, because zero means that nothing is listening.
 */
#pragma once

// Shared by the download benchmarks: a loopback HTTP server that sends one
// file with sendfile(2), so the server is never what is measured; timing as
// the export benchmarks do it.

#include "bench/export_engines/ExportBench.h"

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

// Timing and command lines as the export benchmarks do them.
using export_bench::compare;
using export_bench::env_int;

// Passes no error buffer, so what the program writes to its standard error is dropped and only
// success or failure comes back.
inline bool run(const QString &program, const QStringList &args)
{
    return export_bench::run(program, args);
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
        // Zero initialisation leaves the port at 0, which asks the kernel for a free one;
        // getsockname below finds out which it chose.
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
        // The flag is set first, then the shutdown wakes a blocked accept, which fails and ends
        // the loop. The join has to come before the members that the thread reads are destroyed.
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
            // Reads up to the blank line that ends the request header. The request is not parsed,
            // so method and path make no difference to the answer.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, int(n));
            }
            const int file = ::open(m_path.toLocal8Bit().constData(), O_RDONLY);
            struct stat info {};
            ::fstat(file, &info);
            // The extra header is inserted as it is, so it must be empty or made of complete lines
            // that each end in CRLF; otherwise it would run into the Connection line.
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/force-download\r\nContent-Length: "
                + QByteArray::number(qint64(info.st_size)) + "\r\n" + m_extra + "Connection: close\r\n\r\n";
            ::write(client, head.constData(), size_t(head.size()));
            off_t offset = 0;
            // One sendfile call may send less than asked; it advances offset by what it sent, so
            // the next turn continues from there.
            while (offset < info.st_size) {
                const ssize_t n = ::sendfile(client, file, &offset, size_t(info.st_size - offset));
                if (n <= 0)
                    break;
            }
            ::close(file);
            ::shutdown(client, SHUT_WR);
            // Waits until the client closes its side, as closing a socket with unread input can
            // reset the connection and lose data still on its way.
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
