#pragma once

// Helpers of the connection page tests: a store of favourites and lists
// written as the INI file the settings read, and the synthetic mouse and
// drag events the page's widgets receive.

#include "FavoritesFixture.h"

#include "support/TempHome.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>

#include <memory>

class FavorisTableView;
class MainConnectionWidget;
class QWidget;

namespace pagetest {

struct Fav
{
    int id;
    QString hostname;
    QString ip;
    QString url;
    QString list;     // "" : no list
    int position;
    QString login = QStringLiteral("admin");
    QString extra;    // further "name=value" lines separated by ";"
    // "<id>-<ip>-<login>", the key form the store makes.
    QString key() const;
};

struct List
{
    QString name;
    QString colour; // stored text, "" for none
};

// The favourites section (favoris + suffix) and lists section of one
// global group, and the global group names.
QByteArray store_text(const QList<Fav> &favourites, const QList<List> &lists = {},
                      const QString &suffix = QString());
QByteArray global_groups_text(const QStringList &names, const QString &current);

// A temporary home whose working folder is also the deployment folder of
// the store, app.conf and pin.conf.
class Deployment
{
public:
    Deployment();
    bool isValid() const { return home.isValid(); }
    void write_store(const QByteArray &ini) const { store->write(ini); }
    void write_app_conf(const QByteArray &ini) const;
    void write_pin(const QString &pin) const;
    favtest::IniText read_store() const { return store->read(); }
    QString external(const QString &name) const { return home.external(name); }
    QString folder() const { return home.workDir(); }

private:
    ostrel::test::TempHome home;
    std::unique_ptr<favtest::StoreDir> store;
};

// A page of the given size, shown off screen, its blocks built and filled.
std::unique_ptr<MainConnectionWidget> make_page(int width = 1060, int height = 800);
// Waits for pending rebuilds and refills (zero-delay shots, the 30 ms timer).
void settle(int ms = 120);

// The table of a list (null when the page has none).
FavorisTableView *table_of(const MainConnectionWidget &page, const QString &list);
// Centre of a cell in viewport coordinates, and a point relative to a cell.
QPoint cell_centre(FavorisTableView *table, int row, int column);
QPoint in_cell(FavorisTableView *table, int row, int column, const QPoint &offset);

void press(FavorisTableView *table, const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
void release(FavorisTableView *table, const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
// A press and a release on the same cell: what the table hands to the
// delegate as a click.
void click(FavorisTableView *table, const QPoint &at, Qt::MouseButton button = Qt::LeftButton);

// A drag that enters `target` at `at` (its own coordinates; the viewport
// of a table), and returns whether the enter was accepted.
bool drag_enter(QWidget *target, const QPoint &at);
bool drag_move(QWidget *target, const QPoint &at);
void drag_leave(QWidget *target);
// Drops at `at` and returns whether the drop was accepted.
bool drop(QWidget *target, const QPoint &at);

} // namespace pagetest
