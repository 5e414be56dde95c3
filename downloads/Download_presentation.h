#pragma once

#include <QList>
#include <QWidget>

class DownloadPresentationModel;
class EditTableView;
class Presentation_Interface;
class QLabel;
class QMessageBox;
class QTabWidget;

// The downloads panel of the "TELECHARGEMENTS" tab: the active list (rows
// waiting or running), and the successes and failures in two tabs. At most
// two rows run at a time; an ended row is replaced by a fresh row in the
// successes or the failures, and a failed row offering "Relancer" goes back
// to the active list as a fresh row.
class Download_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit Download_presentation(QWidget *parent = nullptr);
    ~Download_presentation() override;

    void add_item(Presentation_Interface *row);
    // Rows that can still be cancelled (their Stop is enabled).
    int active_download_count() const;
    // Rows started, not finished, not paused.
    int running_count() const;
    // The question whether the running downloads may be cancelled, built
    // over `parent` and not shown: its "Oui" has the YesRole. Shown with
    // open(), so no event loop nests under the slot that asks.
    static QMessageBox *cancel_active_question(QWidget *parent);
    void set_active_list(const QList<Presentation_Interface *> &rows) { m_active = rows; }

    QList<Presentation_Interface *> active_rows() const { return m_active; }
    QList<Presentation_Interface *> successful_rows() const { return m_success; }
    QList<Presentation_Interface *> failed_rows() const { return m_failed; }
    // Every row of the three lists.
    QList<Presentation_Interface *> rows() const { return m_active + m_success + m_failed; }
    // The list of a model kind ("download", "success", "error"); null for others.
    QList<Presentation_Interface *> *list_of(const QString &kind);

    QTabWidget *pages() const { return tabWidget; }
    QLabel *current_label() const { return label_current_download; }
    EditTableView *active_view() const { return downloadsView; }
    EditTableView *success_view() const { return finished_downloadsView; }
    EditTableView *failure_view() const { return failure_downloadsView; }

public slots:
    // Looks again at the row that changed (the sender).
    void update();
    // Queues a fresh row for a failed row whose "Relancer" was pressed.
    void updateFromError(const QString &kind);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void build_form();
    // Appends a row to the successes or the failures.
    void append(QList<Presentation_Interface *> &rows, DownloadPresentationModel *model, EditTableView *view,
                Presentation_Interface *row);
    // Starts the first waiting row; `context` prefixes the log lines.
    void start_next(const QString &context);
    void refresh_counters();

    QList<Presentation_Interface *> m_active;
    QList<Presentation_Interface *> m_success;
    QList<Presentation_Interface *> m_failed;
    DownloadPresentationModel *m_activeModel = nullptr;
    DownloadPresentationModel *m_successModel = nullptr;
    DownloadPresentationModel *m_errorModel = nullptr;
    qint64 m_lastStart = 0;

    QLabel *label_14 = nullptr;
    QLabel *label_current_download = nullptr;
    EditTableView *downloadsView = nullptr;
    QTabWidget *tabWidget = nullptr;
    EditTableView *finished_downloadsView = nullptr;
    EditTableView *failure_downloadsView = nullptr;
};

// Gives the panel that geometry and lets it grow with its host.
void fit_download_panel(QWidget *panel, const QRect &geometry);
