/*
 * Turns a negative failure code into a French sentence and can show it in a modal box. The lookup
 * goes from a table for the dense range of codes, to a switch for the few beyond it, to a general
 * text, so every code yields something to show. The box is only a thin layer over that lookup.
 */
#include "downloads/export_error.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

// The object has no QObject parent, so its creator must see to its deletion. The widget is merely
// watched: the QPointer turns null if it is destroyed first.
export_error::export_error(QWidget *widget) : QObject(nullptr), widget(widget) {}

QString export_error::error_message(int code)
{
    // Texts as users have always seen them: -19 has no full stop and -20
    // says "Error".
    static const char *const kMessages[] = {
        "Heure de début d'exportation introuvable.",
        "Heure de fin d'exportation introuvable.",
        "Erreur à l'initialisation de l'export.",
        "Erreur de format du fichier d'export.",
        "Erreur d'initialisation de l'encodeur. #1",
        "Erreur d'initialisation de l'encodeur. #2",
        "Erreur d'initialisation de l'encodeur. #3",
        "Erreur d'initialisation de l'encodeur. #4",
        "Le fichier d'export n'a pas pu être ouvert.",
        "L'intervalle selectionnée ne contient pas de vidéo.",
        "Erreur lors du parsing des données.",
        "Erreur réseau.",
        "Période invalide.",
        "Erreur de récupération des données vidéos.",
        "REMUX : Erreur sur l'ouverture des données d'entrées.",
        "REMUX : Echec de récupération des informations de flux.",
        "REMUX : Echec de création du contexte de sortie.",
        "REMUX : Echec de création du flux de sortie.",
        "REMUX : Echec de copie des paramêtres",
        "REMUX : Error lors de l'ouverture du fichier de sortie.",
        "REMUX : Echec d'écriture de l'en-tete de sortie.",
        "Erreur d'archivage du fichier descripteur.",
        "Erreur d'archivage du fichier vidéo.",
        "Erreur de suppression du fichier descripteur après archivage.",
        "Erreur de suppression du fichier vidéo après archivage.",
        "Fichier descripteur manquant.",
        "Fichier vidéo manquant.",
        "Echec de création de l'archive.",
        "Archive déjà existante.",
        "Erreur sur le décodage des données du fichier.",
        "Erreur sur l'ouverture du fichier.",
        "Echec de vérification d'intégrité de l'archive.",
        "Echec d'ouverture du fichier.",
        "Arrêt de l'utilisateur.",
    };
    // Taken from the table, whose order is its meaning: inserting a text in the middle shifts
    // every later code. It holds 34 entries today; growing it to 36 would hide kDiskFull, since
    // the table is asked first.
    constexpr int kCount = int(sizeof(kMessages) / sizeof(kMessages[0]));
    // Code -1 reads entry 0 and -34 reads entry 33. The range is tested before the sign is turned,
    // so zero, positive and very low codes never reach the index.
    if (code <= -1 && code >= -kCount)
        return QString::fromUtf8(kMessages[-code - 1]);
    switch (code) {
    case kDiskFull:
        return QStringLiteral("Disque plein : le fichier d'export n'a pas pu être écrit en entier.");
    case kNameTaken:
        return QStringLiteral("Nom déjà pris : un fichier de ce nom existe déjà, il n'a pas été remplacé.");
    case kWriteFailed:
        return QStringLiteral("Erreur d'écriture du fichier d'export.");
    case kNoRate:
        return QStringLiteral("Cadence illisible : les heures des images de l'intervalle ne permettent pas de les "
                              "placer dans le temps.");
    default:
        break;
    }
    // Reached by 0, positive codes, -35 and anything below -39.
    return QStringLiteral("Erreur inconnue.");
}

// exec runs its own event loop until the box is closed, so other events are still handled
// meanwhile; nothing of this object is used after it.
void export_error::error_parse(int code)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Erreur de paramétrage"), error_message(code),
                    QMessageBox::Ok, widget.data());
    box.setDefaultButton(static_cast<QPushButton *>(nullptr));
    box.exec();
}
