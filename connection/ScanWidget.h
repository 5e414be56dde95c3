/*
 * Declares the scan panel, whose widgets are created once in the constructor as its children,
 * while the Scan is replaced at each run.
 */
#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Scan;

// The side panel that scans the chosen interface's network and lists the
// servers found; a double click opens one.
class ScanWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScanWidget(QWidget *parent = nullptr);

    QComboBox *interface_list() const { return interface_combo; }
    QTableWidget *server_table() const { return table; }
    QPushButton *start_button() const { return scan_button; }
    // Null before the first doScan() and after a close; a finished scan stays here until the next
    // run.
    Scan *current_scan() const { return scan; }

signals:
    // Both strings are empty when the panel closes.
    void emit_ip(const QString &address, const QString &port);
    void emit_close();

public slots:
    void doScan();
    void insertRow(const QString &address, const QString &port);
    void openFileOfItem(int row, int column);
    void scanFinished();
    void close_widget();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void fill_interfaces();
    void release_scan();

    QPushButton *scan_button = nullptr;
    QTableWidget *table = nullptr;
    QProgressBar *busy_bar = nullptr;
    QComboBox *interface_combo = nullptr;
    // Turns null by itself if the Scan is destroyed elsewhere.
    QPointer<Scan> scan;
};
