#pragma once

#include <QAbstractListModel>
#include <QString>

class Download_presentation;

// The model behind one list of the downloads panel: it holds no rows itself
// but reads the panel's list of its kind ("download", "success", "error").
class DownloadPresentationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    DownloadPresentationModel(Download_presentation *owner, const QString &kind, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The status line as tool tip, for rows that did not succeed.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Only ended rows go (succeeded, or offering a retry); waiting and running
    // rows stay. Removed rows are deleted later.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Notifications around appending a row to the owner's list.
    void begin_append(int row) { beginInsertRows(QModelIndex(), row, row); }
    void end_append() { endInsertRows(); }

private:
    Download_presentation *owner;
    QString kind;
};
