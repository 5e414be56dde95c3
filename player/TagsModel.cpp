/*
 * Serves a fixed copy of the tag entries as a flat, read-only list, formatting the texts when a
 * view asks for them.
 */
#include "player/TagsModel.h"

#include <QDateTime>

TagsModel::TagsModel(const QList<Vignette> &entries, QObject *parent) : QAbstractListModel(parent), entries(entries) {}

int TagsModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(entries.size());
}

int TagsModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TagsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= entries.size())
        return {};
    const Vignette &v = entries.at(index.row());
    if (role == Qt::DisplayRole) {
        const QDateTime t = QDateTime::fromString(vignette_time_text(v), QStringLiteral("yyyyMMddHHmmss"));
        // A time that cannot be parsed becomes an empty text, so name and description keep places
        // 1 and 2.
        return QStringList{t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString(), v.tag_name,
                           v.tag_description};
    }
    if (role == Qt::BackgroundRole)
        return v.file_path;
    return {};
}
