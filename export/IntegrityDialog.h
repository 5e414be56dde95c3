#pragma once

#include <QDialog>
#include <QStringList>
#include <QString>

class IntegrityCheck;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The window that follows one integrity check: the day and folder, a bar
// advancing file by file, one line per step and per failing file, and a
// coloured verdict. Its one button reads "Arrêter" while the check runs
// (then emits user_stopped) and "Fermer" otherwise (then closes and deletes
// the window). It holds no reference to the check.
class IntegrityDialog : public QDialog
{
    Q_OBJECT
public:
    IntegrityDialog(QString folder_text, QString day_text, QWidget *parent);

    // How every owner wires a check to its window: the check's seven
    // signals to the slots of the same meaning, "Arrêter" to its stop.
    void follow(IntegrityCheck *check);

signals:
    void user_stopped();

public slots:
    void is_hash_file_found(bool found);
    void get_file_count(int count);
    void is_file_count_check(bool ok);
    void file_count_differences(const QStringList &differences);
    void start_check();
    void end_check(bool valid);
    void begin_check_file(QString file);
    void end_check_file(QString file, bool ok);
    void handle_close_or_stop();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // No taller than the screen it is on: the messages scroll instead.
    void fit_screen();
    bool is_dark_theme() const;
    void apply_dark_style();
    void apply_light_style();
    void setup_form();
    void add_message(const QString &text, const QString &style);

    QProgressBar *progress_bar = nullptr;
    QPushButton *action_button = nullptr;
    QVBoxLayout *messages_layout = nullptr;
    QLabel *status_label = nullptr;
    QString folder_text;
    QString day_text;
    int total_files = 0;
    QStringList pending_differences; // named under the file count's verdict
    int files_started = 0;
    bool stopped_by_user = false;
};
