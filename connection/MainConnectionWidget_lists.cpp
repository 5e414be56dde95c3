// Whole favourite lists of the current global group: creating, deleting and
// colouring them, and the favourites file export and import.
#include "connection/MainConnectionWidget.h"

#include "app/Log.h"
#include "connection/SettingsImportExport.h"
#include "settings/Settings.h"

#include <QColorDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {
// Lists keep their colour as "#00rrggbb": read back by a style sheet, the
// leading pair is an alpha, which the blocks replace.
QString stored_list_colour(const QColor &colour)
{
    // HexRgb leaves out the colour's own alpha, so exactly one "#" and six digits are rewritten:
    // "#ff8000" becomes "#00ff8000".
    return colour.name(QColor::HexRgb).replace(QLatin1String("#"), QLatin1String("#00"));
}
} // namespace

void MainConnectionWidget::create_new_group()
{
    log("[INFO] Main connection page ::create_new_group");
    auto dialog = std::make_unique<QInputDialog>();
    dialog->setWindowTitle(QStringLiteral("Liste"));
    dialog->setLabelText(QStringLiteral("Entrer le nom de la liste de favoris."));
    dialog->setTextValue(QString());
    connect(dialog.get(), &QInputDialog::textValueSelected, this, &MainConnectionWidget::add_new_group);
    dialog->exec();
}

// Creates an empty list, black until a colour is chosen, then rebuilds the page. An empty name is
// refused because it stands for the unnamed list.
void MainConnectionWidget::add_new_group(QString name)
{
    log("[INFO] Main connection page ::add_new_group + " + name);
    if (name.isEmpty())
        return;
    {
        Settings store;
        // The comparison is case-sensitive, so "Clients" and "clients" count as two lists.
        if (store.get_favoris_group_names().contains(name)) {
            QMessageBox box;
            box.setWindowTitle(QStringLiteral("Erreur"));
            box.setText(QStringLiteral("Groupe déjà existant."));
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
            return;
        }
        if (store.add_favoris_group(name) < 0)
            return;
        // The colour is stored under the list's key, which can be looked up by name only once the
        // list has been added.
        store.set_group_color(store.get_favoris_group_key(name), stored_list_colour(QColor(0, 0, 0)));
    }
    // The set of lists has changed, so the tables are built again before the favourites are
    // reloaded.
    build_tables_favoris();
    reloadFavoris();
}

// The list to delete is the object name of the widget that sent the signal, so that widget must
// carry the list's exact name.
void MainConnectionWidget::delete_group()
{
    const QString name = sender() ? sender()->objectName() : QString();
    log("[INFO] Main connection page :: delete group " + name);
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Confirmation"),
        QStringLiteral("Souhaitez-vous vraiment supprimer le groupe \"") + name + QStringLiteral("\" ?"),
        QMessageBox::Yes | QMessageBox::No);
    // An empty name would mean the unnamed list, which is where the favourites of deleted lists
    // are moved.
    if (answer != QMessageBox::Yes || name.isEmpty())
        return;
    {
        Settings store;
        const QString key = store.get_favoris_group_key(name);
        log("[INFO] Main connection page :: delete group :: group_id " + key);
        // Its favourites stay, in the unnamed list, before the list goes.
        for (const QString &favourite : store.get_favoris_list_for_group(name)) {
            // Counted again on each pass because every move lengthens the unnamed list: if it
            // holds 4, the favourites moved there get positions 4, 5, 6 and so on, in the order of
            // their old list.
            const int position = store.count_favoris_in_group(QString());
            store.add_favoris_to_group(favourite, QString(), position);
        }
        store.remove_favoris_group(name);
    }
    build_tables_favoris();
    reloadFavoris();
}

// Opens a colour dialog without waiting for its answer. By the time a colour is chosen the button
// is no longer the sender, so the list's name is copied to the dialog's object name, where
// set_color_to_group reads it.
void MainConnectionWidget::color_group()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    auto *dialog = new QColorDialog;
    // The dialog has no parent and nothing keeps a pointer to it, so it must delete itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(button->objectName());
    connect(dialog, &QColorDialog::colorSelected, this, &MainConnectionWidget::set_color_to_group);
    dialog->show();
}

// Must be reached through the dialog's signal: called directly, it finds no sender and stores
// nothing.
void MainConnectionWidget::set_color_to_group(QColor colour)
{
    auto *dialog = qobject_cast<QColorDialog *>(sender());
    if (!dialog)
        return;
    const QString list = dialog->objectName();
    log("[INFO] Main connection page ::set_color_to_group + " + list);
    log("[INFO] Main connection page ::set_color_to_group + " + colour.name(QColor::HexRgb));
    {
        Settings store;
        store.set_group_color(store.get_favoris_group_key(list), stored_list_colour(colour));
    }
    build_tables_favoris();
    reloadFavoris();
}

// Exports a single list of the current global group. The group selects the suffix, and the list's
// name, taken from the button, narrows the export.
void MainConnectionWidget::export_group()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const QString list = button->objectName();
    log("[INFO] Main connection page :: export group :: " + list);
    QString current;
    {
        Settings store;
        current = store.get_global_favorites_current_groupname();
    }
    export_settings(favoris_group_suffix(current), QStringLiteral("favoris"), list);
}

// Exports a chosen global group, or the entry "Tous les groupes", which heads the choices and so
// is preselected. The empty last argument names no single list, unlike in export_group.
void MainConnectionWidget::favoris_export()
{
    log("[INFO] Main connection page :: favoris export");
    QStringList choices{QStringLiteral("Tous les groupes")};
    {
        Settings store;
        choices << store.get_global_favorites_groupnames();
    }
    QInputDialog dialog;
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setComboBoxItems(choices);
    dialog.setOption(QInputDialog::UseListViewForComboBoxItems, true);
    dialog.setWindowTitle(QStringLiteral("Sélectionnez un groupe à exporter"));
    dialog.setLabelText(QStringLiteral("Groupes disponibles :"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString chosen = dialog.textValue();
    if (chosen.isEmpty())
        return;
    export_settings(favoris_group_suffix(chosen), QStringLiteral("favoris"), QString());
}

// Imports into the current global group, whichever group the file was exported from.
void MainConnectionWidget::favoris_import()
{
    log("[INFO] Main connection page :: favoris import");
    QString current;
    {
        Settings store;
        current = store.get_global_favorites_current_groupname();
    }
    import_settings(favoris_group_suffix(current), QStringLiteral("favoris"));
    {
        Settings store;
        // Done after the import, so that the imported favourites of the unnamed list are numbered
        // together with those already there. Named lists are not renumbered here.
        store.renumber_group_positions(QString());
    }
    build_tables_favoris();
    reloadFavoris();
}
