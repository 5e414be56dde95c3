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
    if (whole.size() <= kWholeCharsKept)
        return whole;
    // What masking shortened is kept shorter: the part kept ends
    // kMaskedPastCut characters before the end of what was read, unless
    // that was the whole text.
    const qsizetype read = kWholeCharsKept + kMaskedPastCut;
    const QString masked = LogRedaction::redact_text(whole.left(read));
    const qsizetype room = whole.size() > read ? masked.size() - kMaskedPastCut : masked.size();
    QString kept = masked.left(qMin<qsizetype>(kWholeCharsKept, room));
    // Never half of a character written as two.
    if (!kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    return kept + QStringLiteral("... (cut, %1 characters in all)").arg(whole.size());
}

PageMessageLog::PageMessageLog(QObject *parent)
    : QObject(parent)
    , flood_timer(new QTimer(this))
{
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
    for (auto place = unsaid_places.cbegin(); place != unsaid_places.cend(); ++place)
        say_place(place.key(), place.value());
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
    for (auto it = flows.begin(); it != flows.end();)
        it = !it->flooding && it->last_seen.elapsed() >= kForgetMs ? flows.erase(it) : std::next(it);
    return flows.size() < kFlowsKept ? key : type;
}

bool PageMessageLog::take(const QString &key)
{
    Flow &flow = flows[key];
    if (!flow.refilled.isValid())
        flow.refilled.start();
    flow.last_seen.start();
    flow.tokens = qMin<double>(kWholeInARow, flow.tokens + double(flow.refilled.restart()) / kWholeRefillMs);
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
    flow.flood_clock.start();
    flow.count_said.start();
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
    ::log(kPrefix + "MESG value (jsonobject) " + cut(whole));
    return true;
}

void PageMessageLog::text(const QString &text)
{
    if (take(kText))
        ::log(kPrefix + "MESG value (string) " + cut(LogRedaction::redact_text(text)));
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
        } else if (!it->flooding && it->last_seen.elapsed() >= kForgetMs) {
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
    if (take(log_flow_key(text)))
        ::log(kPrefix + kPageLog + QLatin1Char(' ') + LogRedaction::redact_text(cut(text)));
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
    if (++places_in_message > kPlacesSaidPerMessage) {
        if (places_in_message == kPlacesSaidPerMessage + 1)
            ::log(kPrefix + "MESG value (jsonobject) :: video_plugins_position :: more than "
                  + QString::number(kPlacesSaidPerMessage) + " windows at once, the places of the others not said");
        return;
    }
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
                places_in_message = 0;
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
