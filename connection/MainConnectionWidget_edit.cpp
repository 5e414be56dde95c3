// Changing single favourites from the page: the card menu, a new name,
// deletion behind the administrator's PIN, the automatic connection mark
// and moves between lists and global groups.
#include "connection/MainConnectionWidget.h"

#include "app/ExternalPincode.h"
#include "app/Log.h"
#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/GlobalFavoritesManagement.h"
#include "settings/Settings.h"

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {
const QString kMenuStyle = QStringLiteral(
    "QMenu {    background-color: rgba(20, 20, 20, 240);   border: 1px solid rgba(255,255,255,80);   color: white;   "
    "font-size: 14px;} QMenu::item {    background-color: transparent;   padding: 6px 24px;} "
    "QMenu::item:selected {    background-color: rgba(255,255,255,40);}");

// Read again at every use: the deployment file may change while the
// program runs. Never logged.
QString configured_pin()
{
    // An empty result means that no PIN is set: check_favoris_delete then settles for a yes/no
    // question, and check_pin_code deletes nothing.
    return ExternalPincode().pincode;
}
} // namespace

// Opens the card menu for the favourite under the pointer. The chosen favourite travels to the
// menu's handlers through selected_key and selected_id, not through the actions, so both must be
// set before the menu opens and must still name the same favourite when a handler runs.
void MainConnectionWidget::customMenuRequested(QPoint point, FavorisModel *model, FavorisTableView *table)
{
    // The point is in viewport coordinates, as indexAt expects and as mapToGlobal converts from
    // below.
    if (!table || !model || !table->viewport()->rect().contains(point))
        return;
    const QModelIndex index = table->indexAt(point);
    // Cells without a favourite address get no menu, and the previous selection stays as it was.
    if (!index.isValid() || model->favorite_url(index).isEmpty())
        return;
    selected_key = model->favorite_key(index);
    selected_id = model->favorite_id_text(index);

    auto *menu = new QMenu(table);
    menu->setObjectName(QStringLiteral("favorite_menu"));
    // popup returns at once, so the menu must outlive this function. It frees itself on closing,
    // along with its submenus and action groups.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(kMenuStyle);
    menu->addAction(QStringLiteral("Modifier"), this, &MainConnectionWidget::favoris_modify);
    menu->addAction(QStringLiteral("Supprimer"), this, &MainConnectionWidget::check_favoris_delete);
    menu->addAction(QStringLiteral("Auto-Connect"), this, &MainConnectionWidget::favoris_auto);
    menu->addSeparator();

    Settings store;
    QMenu *lists = menu->addMenu(QStringLiteral("Listes"));
    auto *listGroup = new QActionGroup(lists);
    listGroup->setExclusive(true);
    const QString currentList = store.get_serv_group(selected_key);
    // Capturing by reference is fine here because the lambda is only called inside this function;
    // the connected slot itself holds no reference to these locals.
    auto addListAction = [&](const QString &text, const QString &list) {
        QAction *action = lists->addAction(text);
        action->setCheckable(true);
        action->setData(list);
        action->setChecked(list == currentList);
        listGroup->addAction(action);
        connect(action, &QAction::triggered, this, &MainConnectionWidget::set_list_checked);
    };
    // "Aucun" carries an empty string as its data, which is how the unnamed list is addressed in
    // the settings. It is ticked when the favourite belongs to no named list.
    addListAction(QStringLiteral("Aucun"), QString());
    for (const QString &name : store.get_favoris_group_names())
        addListAction(name, name);

    QMenu *groups = menu->addMenu(QStringLiteral("Groupes"));
    auto *globalGroup = new QActionGroup(groups);
    globalGroup->setExclusive(true);
    const QString currentGroup = store.get_global_favorites_current_groupname();
    log("[INFO] Main connection page :: global fav current group : " + currentGroup);
    for (const QString &name : store.get_global_favorites_groupnames()) {
        QAction *action = groups->addAction(name);
        action->setCheckable(true);
        action->setData(name);
        // With no current group stored, the entry "Défaut" is ticked. With "Bureau" stored, only
        // "Bureau" is ticked, and "Défaut" is not.
        action->setChecked(name == currentGroup || (name == QStringLiteral("Défaut") && currentGroup.isEmpty()));
        globalGroup->addAction(action);
        connect(action, &QAction::triggered, this, &MainConnectionWidget::set_global_group_checked);
    }

    menu->popup(table->viewport()->mapToGlobal(point));
}

// Asks for a new name and passes it to favoris_register, which does the saving. A cancelled
// dialog, a blank answer or the name already shown changes nothing: with "Paris" stored, " Paris "
// is trimmed to the same text and is dropped.
void MainConnectionWidget::favoris_modify()
{
    log("[INFO] Main connection page :: favoris_modify");
    if (selected_key.isEmpty())
        return;
    Settings store;
    const QString current = store.get_favoris(selected_key).hostname.trimmed();
    bool accepted = false;
    const QString answer = QInputDialog::getText(this, QStringLiteral("Modification"),
                                                 QStringLiteral("Entrez le nouveau nom du favoris"),
                                                 QLineEdit::Normal, current, &accepted);
    if (accepted && !answer.trimmed().isEmpty() && answer.trimmed() != current)
        favoris_register(answer);
}

// Renames the selected favourite by reading its whole record and writing it back with another
// name. The key stays the same, so the favourite is overwritten in place.
void MainConnectionWidget::favoris_register(QString new_name)
{
    new_name = new_name.trimmed();
    log("[INFO] Main connection page :: favoris_register new name " + new_name);
    if (selected_key.isEmpty())
        return;
    if (new_name.isEmpty()) {
        log("[WARN] Main connection page :: favoris_register :: new name is empty");
        return;
    }
    Settings store;
    const FavorisInfo info = store.get_favoris(selected_key);
    // A record without an address is not a usable favourite, for instance when the key no longer
    // matches a stored one. Writing it back would save an entry that has a name and nothing to
    // connect to.
    if (info.url.isEmpty()) {
        log("[ERROR] Main connection page :: favoris_register :: UrlAutoConnect is empty for favorite: "
            + selected_key);
        return;
    }
    if (new_name == info.hostname) {
        log("[INFO] Main connection page :: favoris_register :: unchanged name, skip");
        return;
    }
    // Every field apart from the name is passed back as it was read, including the login, the
    // password and the position in the list.
    store.set_favoris(info.id, selected_key, new_name, info.ip, info.login, info.url, info.group_position,
                      info.password);
    reload_tables_favoris();
}

// Confirms a deletion in one of two ways. With a PIN configured, the code entered goes to
// check_pin_code, which decides; without one, a yes/no box decides here.
void MainConnectionWidget::check_favoris_delete()
{
    if (!configured_pin().isEmpty()) {
        auto dialog = std::make_unique<QInputDialog>();
        dialog->setWindowTitle(QStringLiteral("Message de securité."));
        dialog->setLabelText(QStringLiteral("Entrez le code pour confirmer la suppression."));
        dialog->setTextEchoMode(QLineEdit::Password);
        dialog->setTextValue(QString());
        // The signal is sent only when the dialog is accepted, so cancelling deletes nothing. The
        // slot runs before exec returns, while the dialog still exists.
        connect(dialog.get(), &QInputDialog::textValueSelected, this, &MainConnectionWidget::check_pin_code);
        dialog->exec();
        return;
    }

    log("[INFO] Main connection page :: check_pin_code :: get delete confirmation");
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Information"));
    box.setText(QStringLiteral("Confirmer la suppression ?"));
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.exec();
    // Closing the box by any means other than "Oui" leaves the favourite in place.
    if (box.clickedButton() == yes)
        favoris_delete();
}

// Compares the entered code with the PIN exactly, without trimming or ignoring case. A wrong code
// shows an error and ends the attempt: the user must choose the deletion again to get another try.
void MainConnectionWidget::check_pin_code(QString code)
{
    // The PIN is read afresh, so the value that counts is the one in force when the code is
    // submitted. If it has become empty meanwhile, nothing is deleted.
    const QString pin = configured_pin();
    if (pin.isEmpty())
        return;
    if (code == pin) {
        favoris_delete();
        return;
    }
    log("[INFO] Main connection page :: check_pin_code :: pin code NOT VALID");
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Erreur"));
    box.setText(QStringLiteral("Code PIN incorrect. Veuillez contacter votre administrateur."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// Removes by selected_id, whereas renaming and moving use selected_key; customMenuRequested sets
// the two together. The page is reloaded only when the settings report a removal.
void MainConnectionWidget::favoris_delete()
{
    log("[INFO] Main connection page :: favoris delete");
    if (selected_id.isEmpty())
        return;
    log("[INFO] Main connection page ::delete at :: " + selected_id);
    Settings store;
    if (store.remove_favoris_with_id(selected_id))
        reloadFavoris();
}

// Marks the selected favourite for automatic connection. auto_connect_favoris later takes the
// first stored favourite that has both an address and this mark.
void MainConnectionWidget::favoris_auto()
{
    if (selected_key.isEmpty()) {
        log("[INFO] Main connection page :: set favoris auto connect :: selected favoris is null");
        return;
    }
    log("[INFO] Main connection page :: set favoris auto connect :: " + selected_key);
    Settings store;
    store.set_favoris_auto_connect(selected_key);
    reloadFavoris();
}

void MainConnectionWidget::set_list_checked(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!checked || !action || selected_key.isEmpty())
        return;
    QString list;
    // Data holding an empty string is still valid, so "Aucun" from the card menu arrives here as
    // the unnamed list. The action's text is used only when no data was set.
    if (action->data().isValid())
        list = action->data().toString();
    else if (action->text() != QStringLiteral("Aucun"))
        list = action->text();
    Settings store;
    // The favourite goes to the end of the chosen list: a list that counts 3 gives position 3, and
    // an empty one gives 0.
    const int position = store.count_favoris_in_group(list);
    store.add_favoris_to_group(selected_key, list, position);
    reloadFavoris();
}

void MainConnectionWidget::set_global_group_checked(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!checked || !action)
        return;
    const QString group = action->data().isValid() ? action->data().toString() : action->text();
    if (group.isEmpty())
        return;
    // global_favorites is used just below, so it has to be made ready first.
    ensure_global_favorites();
    if (!selected_key.isEmpty())
        global_favorites->set_favorite_to_group(selected_key, group);
}

// Takes the favourite's key as an argument, so moving a card by dragging leaves the selection of
// the card menu untouched.
void MainConnectionWidget::change_favoris_group(QString favourite_key, QString list, int position)
{
    log("[INFO] Main connection page ::change favoris group to new " + QString::number(position));
    Settings store;
    store.add_favoris_to_group(favourite_key, list, position);
    reload_tables_favoris();
}

// A drop on a list's title names no place within the list, so the favourite is added after the
// ones already counted there.
void MainConnectionWidget::drop_on_title(QString favourite_key, QString target_list)
{
    int position = 0;
    {
        Settings store;
        position = store.count_favoris_in_group(target_list);
    }
    change_favoris_group(favourite_key, target_list, position);
    m_dragged_name.clear();
}
