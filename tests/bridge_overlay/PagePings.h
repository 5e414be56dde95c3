#pragma once

#include "support/BridgePage.h"
#include "support/TestEnv.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <algorithm>

class WebView;

// The page pings the client every `every_ms` (a get_browsers_list, answered
// as a PTZ stop or a pause would be) and keeps how long each answer took
// from its sending, on the page's own clock.
namespace PagePings {

inline bool start(WebView *view, int every_ms)
{
    return ostrel::test::pageJs(view, QStringLiteral(R"(
            window.pings = []; window.pingsSent = 0;
            // Once a page: a page pinging again counts each answer once.
            if (!window.pingHeard) {
                window.pingHeard = function (m) {
                    if (m.mesg_type === 'available_browsers' && m.http_uri.indexOf('ping:') === 0)
                        window.pings.push(performance.now() - parseFloat(m.http_uri.substring(5)));
                };
                window.bridge.signalmesg.connect(window.pingHeard);
            }
            window.ping = function () {
                window.pingsSent++;
                send({mesg_type: 'get_browsers_list', http_uri: 'ping:' + performance.now()});
            };
            clearInterval(window.pinger);
            window.pinger = setInterval(window.ping, %1);
            true)").arg(every_ms)).toBool();
}

// Stops the pings and hands over their answer times once the last is
// back: false when one never came back (then `times` holds those that did).
inline bool answered(WebView *view, QList<double> *times, int timeout_ms = 30000)
{
    ostrel::test::pageJs(view, QStringLiteral("clearInterval(window.pinger); true"));
    const bool all = ostrel::test::waitUntil(
        [&] { return ostrel::test::pageJs(view, QStringLiteral("window.pings.length === window.pingsSent")).toBool(); },
        timeout_ms);
    times->clear();
    for (const QVariant &ping : ostrel::test::pageJs(view, QStringLiteral("window.pings")).toList())
        *times << ping.toDouble();
    return all;
}

// The slowest answer and the 95th percentile's.
inline QPair<double, double> slowest_and_p95(QList<double> pings)
{
    std::sort(pings.begin(), pings.end());
    if (pings.isEmpty())
        return {0, 0};
    return {pings.last(), pings.at(qMin<int>(pings.size() - 1, int(pings.size() * 0.95)))};
}

// How soon the page is answered is the plain build's to bound: under a
// sanitizer the sixteen players alone keep the loop busy (160 % of a
// core at rest was seen), and with its full stacks on every allocation
// the page's messages queue for seconds whatever the placements do.
// Bounds hold on one try on two loaded cores: 250 ms for the slowest
// answer, 200 ms for the 95th percentile (under openbox, with 25 ms more
// for each move: 188 and 160 ms seen).
inline bool in_time(const QList<double> &pings)
{
    const auto [slowest, p95] = slowest_and_p95(pings);
    return ostrel::test::kSlowdown != 1 || (slowest < ostrel::test::scaled(250) && p95 < ostrel::test::scaled(200));
}

// "N pings, slowest answered in S ms, 95 % in P ms"
inline QString figures(const QList<double> &pings)
{
    const auto [slowest, p95] = slowest_and_p95(pings);
    return QStringLiteral("%1 pings, slowest answered in %2 ms, 95 % in %3 ms")
        .arg(pings.size())
        .arg(slowest, 0, 'f', 0)
        .arg(p95, 0, 'f', 0);
}

} // namespace PagePings
