#pragma once

#include <QFileSystemModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The file-system model behind the widget player's recordings tree: a
// recording file is listed under its start time, and role 15 gives its full
// start date and time; day folders (yyyy-MM-dd) are coloured.
class KWVideoFileSystemModel : public QFileSystemModel
{
    Q_OBJECT
public:
    static constexpr int DateTimeRole = 15;

    // The parent is not used: the model has no parent and its owner frees it.
    explicit KWVideoFileSystemModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Files stay in the order they were found: the tree shows them through
    // its proxy, which orders them by the times in their names. The base
    // sorts a folder again by name after each batch of new files, thousands
    // of rows on the GUI thread, and the proxy then maps them all anew. Its
    // sort also applies changed filters to the files already listed, and
    // keeps another order asked for by a view over this model: for those it
    // runs.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Files found while filters were changed were judged by those filters,
    // even when they are set back before the next sort: any change made here
    // is followed by a sort.
    void setFilter(QDir::Filters filters);
    void setNameFilters(const QStringList &filters);
    void setNameFilterDisables(bool enable);

    void populateFileToSizeHash();
    QSet<QString> paths_of_size() const { return m_paths_of_size; }

public slots:
    void identifyPathsOfSize(int sizeLimit);

private:
    QHash<QString, qint64> m_file_sizes;
    QSet<QString> m_paths_of_size;
    bool m_filters_changed = false;
    // What the base's last sort applied. The filters are read from the base
    // itself too: they may be set through it, where no setter here is called.
    struct Sorted
    {
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
        QDir::Filters filters;
        QStringList name_filters;
        bool name_filter_disables = false;
        bool operator==(const Sorted &o) const
        {
            return column == o.column && order == o.order && filters == o.filters && name_filters == o.name_filters
                && name_filter_disables == o.name_filter_disables;
        }
    };
    std::optional<Sorted> m_sorted;
};
