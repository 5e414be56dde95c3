#include "bridge/PageMessageLog.h"

#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

const QString kPrefix = QStringLiteral("[INFO] JSInterface :: ");
const QString kPositions = QStringLiteral("video_plugins_position");
const QString kText = QStringLiteral("MESG value (string)");
const QString kPageLog = QStringLiteral("LOG value (string)");
const QString kUnknown = QStringLiteral("unknown mesg_type");
// Ids come from the page: the places remembered for them stay bounded.
constexpr int kPlacesKept = 256;
// A wall has a few dozen windows at most: one message naming more (a page
// that lays out thousands of tiles, or a hostile one) says the places of
// these many only.
constexpr int kPlacesSaidPerMessage = 64;
// Flows are kept per window as well: a page that loads or shows sixteen
// cameras at once has each one said. Past this many, a message shares the
// flow of its type; a flow quiet for kForgetMs makes room for another.
constexpr int kFlowsKept = 64;
constexpr int kForgetMs = 60000;

// Kinds of the page's log() lines, each rationed on its own: a page that
// logs each step of an animation still has the one line saying something
// else logged at once. Past this many, lines share one flow.
constexpr int kLogKindsKept = 16;
constexpr int kLogKindChars = 24;
const QString kLogKindPrefix = kPageLog + QStringLiteral(" :: ");

// Kinds counted apart while the budget is spent, and told apart for their
// first line; kinds are few (the bridge's types, a page's sixteen log
// kinds), this only bounds what a fault could add.
constexpr int kKindsCounted = 64;
const QString kOtherKinds = QStringLiteral("other kinds");

// What the text takes in the file: it is written as UTF-8.
qint64 utf8_size(const QString &text)
{
    qint64 bytes = text.size();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            bytes += u >= 0x800 && !c.isSurrogate() ? 2 : 1;
    }
    return bytes;
}

// The kind of a page's log() line: its first words, up to a number, a value
// or an address ("[INFO] step 12" and "[INFO] step 13" are one kind,
// "[ERROR] caméra injoignable" another). What follows a name's '=' or ':'
// is never part of it.
QString log_kind(const QString &text)
{
    static const QString stops = QStringLiteral("=:@/\\\"'{%&?#");
    qsizetype n = 0;
    for (; n < text.size() && n < kLogKindChars; ++n) {
        const QChar c = text.at(n);
        if (c.isDigit() || c.isSurrogate() || stops.contains(c))
            break;
    }
    return text.left(n).trimmed();
}

// The window a message is about, when it names one.
int window_of(const QJsonObject &message)
{
    for (const char *key : {"video_id", "plugin_id"}) {
        const QJsonValue value = message.value(QLatin1String(key));
        if (value.isDouble())
            return value.toInt(-1);
        if (value.isString()) {
            bool ok = false;
            const int id = value.toString().toInt(&ok);
            if (ok)
                return id;
        }
    }
    return -1;
}

} // namespace

// A message logged whole is cut past kWholeCharsKept: a page may send megabytes.
// A secret may run across the cut ("https://user:pass" kept, its "@" cut
// off, is no address to mask any more): the part kept is masked as it
// stands in the text that goes on past it.
QString PageMessageLog::cut(const QString &whole)
{
    return log_bounded(whole, kWholeCharsKept);
}

PageMessageLog::PageMessageLog(QObject *parent, Clock clock)
    : QObject(parent)
    , flood_timer(new QTimer(this))
    , clock(std::move(clock))
{
    steady.start();
    flood_timer->setInterval(kQuietMs / 2);
    connect(flood_timer, &QTimer::timeout, this, &PageMessageLog::check_floods);
}

PageMessageLog::~PageMessageLog()
{
    // A quit or a page closed during a flood: its count, and where each
    // window came to, are said all the same.
    for (auto it = flows.begin(); it != flows.end(); ++it)
        if (it->flooding)
            say_count(it.key(), it.value(), true);
    places_in_message = 0;
    const QHash<int, QString> places = std::exchange(unsaid_places, {});
    for (auto place = places.cbegin(); place != places.cend(); ++place)
        say_place(place.key(), place.value(), Line::Forced);
    if (!left_out.isEmpty())
        say_left_out();
}

qint64 PageMessageLog::now() const
{
    return clock ? clock() : steady.elapsed();
}

void PageMessageLog::refill_budget()
{
    const qint64 t = now();
    if (budget_refilled >= 0)
        budget = qMin<double>(kBudgetBurstBytes, budget + double(t - budget_refilled) * kBudgetBytesPerSecond / 1000.0);
    budget_refilled = t;
}

bool PageMessageLog::write(const QString &kind, const QString &line, Line how)
{
    refill_budget();
    const qint64 bytes = utf8_size(line);
    const qint64 cost = bytes + kLineOverheadBytes;
    if (how != Line::Forced) {
        const qint64 t = now();
        const auto seen = kinds_written.find(kind);
        const bool known_kind = seen != kinds_written.end();
        if (known_kind)
            *seen = t;
        else if (kinds_written.size() >= kKindsCounted)
            for (auto it = kinds_written.begin(); it != kinds_written.end();)
                it = t - *it >= kForgetMs ? kinds_written.erase(it) : std::next(it);
        const bool first = !known_kind && kinds_written.size() < kKindsCounted;
        // What says something new, or that something failed, may use the
        // part kept for it; a line is never written half, so it may take
        // the budget below nothing once.
        const bool kept_for = how == Line::Kept || first || line.startsWith(QLatin1String("[ERROR]"));
        if (kept_for ? budget <= 0 : budget - cost < kReservedBytes) {
            if (left_out.isEmpty())
                left_out_since = now();
            LeftOut &left = left_out[left_out.contains(kind) || left_out.size() < kKindsCounted ? kind : kOtherKinds];
            ++left.lines;
            left.bytes += bytes + 1;
            if (!flood_timer->isActive())
                flood_timer->start();
            return false;
        }
        if (first)
            kinds_written.insert(kind, t);
    }
    budget -= cost;
    ::log(line);
    return true;
}

// One line for all the kinds, the largest first: what the budget kept out
// since it was last said.
void PageMessageLog::say_left_out()
{
    QList<std::pair<QString, LeftOut>> kinds;
    LeftOut all;
    for (auto it = left_out.cbegin(); it != left_out.cend(); ++it) {
        kinds.append({it.key(), it.value()});
        all.lines += it->lines;
        all.bytes += it->bytes;
    }
    std::sort(kinds.begin(), kinds.end(),
              [](const auto &a, const auto &b) { return a.second.bytes > b.second.bytes; });
    QStringList said;
    for (qsizetype i = 0; i < kinds.size() && i < kKindsSaidLeftOut; ++i)
        said << QStringLiteral("%1 : %2 lines, %3 bytes").arg(kinds.at(i).first).arg(kinds.at(i).second.lines).arg(kinds.at(i).second.bytes);
    if (kinds.size() > kKindsSaidLeftOut)
        said << QStringLiteral("%1 other kinds").arg(kinds.size() - kKindsSaidLeftOut);
    left_out.clear();
    left_out_said = now();
    write(QString(), kPrefix
              + QStringLiteral("page log budget :: %1 lines, %2 bytes not written in %3 s :: ")
                    .arg(all.lines)
                    .arg(all.bytes)
                    .arg(double(left_out_said - left_out_since) / 1000.0, 0, 'f', 1)
              + said.join(QStringLiteral(" // ")),
          Line::Forced);
}

void PageMessageLog::line_of_type(const QString &type, const QString &line)
{
    write(type.isEmpty() ? kUnknown : type, cut(line));
}

QString PageMessageLog::flow_key(const QString &type, int window)
{
    if (window < 0)
        return type;
    const QString key = type + QStringLiteral(" :: window ") + QString::number(window);
    if (flows.contains(key) || flows.size() < kFlowsKept)
        return key;
    // Room is made only from flows long quiet: a page that invents ids as
    // fast as it likes cannot make its messages logged whole again.
    const qint64 t = now();
    for (auto it = flows.begin(); it != flows.end();)
        it = !it->flooding && t - it->last_seen >= kForgetMs ? flows.erase(it) : std::next(it);
    return flows.size() < kFlowsKept ? key : type;
}

bool PageMessageLog::take(const QString &key)
{
    Flow &flow = flows[key];
    const qint64 t = now();
    if (flow.refilled < 0)
        flow.refilled = t;
    flow.last_seen = t;
    flow.tokens = qMin<double>(kWholeInARow, flow.tokens + double(t - flow.refilled) / kWholeRefillMs);
    flow.refilled = t;
    if (flow.flooding) {
        // About one a second is still logged whole: the log shows what the
        // flood was made of, the count says how many there were.
        if (flow.tokens >= 1.0) {
            flow.tokens -= 1.0;
            return true;
        }
        ++flow.counted;
        ++flow.total;
        return false;
    }
    if (flow.tokens >= 1.0) {
        flow.tokens -= 1.0;
        return true;
    }
    // Out of turns: a flood, counted until the type goes quiet.
    flow.flooding = true;
    flow.counted = 1;
    flow.total = 1;
    flow.flood_began = t;
    flow.count_said = t;
    if (!flood_timer->isActive())
        flood_timer->start();
    return false;
}

bool PageMessageLog::message(const QString &type, const QJsonObject &message, bool known)
{
    // Types the bridge does not serve share one flow: a page that invents
    // a new type for each message is counted like any other flood.
    if (known && type == kPositions)
        places_in_message = 0;
    const QString key = !known ? kUnknown : type == kPositions ? type : flow_key(type, window_of(message));
    if (!take(key))
        return false;
    const QString whole = LogRedaction::redact_json_text(message);
    if (known && type == kPositions) {
        // Positions are state: the same ones again say nothing new.
        if (whole == last_positions)
            return true;
        last_positions = whole;
    }
    // Taken, even if the budget keeps its line out: its handler's error
    // lines still have their part of it.
    write(known ? type : kUnknown, kPrefix + "MESG value (jsonobject) " + cut(whole));
    return true;
}

void PageMessageLog::text(const QString &text)
{
    if (take(kText))
        write(kText, kPrefix + "MESG value (string) " + cut(LogRedaction::redact_text(text)));
}

QString PageMessageLog::log_flow_key(const QString &text)
{
    const QString kind = log_kind(text);
    if (kind.isEmpty())
        return kPageLog;
    const QString key = kLogKindPrefix + kind;
    if (flows.contains(key))
        return key;
    // Room is made only from kinds long quiet, as for windows.
    int kinds = 0;
    for (auto it = flows.begin(); it != flows.end();) {
        if (!it.key().startsWith(kLogKindPrefix)) {
            ++it;
        } else if (!it->flooding && now() - it->last_seen >= kForgetMs) {
            it = flows.erase(it);
        } else {
            ++kinds;
            ++it;
        }
    }
    return kinds < kLogKindsKept ? key : kPageLog;
}

void PageMessageLog::page_log(const QString &text)
{
    // Cut before it is masked: a megabyte from the page is not scanned whole.
    const QString key = log_flow_key(text);
    if (take(key))
        write(key, kPrefix + kPageLog + QLatin1Char(' ') + LogRedaction::redact_text(cut(text)));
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

void PageMessageLog::say_place(int id, const QString &geometry, Line how)
{
    const auto said = said_places.constFind(id);
    if (said != said_places.constEnd() && *said == geometry) {
        unsaid_places.remove(id); // back where it was said: a place kept out before is no longer its own
        return;
    }
    if (++places_in_message > kPlacesSaidPerMessage) {
        if (places_in_message == kPlacesSaidPerMessage + 1)
            write(kPositions, kPrefix + "MESG value (jsonobject) :: video_plugins_position :: more than "
                  + QString::number(kPlacesSaidPerMessage) + " windows at once, the places of the others not said", how);
        return;
    }
    if (said_places.size() >= kPlacesKept && said == said_places.constEnd())
        said_places.clear();
    if (write(kPositions, kPrefix + "MESG value (jsonobject) :: video_plugins_position :: " + QString::number(id) + " : " + geometry, how)) {
        said_places.insert(id, geometry);
        unsaid_places.remove(id);
    } else if (unsaid_places.size() < kPlacesKept || unsaid_places.contains(id)) {
        // Kept out by the budget: a place is state, the window may stay
        // there all day; it is said once the budget lets it.
        unsaid_places.insert(id, geometry);
    }
}

void PageMessageLog::check_floods()
{
    bool any = false;
    const qint64 t = now();
    for (auto it = flows.begin(); it != flows.end(); ++it) {
        Flow &flow = it.value();
        if (!flow.flooding)
            continue;
        if (t - flow.last_seen >= kQuietMs) {
            say_count(it.key(), flow, true);
            flow.flooding = false;
            flow.tokens = kWholeInARow;
            flow.refilled = t;
            if (it.key() == kPositions) {
                // Where each window came to rest, once: a wall's worth of
                // short lines, in the part kept.
                places_in_message = 0;
                const QHash<int, QString> places = std::exchange(unsaid_places, {});
                for (auto place = places.cbegin(); place != places.cend(); ++place)
                    say_place(place.key(), place.value(), Line::Kept);
                last_positions.clear();
            }
            continue;
        }
        any = true;
        if (t - flow.count_said >= kCountPeriodMs)
            say_count(it.key(), flow, false);
    }
    // Places the budget kept out (the positions not flooding, or the budget
    // spent when they ended) are said as soon as it lets them: tried once
    // the part kept can hold a wall's worth, not counted again every tick.
    refill_budget();
    if (!unsaid_places.isEmpty() && !positions_flooding() && budget >= kReservedBytes) {
        places_in_message = 0;
        const QHash<int, QString> places = std::exchange(unsaid_places, {});
        for (auto place = places.cbegin(); place != places.cend(); ++place)
            say_place(place.key(), place.value(), Line::Kept);
    }
    any = any || !unsaid_places.isEmpty();
    // What the budget kept out is said once it is whole again (the page's
    // lines are back within it), or every count period while it is not:
    // flows that all get their turn in the same second leave it spent in
    // bursts, a line each time would say little.
    if (!left_out.isEmpty()) {
        refill_budget();
        if (budget >= kBudgetBurstBytes || t - left_out_since >= kCountPeriodMs)
            say_left_out();
        any = any || !left_out.isEmpty();
    }
    if (!any)
        flood_timer->stop();
}

void PageMessageLog::say_count(const QString &type, Flow &flow, bool ended)
{
    // Always written, charged to the budget: flows are few, and a count
    // is what a flood leaves in the log.
    const qint64 t = now();
    if (ended)
        write(type, kPrefix + type
              + QStringLiteral(" :: %1 messages in %2 s not logged whole, the flood is over")
                    .arg(flow.total)
                    .arg(double(t - flow.flood_began) / 1000.0, 0, 'f', 1), Line::Forced);
    else if (flow.counted > 0)
        write(type, kPrefix + type
              + QStringLiteral(" :: %1 more messages in the last %2 s not logged whole")
                    .arg(flow.counted)
                    .arg(double(t - flow.count_said) / 1000.0, 0, 'f', 1), Line::Forced);
    flow.counted = 0;
    flow.count_said = t;
}
