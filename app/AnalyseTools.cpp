/*
 * Keeps a dated log of one analysis, in a file named after the server, and sets off a bandwidth
 * test at a fixed interval. start() has to come first: it sets m_logFilePath, and write_line(),
 * through which the entries pass, drops its text while that path is empty. The timer only calls
 * run_test() on the TestBandwidth object, which gets its server from set_bandwidth_url().
 */
#include "app/AnalyseTools.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/OwnerOnlyFile.h"
#include "app/ProcessUsage.h"
#include "app/TestBandwidth.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

AnalyseTools::AnalyseTools()
    : QObject(nullptr)
    , m_processUsage(new ProcessUsage(this))
    , m_bandwidth(new TestBandwidth(this))
{
}

AnalyseTools::~AnalyseTools()
{
    // Both are children of this object; deleting them here takes them off its child list, so
    // QObject's destructor does not delete them again.
    delete m_processUsage;
    delete m_bandwidth;
    // The timer has no parent, so nothing else would delete it; it is null when no bandwidth timer
    // was started.
    if (m_bandwidthTimer) {
        m_bandwidthTimer->stop();
        m_bandwidthTimer->deleteLater();
    }
    write_line(QStringLiteral("[INFO] Analyse tools :: stop"));
}

QString AnalyseTools::analysis_file_path(const QString &name)
{
    // The name comes from the server's host; without "." and "/" it can
    // only name a file inside the chosen folder.
    QString file = name;
    // A name such as cam1.site gives cam1site.log: the one dot left is that of the suffix added
    // below.
    file.remove(QLatin1Char('.'));
    file.remove(QLatin1Char('/'));
    Http_singleton *hs = Http_singleton::instance();
    if (hs->is_kiosk() && !hs->get_user_path().isNull())
        return hs->get_user_path() + QLatin1Char('/') + file + QStringLiteral(".log");
    return QDir::homePath() + QStringLiteral("/.") + hs->get_data_folder_name() + QLatin1Char('/') + file
        + QStringLiteral(".log");
}

QString AnalyseTools::start(const QString &name)
{
    m_logFilePath = analysis_file_path(name);
    QDir().mkpath(QFileInfo(m_logFilePath).absolutePath());
    write_line(QStringLiteral("[INFO] Analyse tools :: START "));
    write_line(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
    write_line(QStringLiteral("[INFO] Analyse tools :: product        ") + QSysInfo::prettyProductName());
    write_line(QStringLiteral("[INFO] Analyse tools :: arch           ") + QSysInfo::currentCpuArchitecture());
    write_line(QStringLiteral("[INFO] Analyse tools :: kernel         ") + QSysInfo::kernelType());
    write_line(QStringLiteral("[INFO] Analyse tools :: kernel version ") + QSysInfo::kernelVersion());
    write_line(QStringLiteral("[INFO] Analyse tools :: abi            ") + QSysInfo::buildAbi());
    write_line(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
    return m_logFilePath;
}

void AnalyseTools::set_bandwidth_url(const QString &base_url)
{
    write_line(QStringLiteral("[INFO] Analyse tools :: BANDWITH TEST ON URL ") + base_url);
    m_bandwidth->set_url(base_url);
}

void AnalyseTools::start_bandwidth_timer()
{
    // Created and connected once: a second call only restarts the wait, and each timeout still
    // runs a single test.
    if (!m_bandwidthTimer) {
        m_bandwidthTimer = new QTimer;
        connect(m_bandwidthTimer, &QTimer::timeout, this, &AnalyseTools::bandwidth_timer_finished);
    }
    m_bandwidthTimer->start(kBandwidthPeriodMs);
}

void AnalyseTools::bandwidth_timer_finished()
{
    m_bandwidth->run_test();
}

void AnalyseTools::write_line(const QString &text)
{
    if (m_logFilePath.isEmpty())
        return;
    const QString line = QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")))
        + QStringLiteral("{ analyse } %1").arg(text);
    std::fprintf(stderr, "Debug: %s\n", line.toUtf8().constData());

    // A log like the program's: owner-only, never written through a link.
    const int fd = OwnerOnlyFile::open_private(m_logFilePath, O_WRONLY | O_APPEND | O_CREAT);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        // The file object takes over the descriptor only when its open succeeds; otherwise it has
        // to be closed here.
        if (fd >= 0)
            ::close(fd);
        log(QStringLiteral("[WARN] Analyse tools :: failed to create output file :: ") + m_logFilePath);
        return;
    }
    QTextStream stream(&file);
    stream << line << '\n';
    // Pushed out first so that size() counts this line. Past the limit the whole file is emptied,
    // the line just written included.
    stream.flush();
    if (file.size() > kMaxFileBytes)
        file.resize(0);
    file.close();
}
