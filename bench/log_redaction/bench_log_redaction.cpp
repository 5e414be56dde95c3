// The cost of masking inside log(): ordinary lines (no '=', '"' or '@') and
// lines carrying a URL with a key or a JSON reply. The baseline is the same
// message sent to Qt without the masking step, as log() did before; both go
// to a handler that only counts, so the figures are the log path's own.
#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMessageLogger>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<long> s_messages{0};

void counting_handler(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++s_messages;
}

template<typename F>
double best_of(int rounds, F &&work)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()));
    }
    return best;
}

void bench(const char *name, const QStringList &lines, int repeat)
{
    const double ours = best_of(5, [&] {
        for (int i = 0; i < repeat; ++i)
            for (const QString &line : lines)
                log(line);
    });
    const double baseline = best_of(5, [&] {
        for (int i = 0; i < repeat; ++i)
            for (const QString &line : lines)
                QMessageLogger(nullptr, 0, nullptr, "default").debug() << line;
    });
    const double count = double(repeat) * lines.size();
    std::printf("BENCH %s %.0f %.0f %.2f\n", name, ours / count, baseline / count, ours / baseline);
}

} // namespace

int main()
{
    Http_singleton::instance()->set_debug_level(1);
    qInstallMessageHandler(counting_handler);

    bench("log_ordinary_line_ns",
          {QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: 0x0x1920x1080x1"),
           QStringLiteral("[INFO] KWStreamParser :: new frame :: camera 12 :: 48213 bytes"),
           QStringLiteral("[WARN] Display thread :: late frame dropped :: 41 ms")},
          20000);
    bench("log_line_with_url_or_json_ns",
          {QStringLiteral("[INFO] Connection test :: url :: https://127.0.0.5:443/index.php?kwctrl=apicheck&key=0123456789abcdef&page=2"),
           QStringLiteral("[INFO] Connection test :: reply :: {\"ostrel_err\":\"\",\"session_id\":\"s3ss10n\",\"user\":\"op\",\"cams\":[1,2,3]}"),
           QStringLiteral("[INFO] Live :: open rtsp://admin:hunter2@127.0.0.7:554/stream")},
          5000);
    // One long reply logged whole: many pairs, headers and encoded runs on
    // one line must cost in proportion to its length.
    QString long_line = QStringLiteral("[INFO] Store :: reply :: ");
    for (int i = 0; i < 4000; ++i)
        long_line += QStringLiteral("key=k%1 token: t%1 a%3Db \"x=y\" abcdefghijklmnopq ").arg(i);
    bench("log_long_line_200kB_ns", {long_line}, 1);
    return s_messages.load() > 0 ? 0 : 1;
}
