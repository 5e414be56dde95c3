#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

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
class PageMessageLog : public QObject
{
    Q_OBJECT
public:
    explicit PageMessageLog(QObject *parent = nullptr);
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
    // How far past the cut the text is read for secrets that run across it.
    static constexpr int kMaskedPastCut = 2048;
    // The place a position message asks for one window.
    void position(int id, const QString &geometry);

    // Whole messages a type may log in a row, then the rate it gets them back.
    static constexpr int kWholeInARow = 5;
    static constexpr int kWholeRefillMs = 1000;
    // A flood ends when its type was not sent for this long.
    static constexpr int kQuietMs = 1000;
    static constexpr int kCountPeriodMs = 10000;

private:
    struct Flow
    {
        double tokens = kWholeInARow;
        QElapsedTimer refilled;
        QElapsedTimer last_seen;
        bool flooding = false;
        qint64 counted = 0; // since the count was last said
        qint64 total = 0;   // in this flood
        QElapsedTimer flood_clock;
        QElapsedTimer count_said;
    };
    // True when this message of the type is to be logged whole.
    bool take(const QString &key);
    // The flow a message of this type about this window (-1: none) counts in.
    QString flow_key(const QString &type, int window);
    // The flow a page's log() line counts in: its kind's.
    QString log_flow_key(const QString &text);
    void check_floods();
    void say_count(const QString &type, Flow &flow, bool ended);
    void say_place(int id, const QString &geometry);
    bool positions_flooding() const;

    QHash<QString, Flow> flows;
    QString last_positions; // the position message last logged whole
    QHash<int, QString> said_places;
    QHash<int, QString> unsaid_places; // the latest place of each window during a flood
    int places_in_message = 0;         // said for the position message being handled
    QTimer *flood_timer = nullptr;
};
