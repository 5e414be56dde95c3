#pragma once

#include <QAbstractListModel>

class DownloadManager;

// The list model of the download dialog: it reads the manager's rows.
class DownloadModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit DownloadModel(DownloadManager *manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The status line as tool tip, for rows that did not succeed.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Only ended rows go (succeeded, or offering a retry); removed rows are
    // deleted later.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    void begin_append(int row) { beginInsertRows(QModelIndex(), row, row); }
    void end_append() { endInsertRows(); }

private:
    DownloadManager *m_manager;
};
