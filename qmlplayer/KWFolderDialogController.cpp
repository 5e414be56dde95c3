/*
 * Hands the call to the modal picker, with no parent widget.
 */
#include "qmlplayer/KWFolderDialogController.h"

#include "qmlplayer/KWFolderDialog.h"

QString KWFolderDialogController::openFolderDialog()
{
    return KWFolderDialog::selectFolderFromDialog(nullptr);
}
