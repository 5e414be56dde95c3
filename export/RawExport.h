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

    // Copies one file; never replaces an existing target, and takes one
    // identical to the source as copied. False when it failed or was
    // stopped (nothing is then left under either name).
    bool copy(const QString &source, const QString &target);

    // Sources whose copy failed in the last run; read after endingsignal.
    QStringList failed_copies() const { return failed; }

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
    // copy(), a failure noted in failed_copies().
    bool copy_or_note(const QString &source, const QString &target);
    bool same_content(const QString &a, const QString &b) const;
    // The copies still to make, as (source, target) pairs, in order.
    QList<QPair<QString, QString>> plan() const;
    void journal(const QList<QPair<QString, QString>> &left) const;

    QFileInfo destination;
    QList<QFileInfo> files;
    QStringList failed;
    std::atomic<bool> stop_asked{false};
    QString journal_key; // this run's own key in the download journal
};
