/*
 * Offers to copy the favourites groups from the "DiViv" store into the current one. It runs for
 * one application name, and when the current store has no groups while the older one has some.
 * Either answer is recorded in a new group, which makes the current store non-empty and so
 * prevents the question at later starts.
 */
#include "connection/import_previous_edition_settings.h"

#include "app/Http_singleton.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace {

void copy_group(QSettings &from, QSettings &to, const QString &group)
{
    from.beginGroup(group);
    to.beginGroup(group);
    // Keys of nested groups come back as "sub/key" paths, so whole subtrees are copied under the
    // same names.
    const QStringList keys = from.allKeys();
    for (const QString &key : keys)
        to.setValue(key, from.value(key));
    to.endGroup();
    from.endGroup();
}

} // namespace

void import_previous_edition_settings(const QString &suffix)
{
    Http_singleton *hs = Http_singleton::instance();
    QSettings current(hs->get_organization_name(), hs->get_application_name());
    if (current.applicationName() != QLatin1String("DiVivVornEdition"))
        return;

    QSettings previous(hs->get_organization_name(), QStringLiteral("DiViv"));
    if (!current.childGroups().isEmpty() || previous.childGroups().isEmpty())
        return;

    QMessageBox box(QMessageBox::Question, QStringLiteral("Ancienne configuration détectée"),
                    QStringLiteral("Souhaitez-vous réaliser l'importation ?"));
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    box.exec();

    // Any outcome but "Oui" counts as a refusal and is stored as "0".
    const bool accepted = box.clickedButton() == yes;
    if (accepted) {
        copy_group(previous, current, QStringLiteral("favoris") + suffix);
        copy_group(previous, current, QStringLiteral("favoris_group") + suffix);
    }
    current.beginGroup(QStringLiteral("favoris_imported"));
    current.setValue(QStringLiteral("import"), accepted ? QStringLiteral("1") : QStringLiteral("0"));
    current.endGroup();
}
