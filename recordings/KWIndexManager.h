#pragma once

#include "recordings/KWDirectorySnapshot.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// The lock of a day folder's camera list ("index.kwnfo"): whoever reads,
// rebuilds or writes it holds this, from any thread, for as long as the
// object lives. A folder's entry goes once nobody holds or waits for it,
// so the registry never grows past the days in use.
class KWDayLock
{
public:
    explicit KWDayLock(const QString &day_folder);
    ~KWDayLock();
    KWDayLock(const KWDayLock &) = delete;
    KWDayLock &operator=(const KWDayLock &) = delete;

    // Day folders with a holder or a waiter now.
    static int folders_in_use();

private:
    QString key;
    QMutex *mutex = nullptr;
};

// Indexes one day folder of a recording tree ("kwvideoindex.json" under the
// tree's ".kwindex" folder, plus the day's camera list "index.kwnfo") and
// reads those indexes back. It keeps no state: readers make one per call,
// the index controller makes one per day and moves it to a worker thread.
class KWIndexManager : public QObject
{
    Q_OBJECT
public:
    KWIndexManager() = default;

    // Why a day's rebuild failed: callers act on this, never on the text
    // the user is shown.
    enum class Failure {
        NotRecordingFolder, // not inside a recording tree
        Missing,            // the folder is not there
        NoRecordings,       // nothing recorded in it
        NotSaved,           // built, but its index could not be written
    };
    Q_ENUM(Failure)

    // Day index file
    static bool get_root_and_date_from_path(const QFileInfo &entry, QString &root, QString &day);
    static QString get_kwvideo_indexfile_path(const QFileInfo &entry);
    // False when the index could not be saved: it is then kept in memory
    // (see unsaved_values) so that the day can still be listed.
    bool create_kwindexfile(const QString &day_path, const QFileInfoList &videos, const QFileInfoList &alarms,
                            const QFileInfoList &tags, const QFileInfoList &audios, const QFileInfoList &previews);
    bool writeDayIndexJson(const QFileInfo &day, const QByteArray &document, QString *written_path = nullptr);
    QString get_kwvideo_indexfile_lastmodified_hash(const QFileInfo &day);
    void get_value_from_indexfile(const QString &day_path, QFileInfoList *videos, QFileInfoList *alarms,
                                  QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews);
    // The day's lists from its index when the digest the index stores is
    // `digest`: one read and one parse for both. The stored digest (empty
    // when there is none) in *stored either way; false, the lists left
    // alone, when it is not `digest`. `listed`: the folders the digest's
    // walk has just read, not read again to find their links.
    bool get_values_if_current(const QString &day_path, const QString &digest, QString *stored, QFileInfoList *videos,
                               QFileInfoList *alarms, QFileInfoList *tags, QFileInfoList *audios,
                               QFileInfoList *previews, const KWDirectorySnapshot::FolderLinks *listed = nullptr);
    QFileInfoList get_available_dates_from_index(const QFileInfo &day);

    // A day whose index was built but could not be saved (a folder the user
    // cannot write: a read-only share, a DVD) keeps it in memory for the
    // session. True when that day has one: its lists are added, and *current
    // tells whether it was built from the folder as it is now (`digest`).
    // A day whose index could not even be kept (too large, or let go for
    // newer ones) is read from its folder as it stands: current then.
    bool unsaved_values(const QString &day_path, const QString &digest, bool *current, QFileInfoList *videos,
                        QFileInfoList *alarms, QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews,
                        const KWDirectorySnapshot::FolderLinks *listed = nullptr);
    // What the user is told of such a day.
    static QString unsaved_index_text(const QString &day_path);
    // Bytes the unsaved indexes hold now, and at most.
    static qint64 unsaved_bytes();
    static constexpr qint64 unsaved_budget = 64 * 1024 * 1024;
    // Another bound for those (tests).
    static void set_unsaved_budget(qint64 bytes);

    // Day folder scan
    void parse_informations_with_multiple_directory(const QString &day_path, QFileInfoList *videos,
                                                    QFileInfoList *alarms, QFileInfoList *tags,
                                                    QFileInfoList *audios, QFileInfoList *previews,
                                                    QFileInfoList *infos);
    QFileInfoList kwnfo_with_multiple_directory(const QString &path);
    QString snapshot(const QString &path);

    // Camera list
    void regenerate_kwnfo_index_with_filelist(const QString &day_path, const QFileInfoList &infos);
    void regenerate_kwnfo_index_for_directory(const QString &path);

    // True when path, cleaned, is root or lies below it.
    static bool lies_under(const QString &path, const QString &root);

    // Set from any thread, it ends a background generation between
    // cameras, writing nothing more: the day stays stale and is rebuilt
    // the next time it is opened.
    void set_stop_flag(std::shared_ptr<const std::atomic<bool>> stop) { m_stop = std::move(stop); }
    bool stopped() const { return m_stop && m_stop->load(); }

signals:
    void success();
    void finished();
    void errorOccurred(QString message);
    // The same failure with its day folder (as given) and its kind.
    void failed(QString day, KWIndexManager::Failure why, QString message);

public slots:
    void background_generation(QString root_directory);

private:
    void take_values(const QString &day_path, QJsonObject index, QFileInfoList *videos, QFileInfoList *alarms,
                     QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews,
                     const KWDirectorySnapshot::FolderLinks *listed = nullptr);
    void rebuild_camera_list(const QString &day_path, const QFileInfoList &infos, const char *what);
    std::shared_ptr<const std::atomic<bool>> m_stop;
};
