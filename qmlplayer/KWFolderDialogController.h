#pragma once

#include <QObject>
#include <QString>

// Opens the recording-folder picker for the QML player's home tab.
class KWFolderDialogController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The chosen folder's path, or an empty text when cancelled.
    Q_INVOKABLE QString openFolderDialog();
};
