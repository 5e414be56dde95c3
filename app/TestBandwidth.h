#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AnalyseTools;
class QThread;

// The download speed test of an analysis: fetches the server's fixed test
// file and writes one "Bandwidth Usage" entry. The transfer runs on a worker
// thread with connect and total time-outs, one at a time.
class TestBandwidth : public QObject
{
    Q_OBJECT
public:
    explicit TestBandwidth(AnalyseTools *owner);
    ~TestBandwidth() override;

    void set_url(const QString &base_url) { m_url = base_url; }
    // Starts one measurement unless one is running or no URL is set.
    void run_test();
    bool is_busy() const { return m_busy; }

    // The entry text of a finished measurement; non-positive values are
    // left empty.
    static QString usage_entry(qint64 bytes, qint64 total_time_us, qint64 speed_bytes_per_second);

    static constexpr long kConnectTimeoutSeconds = 10;
    static constexpr long kTotalTimeoutSeconds = 60;

signals:
    // After each measurement, successful or not (for callers and tests).
    void test_finished(bool success);

private:
    void finish(bool success, const QString &entry);

    QString m_url;
    bool m_busy = false;
    AnalyseTools *m_owner;
    QPointer<QThread> m_worker;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
