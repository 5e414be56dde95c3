#pragma once

#include "downloads/Ui_Raw_download_presentation.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class Raw_download;
class Raw_download_files;

// The window through which the user downloads the raw recordings of one
// recording system, day by day: the server, the system identifier and its
// state, the recorded days with their sizes to tick, the folder that receives
// them and one progress row per queued day. At most two days download at a
// time; the others wait in selection order.
class Raw_download_presentation : public QWidget, public Ui::Raw_download_presentation
{
    Q_OBJECT
public:
    // The form alone, with no requester.
    Raw_download_presentation();
    // A top-level window over the requester's day list; the requester is not
    // owned (open() makes the window its owner).
    explicit Raw_download_presentation(Raw_download *requester);
    ~Raw_download_presentation() override;

    // Asks `server` for its day list with the session `key` and shows the
    // window; it deletes itself, its requester and its manager when closed.
    static Raw_download_presentation *open(const QString &server, const QString &key);

    void set_requester(Raw_download *requester);
    void set_expanding_geometry(QWidget *widget, const QRect &rect);

    QStringList get_queued_days() const { return queued_days; }
    QStringList get_running_days() const { return running_days; }
    Raw_download_files *worker_of(const QString &day) const { return workers.value(day); }

    // The size column: the day's size counts kilobytes.
    static QString size_column_text(const QString &size);
    // Home + "/Downloads/", else home + "/Téléchargements/", else home + "/".
    static QString default_export_directory();

public slots:
    void update_frame();
    void set_export_directory();
    void do_export();
    void register_selected_days();
    void set_export(const QStringList &days, const QStringList &sizes);
    void has_stopped(const QString &day, QWidget *row);

private:
    QString safe_system_id() const;

    QPointer<Raw_download> requester;
    QStringList queued_days;
    QStringList queued_sizes;
    QStringList running_days;
    QHash<QString, Raw_download_files *> workers;
    bool buttons_connected = false;
};
