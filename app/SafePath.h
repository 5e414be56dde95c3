#pragma once

#include <QString>

// Names that come from pages and servers (file names, day and entry names)
// turned into one plain file name, so they can only ever name a file inside
// the folder the user chose: no separator, no "." or "..", no control
// character, no leading dash or dot that would hide the file or read as an
// option. Empty when nothing usable remains.
class SafePath
{
public:
    static QString component(const QString &name);
    // folder + "/" + component(name); empty when the name gives no component
    // or the folder is empty.
    static QString inside(const QString &folder, const QString &name);
};
