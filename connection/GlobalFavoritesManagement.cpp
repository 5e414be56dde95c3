/*
 * Creates, selects and removes global favourites groups, and moves a favourite from the current
 * group to another. The object keeps no state of its own: each action opens a Settings, reads the
 * group names or the current name from it, writes the change back and then emits refresh. The page
 * answers that signal by rebuilding itself from the store, so the writes have to be done before it
 * goes out. The default group is stored as an empty current name.
 */
#include "connection/GlobalFavoritesManagement.h"

#include "app/Log.h"
#include "settings/Settings.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <memory>

GlobalFavoritesManagement::GlobalFavoritesManagement(QObject *parent)
    : QObject(parent)
{
}

bool GlobalFavoritesManagement::is_default_group(const QString &name)
{
    return name.isEmpty() || name == QStringLiteral("Default") || name == QStringLiteral("Défaut");
}

void GlobalFavoritesManagement::create_new_group()
{
    log("[INFO] Global favorites management :: create new group");
    auto dialog = std::make_unique<QInputDialog>();
    dialog->setWindowTitle(QStringLiteral("Groupe"));
    dialog->setLabelText(QStringLiteral("Entrer le nom du nouveau groupe de favoris"));
    dialog->setTextValue(QString());
    // Connected before exec, which returns only once the dialog has closed. The signal comes on
    // acceptance, so a cancelled dialog adds nothing.
    QObject::connect(dialog.get(), &QInputDialog::textValueSelected, this,
                     &GlobalFavoritesManagement::add_new_group);
    dialog->exec();
}

// A name already listed ends the call without a message, a selection or a refresh. A new one is
// listed first and made current second: the page's selector falls back to the default group when
// the current name is not in the list.
void GlobalFavoritesManagement::add_new_group(QString name)
{
    Settings store;
    QStringList names = store.get_global_favorites_groupnames();
    if (names.contains(name))
        return;
    // The name becomes part of the store's section names: one the store
    // would refuse to list must not become the current group either.
    if (!Settings::is_valid_global_group_name(name)) {
        log("[WARN] Global favorites management :: add new group :: refused name : " + name);
        // The name box has closed: without a word here the user believes
        // the group made.
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Groupe"),
                                    QStringLiteral("Le groupe \"") + name
                                        + QStringLiteral("\" n'a pas été créé : un nom de groupe ne peut pas être "
                                                         "vide, contenir « / » ou « \\ », ni être « Défaut », "
                                                         "« Default », « all » ou « Tous les groupes »."),
                                    QMessageBox::Ok);
        box->setObjectName(QStringLiteral("GroupNameRefused"));
        // The typed name is part of the text, so any markup in it must show as typed.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Of no window (the name box is gone): a quit does not wait for it.
        box->setAttribute(Qt::WA_QuitOnClose, false);
        box->open();
        return;
    }
    names.append(name);
    store.set_global_favorites_groupnames(names);
    store.set_global_favorites_current_groupname(name);
    emit refresh();
}

void GlobalFavoritesManagement::set_selected_group(QString name)
{
    log("[INFO] Global favorites management :: set selected group : " + name);
    Settings store;
    store.set_global_favorites_current_groupname(is_default_group(name) ? QString() : name);
    emit refresh();
}

void GlobalFavoritesManagement::set_favorite_to_group(QString favourite_key, QString target_group)
{
    Settings store;
    const QString current = store.get_global_favorites_current_groupname();
    log("[INFO] Global favorites management :: move " + favourite_key + " from " + current + " to "
        + target_group);
    // A favourite that reads back with an empty url is not moved, yet the page is still refreshed.
    const FavorisInfo info = store.get_favoris(favourite_key);
    if (!info.url.isEmpty()) {
        // Written into the target before it leaves the current group, so
        // that no step of the move can lose the favourite.
        Settings target(target_group);
        target.insert_favoris(info.hostname, info.ip, info.login, info.url, info.password);
        store.remove_favoris_with_id(QString::number(info.id));
    }
    emit refresh();
}

void GlobalFavoritesManagement::remove_current_group()
{
    Settings store;
    const QString current = store.get_global_favorites_current_groupname();
    if (is_default_group(current))
        return;
    log("[INFO] Global favorites management :: remove current group " + current);

    QMessageBox box;
    box.setText(QStringLiteral("Confirmation"));
    box.setInformativeText(QStringLiteral("Souhaitez-vous vraiment supprimer le groupe \"") + current
                           + QStringLiteral("\" ?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;

    // Read after the box has closed: exec runs an event loop, so the list can have changed while
    // the question was open.
    QStringList names = store.get_global_favorites_groupnames();
    if (!names.contains(current))
        return;
    names.removeAll(current);
    store.set_global_favorites_groupnames(names);
    store.set_global_favorites_current_groupname(QString());
    emit refresh();
}
