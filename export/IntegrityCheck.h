#pragma once

#include <QFileInfo>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Verifies that a day folder of downloaded recordings still holds exactly
// the files its enciphered "hash.json" lists, each with its SHA-256 digest.
// Signals, always in this order: hash_file_found, file_count, start_check,
// file_count_check, then a begin_check_file / end_check_file pair per file
// examined (the check stops at the first failing file), then end_check once.
// Files are looked for only inside the day folder.
class IntegrityCheck : public QThread
{
    Q_OBJECT
public:
    explicit IntegrityCheck(QString folder);

    // Recordings of a folder and its visible subfolders, journal and index
    // files left out.
    static int count_files(const QString &folder);
    static constexpr int kMaxDifferencesNamed = 20;
    static QList<QFileInfo> list_files(const QString &folder);

    // How an owner lets a check go without ever waiting for it: deleted now
    // when its thread is not running, else asked to stop and deleted by its
    // own end (it uses nothing but itself meanwhile).
    static void release(IntegrityCheck *check);

signals:
    void hash_file_found(bool found);
    void file_count(int count);
    void file_count_check(bool ok);
    // Before file_count_check(false) when the files differ from those
    // recorded: each one added, missing or recorded twice, by its path
    // inside the day folder (at most kMaxDifferencesNamed, then how many
    // more the log names).
    void file_count_differences(QStringList differences);
    void start_check();
    void end_check(bool valid);
    void begin_check_file(QString file);
    void end_check_file(QString file, bool ok);

public slots:
    void user_stop();

protected:
    void run() override;

private:
    QJsonArray get_json_array(const QString &hash_path) const;
    // Whether the journal records every recording on disk once and nothing
    // else; what differs is logged.
    bool same_files(const QJsonArray &entries, const QList<QFileInfo> &files, const QString &canonical_folder,
                    QStringList *differences) const;
    // The file an entry names, as found on disk inside the day folder (its
    // canonical path), else the path it gives.
    QString recorded_path(const QJsonObject &entry, const QString &canonical_folder) const;
    void check_integrity();
    // The entry's file when it exists inside the day folder, else empty.
    QString locate(const QString &absolute_path, const QString &relative_path, const QString &name,
                   const QString &canonical_folder) const;
    // Inside the day folder, as the run resolved it (`canonical_folder`).
    bool inside_folder(const QString &path, const QString &canonical_folder) const;

    bool valid = true;
    QString folder;
    std::atomic<bool> stop_requested{false};
};
