#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Exports a time range in the system's own format: copies the range's data
// files (".kwvideo"), their index files (".kwseek") and the recording's
// camera information files (".kwnfo") into a tree of the same shape
// ("ostrel_<id>/<day>/<hour>/...") beside the chosen output file.
//
// Each file is copied under a hidden working name beside its target and
// takes its name only once whole. set_stop() ends the export between files
// and inside a file's copy; the piece under way is removed. While it runs
// the download journal holds the files not yet exported, kept current as
// each file completes: what a stop, a quit or a crash left undone is told
// at the next start. A target already there is never replaced; one with the
// same bytes as its source (an export redone) counts as copied.
//
// Progress: valueChanged twice per file, reaching 100; endingsignal() once
// at the end. A copy that fails is logged and the export goes on; at the end
// error(-9) tells that some copies failed (failed_copies() names them); a
// stopped export ends with error(kInterrupted).
class RawExport : public QThread
{
    Q_OBJECT
public:
    // The download journal's kind for these exports.
    static inline const QString kJournalKind = QStringLiteral("raw_export");
    static constexpr int kInterrupted = -35;

    RawExport();

    void set_destination(const QFileInfo &destination);
    void set_files(const QList<QFileInfo> &files);
    // The range's start ("HHmmss", in the first file's day) and stream: a
    // copy whose first minute holds no key picture at or before it also
    // copies `minute_before` (the camera's file just before the first; for a
    // day's first minute, looked for in the day before), so that the start
    // can be played. Read in the copy's thread.
    void set_start(const QString &hhmmss, const QString &stream_id, const QFileInfo &minute_before);

    // Copies one file; never replaces an existing target, and takes one
    // identical to the source as copied. False when it failed or was
    // stopped (nothing is then left under either name).
    bool copy(const QString &source, const QString &target);

    // Sources whose copy failed in the last run; read after endingsignal.
    QStringList failed_copies() const { return failed; }
    // The time ("HH:mm:ss") up to which the copy cannot be played, no key
    // picture preceding the start in what it holds; empty when it can be
    // played from its start. Read after endingsignal.
    QString unplayable_until() const { return unplayable; }

    // Any thread; returns at once.
    void set_stop();
    bool stopped() const { return stop_asked.load(); }

signals:
    void valueChanged(int percent);
    void endingsignal();
    void error(int code);

protected:
    void run() override;

private:
    QString tree_part(const QString &path) const;
    // Puts the minute before in front of the files when the start needs it.
    void settle_lead();
    // copy(), a failure noted in failed_copies().
    // `description`: a tree's or day's ".kwnfo", which another export's
    // there does not fail (copy_description).
    bool copy_or_note(const QString &source, const QString &target, bool description = false);
    bool copy_description(const QString &source, const QString &target);
    bool same_content(const QString &a, const QString &b) const;
    // The copies still to make, as (source, target) pairs, in order.
    QList<QPair<QString, QString>> plan() const;
    void journal(const QList<QPair<QString, QString>> &left) const;

    QFileInfo destination;
    QList<QFileInfo> files;
    QStringList failed;
    QString start_time;
    QString stream;
    QFileInfo lead_file;
    QString unplayable;
    std::atomic<bool> stop_asked{false};
    QString journal_key; // this run's own key in the download journal
};
