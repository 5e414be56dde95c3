#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

// Exports a time range in the system's own format: copies the range's data
// files (".kwvideo"), their index files (".kwseek") and the recording's
// camera information files (".kwnfo") into a tree of the same shape
// ("ostrel_<id>/<day>/<hour>/...") beside the chosen output file.
//
// Progress: valueChanged twice per file, reaching 100; endingsignal() once
// at the end. A copy that fails is logged and the export goes on; at the end
// error(-9) tells that some copies failed (failed_copies() names them).
class RawExport : public QThread
{
    Q_OBJECT
public:
    RawExport();

    void set_destination(const QFileInfo &destination);
    void set_files(const QList<QFileInfo> &files);

    // Copies one file; never replaces an existing target.
    bool copy(const QString &source, const QString &target);

    // Sources whose copy failed in the last run; read after endingsignal.
    QStringList failed_copies() const { return failed; }

signals:
    void valueChanged(int percent);
    void endingsignal();
    void error(int code);

protected:
    void run() override;

private:
    QString tree_part(const QString &path) const;
    void copy_or_note(const QString &source, const QString &target);

    QFileInfo destination;
    QList<QFileInfo> files;
    QStringList failed;
};
