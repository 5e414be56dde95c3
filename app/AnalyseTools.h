#pragma once

#include <QObject>
#include <QString>

class ProcessUsage;
class QTimer;
class TestBandwidth;

// One analysis of a browser tab: system information at the start and a
// download speed measurement of the tab's server every 30 seconds, written
// to an analysis file of its own. Owned by the tab's web view, which starts
// it and deletes it when the user stops the analysis.
class AnalyseTools : public QObject
{
    Q_OBJECT
public:
    AnalyseTools();
    ~AnalyseTools() override;

    // Chooses the analysis file from the server name, writes the start
    // entries and returns the file path.
    QString start(const QString &name);
    QString get_log_file_path() const { return m_logFilePath; }
    void set_bandwidth_url(const QString &base_url);
    void start_bandwidth_timer();
    void start_process_timer() {}
    void write_line(const QString &text);

    TestBandwidth *bandwidth_test() const { return m_bandwidth; }

    static QString analysis_file_path(const QString &name);
    static constexpr int kBandwidthPeriodMs = 30000;
    static constexpr qint64 kMaxFileBytes = 15000000;

public slots:
    void process_timer_finished() {}
    void bandwidth_timer_finished();

private:
    ProcessUsage *m_processUsage;
    TestBandwidth *m_bandwidth;
    QTimer *m_bandwidthTimer = nullptr;
    QString m_logFilePath;
};
