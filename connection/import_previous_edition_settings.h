#pragma once

#include <QString>

// One-time import of the favourites of the plain edition into the sibling
// edition's platform store, after asking the user.
void import_previous_edition_settings(const QString &suffix);
