#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QJsonObject;
class QTimer;

// What a page sends, said in the log without a page that sends many messages
// a second emptying it: the log is emptied past its size limit, and the
// start-up lines support asks for go first. A message type (for each window
// it names) is logged whole while it comes now and then: a few in a row,
// then about one a second; the others are counted, the count said every ten
// seconds while the flood lasts and once when it ends. Types the bridge does
// not serve count together. Window positions are said by change: a
// window's new place once, and after a flood the place each window came to.
//
// Whatever each flow allows, all the lines of one page share one budget in
// bytes: sixty-four windows flooding at once write no more than one. Each
// page has its own, so a page that floods never silences another page's
// lines. Past the budget, lines are counted, and said by kind once it comes
// back. The first line of a kind and error lines draw on a part kept for
// them, and get through while the others are counted.
class PageMessageLog : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on a steady clock; a test may drive its own.
    using Clock = std::function<qint64()>;
    explicit PageMessageLog(QObject *parent = nullptr, Clock clock = Clock());
    // What was counted and not yet said is said on the way out.
    ~PageMessageLog() override;

    // A page message of this type (`known`: one the bridge serves): logged
    // whole unless its type floods, or, for window positions, it is the one
    // last logged again. False when it was only counted.
    bool message(const QString &type, const QJsonObject &message, bool known);
    // A text message from the page, under the same bounds.
    void text(const QString &text);
    // A line the page asks the log to keep (its log() call), under the
    // same bounds, each kind of line (its first words) on its own.
    void page_log(const QString &text);
    // Page text as a line may hold it: cut past kWholeCharsKept.
    static QString cut(const QString &whole);
    static constexpr int kWholeCharsKept = 8192;
    // The place a position message asks for one window.
    void position(int id, const QString &geometry);
    // A line about a message of this type (empty: one the bridge does not
    // serve), said by its handler or later by the bridge (a window shown
    // where the positions put it), under the same budget.
    void line_of_type(const QString &type, const QString &line);
    // What the half-second timer does: floods gone quiet said, counts
    // said, lines left out by the budget said once it is back.
    void check_floods();

    // The page's budget: about this many bytes a second, as many as
    // kBudgetBurstBytes at once. A minute of flood writes under a megabyte.
    static constexpr qint64 kBudgetBytesPerSecond = 12 * 1024;
    static constexpr qint64 kBudgetBurstBytes = 48 * 1024;
    // What other lines leave of it for the first line of a kind and error
    // lines; those may take the budget below nothing by their own size,
    // paid back before the next.
    static constexpr qint64 kReservedBytes = 8 * 1024;
    // What a line costs beyond its text: its time, its level, its quotes.
    static constexpr qint64 kLineOverheadBytes = 48;
    // Kinds named in the line that says what the budget left out.
    static constexpr int kKindsSaidLeftOut = 8;

    // Whole messages a type may log in a row, then the rate it gets them back.
    static constexpr int kWholeInARow = 5;
    static constexpr int kWholeRefillMs = 1000;
    // A flood ends when its type was not sent for this long.
    static constexpr int kQuietMs = 1000;
    static constexpr int kCountPeriodMs = 10000;

private:
    // Times are now() readings.
    struct Flow
    {
        double tokens = kWholeInARow;
        qint64 refilled = -1;
        qint64 last_seen = -1;
        bool flooding = false;
        qint64 counted = 0; // since the count was last said
        qint64 total = 0;   // in this flood
        qint64 flood_began = 0;
        qint64 count_said = 0;
    };
    struct LeftOut
    {
        qint64 lines = 0;
        qint64 bytes = 0;
    };
    // Ordinary lines leave the part kept; Kept ones may use it, as the
    // first of a kind and errors do; Forced ones (counts) are always
    // written and paid for after.
    enum class Line { Ordinary, Kept, Forced };
    qint64 now() const;
    // Writes the line under the page's budget, or counts it under `kind`.
    bool write(const QString &kind, const QString &line, Line how = Line::Ordinary);
    void refill_budget();
    void say_left_out();
    // True when this message of the type is to be logged whole.
    bool take(const QString &key);
    // The flow a message of this type about this window (-1: none) counts in.
    QString flow_key(const QString &type, int window);
    // The flow a page's log() line counts in: its kind's.
    QString log_flow_key(const QString &text);
    void say_count(const QString &type, Flow &flow, bool ended);
    void say_place(int id, const QString &geometry, Line how = Line::Ordinary);
    bool positions_flooding() const;

    QHash<QString, Flow> flows;
    QString last_positions; // the position message last logged whole
    QHash<int, QString> said_places;
    QHash<int, QString> unsaid_places; // the latest place of each window during a flood
    int places_in_message = 0;         // said for the position message being handled
    QTimer *flood_timer = nullptr;

    Clock clock;
    QElapsedTimer steady;
    double budget = kBudgetBurstBytes; // may go below nothing: a line is never half written
    qint64 budget_refilled = -1;
    // Kinds that had their first line, with when a line of each last came:
    // one quiet for a while makes room, so a page's day of kinds never
    // leaves a new one without its first line.
    QHash<QString, qint64> kinds_written;
    QHash<QString, LeftOut> left_out;
    qint64 left_out_since = 0; // the first line kept out since they were last said
    qint64 left_out_said = 0;
};
