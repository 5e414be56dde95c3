/*
 * Builds a French message box for one certificate error and reports whether the user accepted it.
 * The mode chosen by the policy selects the icon, wording and button labels, while the error code
 * supplies the reason sentence. The constructor keeps both buttons so that accepted() can compare
 * the clicked one after the box has run.
 */
#include "browser/CertificateErrorDialog.h"

#include <QPushButton>

CertificateErrorDialog::CertificateErrorDialog(CertificateErrorPolicy::Mode mode, int code, const QString &details,
                                               QWidget *parent)
    : QMessageBox(parent)
{
    // Shared by both modes: the warning opens with it, the danger box puts it after the alert.
    const QString reason = certificate_error_text(code);
    if (mode == CertificateErrorPolicy::Mode::Warning) {
        setIcon(QMessageBox::Warning);
        setWindowTitle(QStringLiteral("Avertissement de certificat"));
        setText(reason
                + QStringLiteral("\n\nCe type d'erreur résulte généralement d'une configuration serveur à mettre à jour "
                                 "par l'administrateur."));
        setInformativeText(QStringLiteral("Vous pouvez accepter pour continuer ou contacter votre administrateur pour "
                                          "qu'il mette à jour le certificat."));
        // The message box owns its buttons; the stored pointers only identify them and must not be
        // deleted.
        accept_button = addButton(QStringLiteral("Accepter pour continuer"), QMessageBox::AcceptRole);
        reject_button = addButton(QStringLiteral("Refuser"), QMessageBox::RejectRole);
    } else {
        setIcon(QMessageBox::Critical);
        setWindowTitle(QStringLiteral("[DANGER] Connexion non sécurisée"));
        setText(QStringLiteral("ALERTE DE SÉCURITÉ\n\nLe certificat présenté par ce serveur n'est pas reconnu comme "
                               "valide.\nCeci est une signature caractéristique d'une attaque \"homme du milieu\" (MITM) "
                               "où un attaquant s'interpose entre vous et le serveur.\n\n")
                + reason);
        setInformativeText(QStringLiteral(
            "Si vous acceptez, un attaquant pourrait :\n• voir et enregistrer vos identifiants\n• intercepter ou altérer "
            "les flux vidéo\n• injecter du contenu malveillant dans l'interface\n\nSi vous n'avez pas explicitement "
            "remplacé le certificat du serveur, REFUSEZ et contactez immédiatement votre administrateur."));
        accept_button = addButton(QStringLiteral("J'accepte le risque (déconseillé)"), QMessageBox::AcceptRole);
        reject_button = addButton(QStringLiteral("Refuser (recommandé)"), QMessageBox::RejectRole);
    }
    setDetailedText(details);
    // Enter, Escape and closing the window must all lead to refusal, so that accepting takes a
    // deliberate choice. Both branches must therefore have set reject_button by now.
    setDefaultButton(reject_button);
    setEscapeButton(reject_button);
}

bool CertificateErrorDialog::accepted() const
{
    // Before the box has been answered clickedButton() is null, which differs from accept_button,
    // so the result is false.
    return clickedButton() == accept_button;
}
