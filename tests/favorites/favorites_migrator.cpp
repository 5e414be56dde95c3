// A program start reduced to the older favourites' migration, so that a
// test can kill it at any moment of it:
//   favorites_migrator <external base folder>
// Prints the number rewritten; exit code 0 when the store was written.
#include "app/Http_singleton.h"
#include "settings/Settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    Http_singleton::instance()->set_external_path(args.at(1));
    const int moved = Settings::migrate_all_plain_favoris();
    std::printf("%d\n", moved);
    return moved < 0 ? 1 : 0;
}
