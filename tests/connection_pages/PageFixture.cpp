/*
 * Prepares the surroundings of a page test and plays the user's part in it. Text builders turn
 * favourites and lists into INI sections, Deployment puts them with the configuration files into a
 * temporary home, and make_page opens a page that fills itself from there. The mouse and drag
 * helpers then send events straight to a widget, with no real pointer. Work started by an event
 * may be delayed, so settle comes before a look at its result.
 */
#include "PageFixture.h"

#include "app/ExternalPincode.h"
#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QtTest>

using favtest::ini_quoted;

namespace pagetest {

QString Fav::key() const
{
    return QString::number(id) + QLatin1Char('-') + ip + QLatin1Char('-') + login;
}

QByteArray store_text(const QList<Fav> &favourites, const QList<List> &lists, const QString &suffix)
{
    QByteArray text = "[favoris" + suffix.toUtf8() + "]\n";
    for (const Fav &f : favourites) {
        const QByteArray k = f.key().toUtf8() + '\\';
        text += k + "0=" + QByteArray::number(f.id) + '\n';
        text += k + "1=" + ini_quoted(favtest::encipher(f.login)) + '\n';
        text += k + "2=" + ini_quoted(favtest::encipher(f.hostname)) + '\n';
        text += k + "3=" + ini_quoted(favtest::encipher(f.ip)) + '\n';
        text += k + "4=" + ini_quoted(favtest::encipher(f.url)) + '\n';
        text += k + "serv_group=" + ini_quoted(f.list) + '\n';
        text += k + "serv_group_position=" + QByteArray::number(f.position) + '\n';
        for (const QString &line : f.extra.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            text += k + line.toUtf8() + '\n';
    }
    // Without lists the section is left out. Otherwise the index in the argument numbers the
    // entries from 0, and a list without a colour gets no group_color line at all rather than an
    // empty one.
    if (!lists.isEmpty()) {
        text += "\n[favoris_group" + suffix.toUtf8() + "]\n";
        for (int i = 0; i < lists.size(); ++i) {
            const QByteArray k = QByteArray::number(i) + '\\';
            text += k + "group_name=" + ini_quoted(lists.at(i).name) + '\n';
            if (!lists.at(i).colour.isEmpty())
                text += k + "group_color=" + ini_quoted(lists.at(i).colour) + '\n';
        }
    }
    return text + '\n';
}

QByteArray global_groups_text(const QStringList &names, const QString &current)
{
    QByteArray list;
    // QSettings reads values separated by commas outside the quotes as a string list.
    for (const QString &name : names)
        list += (list.isEmpty() ? "" : ", ") + ini_quoted(name);
    return "[global_favorites]\nglobal_favorites_groupnames=" + list
        + "\nglobal_favorites_current_groupname=" + ini_quoted(current) + "\n\n";
}

Deployment::Deployment()
{
    store = std::make_unique<favtest::StoreDir>(home.workDir() + QLatin1Char('/'));
    // QFile creates a file but not its folder, so the folder has to exist before app.conf or
    // pin.conf is written.
    QDir().mkpath(home.external());
}

void Deployment::write_app_conf(const QByteArray &ini) const
{
    QFile out(home.external(QStringLiteral("app.conf")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(ini);
}

void Deployment::write_pin(const QString &pin) const
{
    QFile out(home.external(QStringLiteral("pin.conf")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(ExternalPincode::encrypt_data(pin).toUtf8() + '\n');
}

std::unique_ptr<MainConnectionWidget> make_page(int width, int height)
{
    auto page = std::make_unique<MainConnectionWidget>(width, height);
    page->resize(width, height);
    page->show();
    // Lets the work queued by show() run before the blocks are built; the second wait covers the
    // refills that the building starts.
    settle();
    page->ensureUiBuilt(width, height, false);
    settle();
    return page;
}

void settle(int ms)
{
    ostrel::test::spin(ms);
}

FavorisTableView *table_of(const MainConnectionWidget &page, const QString &list)
{
    for (FavorisTableView *table : page.favorite_tables()) {
        if (table->group_name() == list)
            return table;
    }
    return nullptr;
}

QPoint in_cell(FavorisTableView *table, int row, int column, const QPoint &offset)
{
    const QRect cell = table->visualRect(table->model()->index(row, column));
    return cell.topLeft() + offset;
}

QPoint cell_centre(FavorisTableView *table, int row, int column)
{
    return table->visualRect(table->model()->index(row, column)).center();
}

void press(FavorisTableView *table, const QPoint &at, Qt::MouseButton button)
{
    QTest::mousePress(table->viewport(), button, Qt::NoModifier, at);
}

void release(FavorisTableView *table, const QPoint &at, Qt::MouseButton button)
{
    QTest::mouseRelease(table->viewport(), button, Qt::NoModifier, at);
}

void click(FavorisTableView *table, const QPoint &at, Qt::MouseButton button)
{
    press(table, at, button);
    release(table, at, button);
}

namespace {
// One empty payload serves each drag. The events keep only a pointer to it, so it has to outlive
// them. Being empty, it cannot tell a widget which favourite is dragged: that comes from an
// earlier press on a card.
QMimeData &payload()
{
    static QMimeData data;
    return data;
}
} // namespace

// Qt offers an enter to the target and, while it is refused, to the parents that take drops. It
// sends moves, leaves and drops to the widget that accepted, so drag_enter has to come before
// them, and the answer may be a parent's.
bool drag_enter(QWidget *target, const QPoint &at)
{
    QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, &payload(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

bool drag_move(QWidget *target, const QPoint &at)
{
    QDragMoveEvent event(at, Qt::CopyAction | Qt::MoveAction, &payload(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

void drag_leave(QWidget *target)
{
    QDragLeaveEvent event;
    QApplication::sendEvent(target, &event);
}

bool drop(QWidget *target, const QPoint &at)
{
    QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, &payload(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

} // namespace pagetest
