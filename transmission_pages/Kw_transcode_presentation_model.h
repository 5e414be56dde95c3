#pragma once

#include <QFileSystemModel>
#include <QSortFilterProxyModel>

// The file system as the transmission page's explorer shows it. Check marks
// are announced but never stored: the explorer sends what is double-clicked
// or dropped, not what is ticked.
class Kw_transcode_presentation_model : public QFileSystemModel
{
    Q_OBJECT
public:
    using QFileSystemModel::QFileSystemModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
};

// Between the model and the explorer's tree: hides the index files
// (".kwseek") and preview pictures ("-thumb"), and inside a day folder of
// recordings shows a name found twice in its loaded sub-folders only once.
class Kw_transcode_presentation_treeproxy_model : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit Kw_transcode_presentation_treeproxy_model(QObject *parent = nullptr);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
};
