#pragma once

#include "export/ExportWithOptionsDialog.h"

#include <QList>
#include <QString>

// The loader the page bridge installs in the export options dialog: the
// builds of the player application that the connected server's application
// store offers (".zip" and ".dmg" packages), looked up through the update
// client. Blocks while it talks to the server; meant for the dialog's thread
// pool. A package is offered only when it is fetched from the connected
// server itself and the store gave the SHA-256 digest it must match once
// fetched; the digest travels with the user's choice to the download.
class PlayerPackageLoader
{
public:
    // `serverBase`: "scheme://address:port" of the page's server.
    explicit PlayerPackageLoader(const QString &serverBase);

    QList<ExportWithOptionsDialog::SelectedDownload> operator()() const;

    // Whether a text is a SHA-256 digest in hexadecimal (either case).
    static bool isSha256Text(const QString &text);

private:
    QString serverBase;
};
