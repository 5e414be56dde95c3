#pragma once

#include <QObject>
#include <QString>

// The global favourites groups: each holds its own favourites and lists,
// and the favourites page shows only the current one. The default group
// ("Défaut", also "Default" and the empty name) cannot be removed.
class GlobalFavoritesManagement : public QObject
{
    Q_OBJECT
public:
    explicit GlobalFavoritesManagement(QObject *parent = nullptr);

    static bool is_default_group(const QString &name);

signals:
    void refresh();

public slots:
    void create_new_group();
    void remove_current_group();
    void set_selected_group(QString name);
    void set_favorite_to_group(QString favourite_key, QString target_group);
    void add_new_group(QString name);
};
