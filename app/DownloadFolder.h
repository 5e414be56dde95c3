#pragma once

#include <QString>

// Where the client proposes to save what the user downloads or exports:
// "~/Downloads/" when it exists, else the French desktop's
// "~/Téléchargements/", else the home folder; always with a trailing "/".
class DownloadFolder
{
public:
    static QString path();
};
