/*
 * Serves a fixed list of vignettes to a Qt view; a row's time comes from the stored text or, when
 * that is empty, from the file name, parsed again on each request.
 */
#include "player/AlarmModel.h"

#include "recordings/RecordingName.h"

#include <QDateTime>

QString vignette_time_text(const Vignette &vignette)
{
    if (!vignette.time_text.isEmpty())
        return vignette.time_text;
    if (vignette.file_name.isEmpty())
        return QString();
    // Names that hold no day and time have no time.
    return RecordingName::parse(vignette.file_name).time_text();
}

namespace {
// Known by name from the start, for queued signals and by-name lookups.
const int vignette_type = qRegisterMetaType<Vignette>("Vignette");
} // namespace

AlarmModel::AlarmModel(const QList<Vignette> &list, QObject *parent)
    : QAbstractListModel(parent), vignettes(list)
{
    // Counts as a use of the constant, which otherwise draws an unused-variable warning.
    Q_UNUSED(vignette_type);
}

int AlarmModel::rowCount(const QModelIndex &) const
{
    return int(vignettes.size());
}

int AlarmModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant AlarmModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and so ends here as well.
    if (row < 0 || row >= vignettes.size())
        return QVariant();
    const Vignette &v = vignettes.at(row);
    if (role == Qt::DisplayRole) {
        // The text "20240305093000" shows as "2024-03-05 09:30:00"; an empty or malformed one
        // gives an invalid date and so an empty string.
        const QDateTime t = QDateTime::fromString(vignette_time_text(v), QStringLiteral("yyyyMMddHHmmss"));
        return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
    }
    if (role == PicturePathRole)
        return v.file_path;
    return QVariant();
}

Vignette AlarmModel::vignette_at(const QModelIndex &index) const
{
    const int row = index.row();
    return row >= 0 && row < vignettes.size() ? vignettes.at(row) : Vignette();
}
