#include "bridge/PageMessageLog.h"

#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <iterator>

namespace {

const QString kPrefix = QStringLiteral("[INFO] JSInterface :: ");
const QString kPositions = QStringLiteral("video_plugins_position");
const QString kText = QStringLiteral("MESG value (string)");
// Ids come from the page: the places remembered for them stay bounded.
constexpr int kPlacesKept = 256;
constexpr int kTypesKept = 64;

} // namespace

PageMessageLog::PageMessageLog(QObject *parent)
    : QObject(parent)
    , flood_timer(new QTimer(this))
{
    flood_timer->setInterval(kQuietMs / 2);
    connect(flood_timer, &QTimer::timeout, this, &PageMessageLog::check_floods);
}

PageMessageLog::~PageMessageLog()
{
    for (auto it = flows.begin(); it != flows.end(); ++it)
        if (it->flooding)
            say_count(it.key(), it.value(), true);
}

bool PageMessageLog::take(const QString &type)
{
    // Types come from the page: those not flooding are forgotten past a bound.
    if (flows.size() >= kTypesKept && !flows.contains(type)) {
        for (auto it = flows.begin(); it != flows.end();)
            it = it->flooding ? std::next(it) : flows.erase(it);
    }
    Flow &flow = flows[type];
    if (!flow.refilled.isValid())
        flow.refilled.start();
    flow.last_seen.start();
    if (flow.flooding) {
        ++flow.counted;
        ++flow.total;
        return false;
    }
    flow.tokens = qMin<double>(kWholeInARow, flow.tokens + double(flow.refilled.restart()) / kWholeRefillMs);
    if (flow.tokens >= 1.0) {
        flow.tokens -= 1.0;
        return true;
    }
    // Out of turns: a flood, counted until the type goes quiet.
    flow.flooding = true;
    flow.counted = 1;
    flow.total = 1;
    flow.flood_clock.start();
    flow.count_said.start();
    if (!flood_timer->isActive())
        flood_timer->start();
    return false;
}

void PageMessageLog::message(const QString &type, const QJsonObject &message)
{
    if (!take(type))
        return;
    const QString whole = QString::fromUtf8(
        QJsonDocument(LogRedaction::redact_json(message).toObject()).toJson(QJsonDocument::Compact));
    if (type == kPositions) {
        // Positions are state: the same ones again say nothing new.
        if (whole == last_positions)
            return;
        last_positions = whole;
    }
    ::log(kPrefix + "MESG value (jsonobject) " + whole);
}

void PageMessageLog::text(const QString &text)
{
    if (take(kText))
        ::log(kPrefix + "MESG value (string) " + LogRedaction::redact_text(text));
}

bool PageMessageLog::positions_flooding() const
{
    const auto it = flows.constFind(kPositions);
    return it != flows.constEnd() && it->flooding;
}

void PageMessageLog::position(int id, const QString &geometry)
{
    if (positions_flooding()) {
        if (unsaid_places.size() < kPlacesKept || unsaid_places.contains(id))
            unsaid_places.insert(id, geometry);
        return;
    }
    say_place(id, geometry);
}

void PageMessageLog::say_place(int id, const QString &geometry)
{
    const auto said = said_places.constFind(id);
    if (said != said_places.constEnd() && *said == geometry)
        return;
    if (said_places.size() >= kPlacesKept && said == said_places.constEnd())
        said_places.clear();
    said_places.insert(id, geometry);
    ::log(kPrefix + "MESG value (jsonobject) :: video_plugins_position :: " + QString::number(id) + " : " + geometry);
}

void PageMessageLog::check_floods()
{
    bool any = false;
    for (auto it = flows.begin(); it != flows.end(); ++it) {
        Flow &flow = it.value();
        if (!flow.flooding)
            continue;
        if (flow.last_seen.elapsed() >= kQuietMs) {
            say_count(it.key(), flow, true);
            flow.flooding = false;
            flow.tokens = kWholeInARow;
            flow.refilled.start();
            if (it.key() == kPositions) {
                // Where each window came to rest, once.
                for (auto place = unsaid_places.cbegin(); place != unsaid_places.cend(); ++place)
                    say_place(place.key(), place.value());
                unsaid_places.clear();
                last_positions.clear();
            }
            continue;
        }
        any = true;
        if (flow.count_said.elapsed() >= kCountPeriodMs)
            say_count(it.key(), flow, false);
    }
    if (!any)
        flood_timer->stop();
}

void PageMessageLog::say_count(const QString &type, Flow &flow, bool ended)
{
    const double seconds = flow.flood_clock.elapsed() / 1000.0;
    if (ended)
        ::log(kPrefix + type
              + QStringLiteral(" :: %1 messages in %2 s not logged whole, the flood is over")
                    .arg(flow.total)
                    .arg(seconds, 0, 'f', 1));
    else if (flow.counted > 0)
        ::log(kPrefix + type
              + QStringLiteral(" :: %1 more messages in the last %2 s not logged whole")
                    .arg(flow.counted)
                    .arg(flow.count_said.elapsed() / 1000.0, 0, 'f', 1));
    flow.counted = 0;
    flow.count_said.start();
}
