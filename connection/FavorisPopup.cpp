/*
 * Collects four texts in a modal dialog, packs login and password into a URL path and hands the
 * result to a FavorisRegister, which writes it to the store. The packing and storing steps are
 * static methods separate from the dialog, so they also work without a window. No state is kept
 * between calls; each stored favourite gets a fresh nonce.
 */
#include "connection/FavorisPopup.h"

#include "connection/FavorisRegister.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>

namespace {
// Encodes the UTF-8 bytes, so accented text survives: "é" becomes "w6k=". Empty text gives an
// empty result.
QString base64_of(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}
} // namespace

QString FavorisPopup::make_nonce()
{
    QString nonce;
    // The mask leaves a value from 0 to 15, which is one base-16 digit (13 gives "d"), so 32
    // rounds give exactly 32 characters.
    for (int i = 0; i < 32; ++i)
        nonce += QString::number(QRandomGenerator::global()->generate() & 0xF, 16);
    return nonce;
}

QString FavorisPopup::account_path(const QString &nonce, const QString &login, const QString &password)
{
    // The password is encoded before it joins the account text: Base64 has no "|", so a password
    // containing one cannot be read as a field separator.
    const QString account = QStringLiteral("nonce=") + nonce + QStringLiteral("|user_login=") + login
        + QStringLiteral("|user_password=") + base64_of(password);
    return QStringLiteral("/index.php?kwaccount64=") + base64_of(account);
}

int FavorisPopup::store_manual_favoris(QObject *receiver, const QString &name, const QString &address,
                                       const QString &login, const QString &password)
{
    if (name.isEmpty() || address.isEmpty() || login.isEmpty() || base64_of(password).isEmpty())
        return 0;
    const QString path = account_path(make_nonce(), login, password);
    auto *registration = new FavorisRegister;
    // Connected before the favourite is stored, because set_manual_favorite() emits
    // reload_favoris() before it returns. With a null receiver the favourite is stored and nobody
    // is told.
    if (receiver)
        QObject::connect(registration, SIGNAL(reload_favoris()), receiver, SLOT(reloadFavoris()));
    registration->set_manual_favorite(name, login, address, path);
    // This registration was not started by one of the self-ending calls, so it has to be released
    // here.
    registration->deleteLater();
    return 1;
}

void FavorisPopup::register_manual_favoris(QObject *receiver, QWidget *parent)
{
    QDialog dialog(parent);
    auto *form = new QFormLayout(&dialog);
    form->addRow(new QLabel(QStringLiteral("Création d'un favoris manuel"), &dialog));
    auto *name = new QLineEdit(&dialog);
    auto *address = new QLineEdit(&dialog);
    auto *login = new QLineEdit(&dialog);
    auto *password = new QLineEdit(&dialog);
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Nom du favoris : "), name);
    form->addRow(QStringLiteral("url : "), address);
    form->addRow(QStringLiteral("login : "), login);
    form->addRow(QStringLiteral("password : "), password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // exec() blocks until the user answers; the fields belong to the dialog and are read before it
    // goes out of scope. An accepted form with a missing text closes and stores nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    store_manual_favoris(receiver, name->text(), address->text(), login->text(), password->text());
}
