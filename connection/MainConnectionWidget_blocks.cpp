// The list blocks of the page: one coloured title row and table per
// favourites list, as many columns as the width allows, refilled in place
// when the page changes size or the favourites change.
#include "connection/MainConnectionWidget.h"

#include "app/FusionStyle.h"
#include "app/Http_singleton.h"
#include "connection/FavorisItemDelegate.h"
#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/TitleDropWidget.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

// Lets a guarded widget pointer be stored in a QVariant, which is how a table remembers its block
// and its title.
Q_DECLARE_METATYPE(QPointer<QWidget>)

namespace {
// Property names set on a table by add_table_favoris and read back by reload_tables_favoris; both
// sides must use the same ones.
const char kGroupWidget[] = "groupWidget";
const char kTitleWidget[] = "titleWidget";

// Lets a property holding a guarded widget pointer be read as a QObject.
void register_widget_pointer_type()
{
    // The static local runs the registration once, although the function is called for each table
    // built.
    static const bool registered = [] {
        qRegisterMetaType<QPointer<QWidget>>();
        // Qt may already know this conversion for its smart pointers.
        if (!QMetaType::hasRegisteredConverterFunction<QPointer<QWidget>, QObject *>())
            QMetaType::registerConverter<QPointer<QWidget>, QObject *>(
                [](const QPointer<QWidget> &pointer) -> QObject * { return pointer.data(); });
        return true;
    }();
    Q_UNUSED(registered);
}

// Null when the property is missing, holds another type or points to a widget since destroyed, so
// callers test the result.
QWidget *widget_property(const QObject *object, const char *name)
{
    return object->property(name).value<QPointer<QWidget>>().data();
}

// Division rounded up, so that a partly filled last row counts: 7 cards in 3 columns give (7 + 2)
// / 3 = 3 rows, and 6 give 8 / 3 = 2. No columns means no rows.
int rows_for(int count, int columns)
{
    return columns > 0 ? (count + columns - 1) / columns : 0;
}
} // namespace

// Only the table's background varies. The list blocks pass a fully transparent colour, so the tint
// of the block shows behind the cards.
QString MainConnectionWidget::table_style_sheet(const QString &colour)
{
    return QStringLiteral(
               " QScrollBar:vertical { border: 1px solid #b6b6b6; background: #111111;  width: 15px; margin: 16px 0 "
               "16px 0; border-radius: 4px; }"
               " QScrollBar::handle:vertical { border: 1px solid #838383; background: #b6b6b6; min-height: 20px; "
               "border-radius: 3px; padding: 1px; }"
               " QScrollBar::add-line:vertical { border: 1px solid #b6b6b6; background: #222222; height: 15px; "
               "subcontrol-position: bottom; subcontrol-origin: margin; border-radius: 2px; }"
               " QScrollBar::sub-line:vertical { border: 1px solid #b6b6b6; background: #222222; height: 15px; "
               "subcontrol-position: top; subcontrol-origin: margin; border-radius: 2px; }"
               " QScrollBar::down-arrow:vertical { image: url(:/imgs/arrow_down2.png);}"
               " QScrollBar::up-arrow:vertical { image: url(:/imgs/arrow_up2.png);}"
               " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
               " QScrollBar:horizontal { border: 2px solid #b6b6b6; background: #191919;  height: 15px; margin: 22px "
               "0 22px 0; border-radius: 7px; }"
               " QScrollBar::handle:horizontal {border: 1px solid #838383; background: #e3964e; min-width: 20px "
               ";min-height: 10px; border-radius: 3px; padding: 1px; }"
               " QScrollBar::add-line:horizontal { border: 1px solid #b6b6b6; background: #000000; width: 20px; "
               "subcontrol-position: right; subcontrol-origin: margin; border-radius: 7px; }"
               " QScrollBar::sub-line:horizontal { border: 1px solid #b6b6b6; background: #000000; width: 20px; "
               "subcontrol-position: left; subcontrol-origin: margin; border-radius: 7px; }"
               " QScrollBar::left-arrow:horizontal, QScrollBar::right-arrow:horizontal { border: 1px solid grey; "
               "width:3px; height:3px; background: grey; border-radius: 7px; }"
               " QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }"
               " QTableView { background-color:")
        + colour
        + QStringLiteral("; selection-background-color:transparent; }"
                         " QToolTip { border: 1px solid silver; background-color:white; color: black; }"
                         " QTableView::item:hover { background-color: transparent; }");
}

// The full path for a new width: central is measured first, because both the column count and the
// address band depend on available_width.
void MainConnectionWidget::relayout_tables_favoris()
{
    QWidget *measured = central ? central : this;
    available_width = measured->width();
    available_height = measured->height();
    build_tables_favoris();
    layout_address_band(0, 0, available_width, 125);
    // New tables take their fixed heights from a refill; without it they
    // would keep whatever the layout gives them until the next one.
    reload_tables_favoris();
}

// Throws away all blocks and makes new ones from the stored list names. It leaves the table
// heights unset, so callers follow it with reload_tables_favoris. Without a groups layout there is
// nowhere to put blocks and nothing happens.
void MainConnectionWidget::build_tables_favoris()
{
    if (!groups_layout)
        return;
    // Emptied first: the old tables live on until their deferred deletion, and a reload in between
    // must not refill them.
    tables.clear();
    while (groups_layout->count() > 0) {
        QLayoutItem *item = groups_layout->takeAt(0);
        // Deletion waits for the event loop, so a block is not destroyed in the middle of a signal
        // from one of its own buttons. The layout item is separate from the widget and belongs to
        // this code once taken.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (available_width < 1) {
        const int width = central ? central->width() : this->width();
        if (width > 0)
            available_width = width;
    }

    QStringList names;
    {
        Settings store;
        names = store.get_favoris_group_names();
    }
    // The unnamed list comes first and gets its block even when it holds no favourite.
    add_table_favoris(QString());
    for (const QString &name : std::as_const(names))
        add_table_favoris(name);

    if (scroll_content)
        scroll_content->adjustSize();
    if (scroll_area && scroll_area->widget())
        scroll_area->widget()->updateGeometry();
}

// Builds one block from the inside out: the table with its model and delegate, the title row with
// its buttons, then the colours. The table starts as a child of the page and moves into the block
// when added to its layout, so deleting the block later releases the table, model and delegate
// too.
void MainConnectionWidget::add_table_favoris(const QString &list)
{
    register_widget_pointer_type();
    Http_singleton *state = Http_singleton::instance();

    Settings store;
    const int count = int(store.get_favoris_list_for_group(list).size());
    // At a width of 800, 7 favourites give 3 columns and 3 rows. An empty named list still gets
    // one row, while the empty unnamed one starts as 0 by 0 until the reload, which gives at least
    // one row to each table.
    int columns = 0;
    int rows = 0;
    if (count > 0) {
        columns = column_count_for_width(available_width);
        rows = rows_for(count, columns);
    } else if (!list.isEmpty()) {
        columns = column_count_for_width(available_width);
        rows = 1;
    }

    auto *table = new FavorisTableView(this);
    table->set_group_name(list);
    if (QStyle *fusion = fusion_style())
        table->setStyle(fusion);
    table->setStyleSheet(table_style_sheet(QStringLiteral("rgba(0, 0, 0, 0)")));
    table->setToolTip(QString());
    // Cells are 260 by 100 and cannot be resized by hand: column_count_for_width counts on the
    // 260, and the reload multiplies the row count by the 100.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setDefaultSectionSize(260);
    table->verticalHeader()->setDefaultSectionSize(100);

    auto *model = new FavorisModel(table);
    model->set_grid_size(columns, rows);
    model->load_group(list);
    table->setModel(model);
    connect(table, &FavorisTableView::change_favoris_group, this, &MainConnectionWidget::change_favoris_group);

    auto *delegate = new FavorisItemDelegate(model, table);
    // Released with its table: a view does not own its delegate.
    delegate->setParent(table);
    connect(delegate, &FavorisItemDelegate::connect, this, &MainConnectionWidget::connectFavoris);
    connect(delegate, &FavorisItemDelegate::option_menu, this, &MainConnectionWidget::customMenuRequested);
    table->setItemDelegate(delegate);

    tables.append(table);

    auto *block = new QWidget;
    block->setProperty("groupName", list);
    auto *blockLayout = new QVBoxLayout(block);
    // The block is 20 pixels taller than its title and table: a gap below
    // the title and one below the cards.
    blockLayout->setContentsMargins(0, 0, 0, 10);
    blockLayout->setSpacing(10);
    auto *title = new TitleDropWidget(this, list);
    auto *titleLayout = new QHBoxLayout(title);
    connect(title, &TitleDropWidget::dropOnTitle, this, &MainConnectionWidget::drop_on_title);

    // A click carries no list to the slot, so the list's name is kept as the object name of the
    // button.
    auto makeButton = [&](const QString &icon, const QString &tip, void (MainConnectionWidget::*slot)()) {
        auto *button = new QPushButton(QIcon(icon), QString(), title);
        button->setObjectName(list);
        button->setToolTip(tip);
        button->setStyleSheet(QStringLiteral("QPushButton:hover        { background-color: #33cccccc;}"));
        connect(button, &QPushButton::clicked, this, slot);
        return button;
    };
    QPushButton *deleteButton = makeButton(QStringLiteral(":/imgs/delete.png"), QStringLiteral("Supprimer la liste"),
                                           &MainConnectionWidget::delete_group);
    QPushButton *colourButton = makeButton(QStringLiteral(":/imgs/color-solid.png"),
                                           QStringLiteral("Coloriser la liste"), &MainConnectionWidget::color_group);
    QPushButton *exportButton = makeButton(QStringLiteral(":/imgs/upload_white.png"),
                                           QStringLiteral("Exporter la liste"), &MainConnectionWidget::export_group);

    auto *label = new QLabel(list, title);
    label->setMaximumHeight(30);
    // Mouse events over the text go to the title row underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A named list uses its stored colour; the unnamed list, or one without a colour, takes the
    // page background.
    QString colour;
    if (!list.isEmpty())
        colour = store.get_group_color(store.get_favoris_group_key(list));
    if (colour.isEmpty())
        colour = state->get_background_color();
    // A short form gets a zero alpha in front: "#FFCC00" becomes "#00FFCC00", so the title row is
    // transparent and shows the block behind it. A longer value is taken as it is.
    if (colour.size() <= 7)
        colour = QStringLiteral("#00") + QString(colour).remove(QLatin1Char('#'));
    // Black text when the red part is FF, as in "#00FFCC00", and white otherwise, as for
    // "#001B1B1B".
    const QString text = colour.contains(QLatin1String("#00FF")) || colour.contains(QLatin1String("#00ff"))
        ? QStringLiteral("#000000")
        : QStringLiteral("#FFFFFF");
    const QString titleStyle = QStringLiteral("QWidget { background-color:") + colour
        + QStringLiteral("; border:0px; border-image: transparent; color:") + text
        + QStringLiteral("; font: 23px; }") + QStringLiteral("QPushButton { background-color:") + colour
        + QStringLiteral("; color:") + text + QStringLiteral("; border:0px solid ") + text
        + QStringLiteral("; border-image: transparent; font: 12px; }");
    label->setStyleSheet(titleStyle);
    title->setStyleSheet(titleStyle);

    if (!list.isEmpty()) {
        titleLayout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
        titleLayout->addWidget(deleteButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        titleLayout->addWidget(colourButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        titleLayout->addWidget(exportButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        titleLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        blockLayout->addWidget(title);
    } else {
        // The unnamed list has no title row: it is built for the height
        // rule and the drop handler, but never shown.
        label->setGeometry(QRect());
        title->setParent(block);
        title->hide();
    }
    // Equal minimum and maximum fix the height, which the reload adds to the block: a label 30
    // high gives 51, one with an empty geometry gives 21.
    title->setMinimumHeight(label->height() + 21);
    title->setMaximumHeight(label->height() + 21);

    // Guarded pointers, so the reload finds null instead of a dangling address if either widget
    // goes first.
    table->setProperty(kGroupWidget, QVariant::fromValue(QPointer<QWidget>(block)));
    table->setProperty(kTitleWidget, QVariant::fromValue(QPointer<QWidget>(title)));
    blockLayout->addWidget(table);

    // The same colour with alpha 33, about a fifth opaque: "#00FFCC00" becomes "#33FFCC00". A
    // colour with another alpha is unchanged.
    QString blockColour = colour;
    blockColour.replace(QLatin1String("#00"), QLatin1String("#33"));
    block->setStyleSheet(QStringLiteral("QWidget { background-color:") + blockColour
                         + QStringLiteral("; border: 0px solid #FFFFFF; color:") + state->get_line_favorite_color()
                         + QStringLiteral("; font: bold 15px;}"));
    groups_layout->addWidget(block);
}

// Refills each table in place and works out the heights of table and block for the current width.
// The flag makes a nested call return at once, as resizing widgets can set off further events; any
// new way out after it is set must clear it again, or no later reload would run.
void MainConnectionWidget::reload_tables_favoris()
{
    if (reloading)
        return;
    reloading = true;

    tables.removeAll(QPointer<FavorisTableView>());
    const int columns = column_count_for_width(available_width);
    for (const QPointer<FavorisTableView> &table : std::as_const(tables)) {
        if (!table)
            continue;
        QWidget *block = widget_property(table, kGroupWidget);
        QWidget *title = widget_property(table, kTitleWidget);
        auto *model = qobject_cast<FavorisModel *>(table->model());
        if (!model)
            continue;
        const QString list = model->group_name();
        int count = 0;
        {
            Settings store;
            count = int(store.get_favoris_list_for_group(list).size());
        }
        // An empty list counts as one favourite, so its table keeps a row of height instead of
        // shrinking to nothing.
        const int rows = rows_for(std::max(count, 1), columns);
        model->set_grid_size(columns, rows);
        model->load_group(list);

        // The table is made as tall as all its rows, which leaves the scrolling to the page's
        // scroll area. With 3 rows of 100 that is 300 plus the frame on both sides, and the header
        // if it is not hidden.
        int height = rows * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth();
        if (!table->horizontalHeader()->isHidden())
            height += table->horizontalHeader()->height();
        table->setFixedHeight(height);
        table->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        if (block) {
            // Added only after the table has taken its own height, since from here on the sum is
            // for the block. For 300 and a title of 51 the block gets 371, frame aside.
            if (title)
                height += title->height();
            block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            block->setFixedHeight(height + 20);
            block->updateGeometry();
        }
        // Emptied with the refill, so that no key from an earlier drag is left for a later drop.
        table->set_dragged_name(QString());
    }
    // Applies the new heights now rather than at the next layout pass.
    if (groups_layout) {
        groups_layout->invalidate();
        groups_layout->activate();
    }
    reloading = false;
}
