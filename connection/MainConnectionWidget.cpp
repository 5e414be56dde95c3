/*
 * Builds the page's frame and keeps it in step with its size and with the store. ensureUiBuilt
 * makes each missing part once and places it in the central layout, so the other entry points can
 * call it freely before they touch a widget. A new size is stored and answered, after a short
 * delay, by refilling the existing tables; a change of global group comes back as a refresh signal
 * and rebuilds the list blocks as well. Both paths share available_width, which decides the number
 * of card columns.
 */
#include "connection/MainConnectionWidget.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "browser/UrlForLog.h"
#include "connection/ConnectionTest.h"
#include "connection/DropableScrollArea.h"
#include "connection/FavorisTableView.h"
#include "connection/GlobalFavoritesManagement.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The colour is pasted in as the background; combo_style uses the same margins and sizes, so
// buttons and selector line up in the bar.
QString bar_button_style(const QString &line)
{
    return QStringLiteral("QPushButton { border-image:#b4b4b4; background:") + line
        + QStringLiteral("; border-style:solid; border-width:0px; border-radius:0px; color:black; font:bold 14px; "
                         "margin:2px; margin-left:10px; line-height:35px; text-align:center; "
                         "text-decoration:none; width:200px; height:35px; }"
                         "QPushButton:hover { background-color:#cccccc; }");
}

QString group_button_style()
{
    return QStringLiteral("QPushButton { border-image:#b4b4b4; border-style:solid; border-width:1px; }"
                          "QPushButton:hover { background-color:#cccccc; }"
                          "QToolTip { border:1px solid silver; background-color:white; color:black; }");
}

QString combo_style(const QString &line)
{
    return QStringLiteral("QComboBox { border-image:#b4b4b4; background:") + line
        + QStringLiteral("; border-style:solid; border-width:0px; border-radius:0px; color:black; font:bold 14px; "
                         "margin:2px; margin-left:10px; line-height:35px; text-align:center; "
                         "text-decoration:none; width:200px; height:35px; }"
                         "QComboBox QAbstractItemView { border:2px solid darkgray; background-color:white; }"
                         "QComboBox:items { color:black; background:white; }"
                         "QListView { color:black; background:white; }");
}
} // namespace

MainConnectionWidget::MainConnectionWidget(int width, int height)
    : QWidget(nullptr)
    , available_width(width)
    , available_height(height)
{
    central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    central->setAcceptDrops(true);

    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(central);

    connection_test = new ConnectionTest(this);
    connection_test->set_ssl_save_allowed(true);

    // Single shot: set_available_size restarts it, so a burst of resizes ends in one refill of the
    // tables.
    layout_timer = new QTimer(this);
    layout_timer->setSingleShot(true);
    connect(layout_timer, &QTimer::timeout, this, &MainConnectionWidget::reload_tables_favoris);

    // The negative size means "none given", so the width and height from the constructor are kept
    // at this point.
    ensureUiBuilt(-1, -1, true);
    QTimer::singleShot(0, this, &MainConnectionWidget::reload_tables_favoris);
}

MainConnectionWidget::~MainConnectionWidget()
{
    // The global groups object has no parent: it belongs to the page.
    delete global_favorites;
}

QList<FavorisTableView *> MainConnectionWidget::favorite_tables() const
{
    QList<FavorisTableView *> result;
    for (const QPointer<FavorisTableView> &table : tables) {
        // A guarded pointer turns null when its table is destroyed; such entries are left out here
        // and purged by reload_tables_favoris.
        if (table)
            result.append(table);
    }
    return result;
}

// The test for 539 also guards the division: a width of 100 would give 80 / 260 = 0 columns, and
// rows are later worked out by dividing by this result. At 540 the formula gives 520 / 260 = 2, at
// 799 still 2, and at 800 it gives 3.
int MainConnectionWidget::column_count_for_width(int width)
{
    return width > 539 ? (width - 20) / 260 : 1;
}

// Can be called again at any time: parts that exist are kept, and only the background, the group
// selector and the address band are renewed. A width or height of zero or less leaves the known
// size alone. The tables are laid out again only for the initial call or when a valid size differs
// from the known one.
void MainConnectionWidget::ensureUiBuilt(int width, int height, bool initial)
{
    log("[INFO] Main connection page :: ensureUiBuilt " + QString::number(width) + "x" + QString::number(height));

    bool sizeChanged = false;
    if (width > 0 && height > 0) {
        sizeChanged = width != available_width || height != available_height;
        available_width = width;
        available_height = height;
    }

    if (!central_layout) {
        QLayout *existing = central->layout();
        // A widget holds one layout at a time, so a vertical one already there is adopted. With
        // another kind the build stops before any part is made, which is why the methods below
        // test their widgets for null.
        if (auto *vertical = qobject_cast<QVBoxLayout *>(existing)) {
            central_layout = vertical;
        } else if (existing) {
            log(QStringLiteral("[ERROR] centralWidget already has a non-VBox layout (%1). Refusing to delete it. "
                               "Fix caller/constructor invariants.")
                    .arg(QString::fromLatin1(existing->metaObject()->className())));
            return;
        } else {
            central_layout = new QVBoxLayout(central);
            central_layout->setSpacing(0);
            central_layout->setContentsMargins(0, 0, 0, 0);
        }
    }

    // The style sheet set next selects the widget by this object name.
    central->setObjectName(QStringLiteral("central"));
    central->setAcceptDrops(true);
    apply_background_style();

    // Guarded pointer: if the band has been destroyed, the next call makes and connects a new one.
    if (!server_widget) {
        server_widget = new ServeurConnectionWidget(central);
        // Both the signal and the slot are overloaded, so each signature has to be named and tied
        // to the slot with the same parameters.
        connect(server_widget, qOverload<QString, QString, bool>(&ServeurConnectionWidget::trigger), this,
                qOverload<QString, QString, bool>(&MainConnectionWidget::connect_url));
        connect(server_widget, qOverload<QString, QString, QString, bool>(&ServeurConnectionWidget::trigger), this,
                qOverload<QString, QString, QString, bool>(&MainConnectionWidget::connect_url));
        connect(server_widget, qOverload<QString, QString, bool, QString, bool>(&ServeurConnectionWidget::trigger),
                this, qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::connect_url));
        connect(server_widget,
                qOverload<QString, QString, QString, bool, QString, bool>(&ServeurConnectionWidget::trigger), this,
                qOverload<QString, QString, QString, bool, QString, bool>(&MainConnectionWidget::connect_url));
        connect(server_widget, &ServeurConnectionWidget::beginConnect, this, &MainConnectionWidget::_begin_connect);
        connect(server_widget, &ServeurConnectionWidget::stopConnect, this, &MainConnectionWidget::_stop_connect);
        server_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        server_widget->setFixedHeight(125);
    }

    if (!scroll_area) {
        scroll_area = new DropableScrollArea(central);
        scroll_area->set_page(this);
        scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_area->setWidgetResizable(true);
        scroll_area->setAcceptDrops(true);
        scroll_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        scroll_area->setMinimumHeight(0);
        scroll_area->setStyleSheet(QStringLiteral("background-color:transparent; border:0px;"));
        connect(scroll_area, &DropableScrollArea::change_favoris_group, this,
                &MainConnectionWidget::change_favoris_group);
    }

    // Created without a parent because setWidget hands it to the scroll area. The top alignment
    // keeps the blocks together when they do not fill the height.
    if (!scroll_content) {
        scroll_content = new QWidget;
        scroll_content->setStyleSheet(
            QStringLiteral("QWidget { background-color:transparent; border:0px; border-image: transparent;}"));
        groups_layout = new QVBoxLayout(scroll_content);
        groups_layout->setAlignment(Qt::AlignTop);
        groups_layout->setSpacing(10);
        groups_layout->setContentsMargins(0, 0, 0, 0);
        scroll_area->setWidget(scroll_content);
    }

    if (!bar_widget)
        build_bottom_bar();

    // From top to bottom, with the layout stretch: only the scroll area has one, so it takes the
    // spare height between the band and the bar. The indexOf test keeps repeated calls from adding
    // a part twice.
    const QList<QPair<QWidget *, int>> parts{{server_widget, 0}, {scroll_area, 1}, {bar_widget, 0}};
    for (const auto &part : parts) {
        if (!part.first || central_layout->indexOf(part.first) >= 0)
            continue;
        if (part.first->parentWidget() != central)
            part.first->setParent(central);
        central_layout->addWidget(part.first, part.second);
    }

    refreshGlobalFavoritesCombo();

    // With no usable width yet, the largest measured one is taken, and at least 1.
    if (available_width < 1)
        available_width = std::max({central->width(), this->width(), 1});
    layout_address_band(0, 0, available_width, 125);

    if (initial) {
        // A width of 0 or 1 means that central has not been laid out, so the measuring waits for
        // the event loop.
        if (central->width() <= 1)
            QTimer::singleShot(0, this, &MainConnectionWidget::relayout_tables_favoris);
        else
            relayout_tables_favoris();
    } else if (sizeChanged) {
        relayout_tables_favoris();
    }
}

void MainConnectionWidget::build_bottom_bar()
{
    const QString line = Http_singleton::instance()->get_line_favorite_color();
    bar_layout = new QHBoxLayout;
    bar_widget = new QWidget(central);
    bar_widget->setObjectName(QStringLiteral("bottom_bar"));
    bar_widget->setLayout(bar_layout);
    bar_widget->setStyleSheet(QStringLiteral("background:#1B1B1B"));
    bar_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar_widget->setFixedHeight(60);

    // Returns the button so that the caller can give it an object name.
    auto addTextButton = [&](const QString &text, const QString &icon, void (MainConnectionWidget::*slot)()) {
        auto *button = new QPushButton(QIcon(icon), text, bar_widget);
        button->setMaximumWidth(200);
        button->setFixedHeight(35);
        button->setStyleSheet(bar_button_style(line));
        connect(button, &QPushButton::clicked, this, slot);
        bar_layout->addWidget(button, 0);
        return button;
    };
    addTextButton(QStringLiteral("Créer une liste..."), QStringLiteral(":/imgs/plus.png"),
                  &MainConnectionWidget::create_new_group)
        ->setObjectName(QStringLiteral("create_list"));
    addTextButton(QStringLiteral("Exporter les favoris"), QStringLiteral(":/imgs/upload.png"),
                  &MainConnectionWidget::favoris_export)
        ->setObjectName(QStringLiteral("export_favorites"));
    addTextButton(QStringLiteral("Importer les favoris"), QStringLiteral(":/imgs/download.png"),
                  &MainConnectionWidget::favoris_import)
        ->setObjectName(QStringLiteral("import_favorites"));

    groups_combo = new QComboBox(bar_widget);
    groups_combo->setObjectName(QStringLiteral("global_groups"));
    groups_combo->setMaximumWidth(200);
    groups_combo->setFixedHeight(35);
    groups_combo->setStyleSheet(combo_style(line));
    bar_layout->addWidget(groups_combo, 1, Qt::AlignRight);

    // The two buttons below connect straight to this object, so it must exist before they are
    // made.
    ensure_global_favorites();

    auto addGroupButton = [&](const QString &icon, const QString &tip, const QString &name,
                              void (GlobalFavoritesManagement::*slot)()) {
        auto *button = new QPushButton(QIcon(icon), QString(), bar_widget);
        button->setObjectName(name);
        button->setToolTip(tip);
        button->setFixedSize(35, 35);
        button->setStyleSheet(group_button_style());
        connect(button, &QPushButton::clicked, global_favorites, slot);
        bar_layout->addWidget(button, 0, Qt::AlignRight);
    };
    addGroupButton(QStringLiteral(":/imgs/SVG/add.svg"), QStringLiteral("Créer un nouveau groupe"),
                   QStringLiteral("create_global_group"), &GlobalFavoritesManagement::create_new_group);
    addGroupButton(QStringLiteral(":/imgs/SVG/delete.svg"), QStringLiteral("Supprimer le groupe"),
                   QStringLiteral("remove_global_group"), &GlobalFavoritesManagement::remove_current_group);
}

void MainConnectionWidget::apply_background_style()
{
    Http_singleton *state = Http_singleton::instance();
    // The selector limits the logo to central itself; a bare rule would be inherited by every
    // child widget.
    central->setStyleSheet(QStringLiteral("QWidget#central{background:") + state->get_background_color()
                           + QStringLiteral(" url(") + state->get_external_path()
                           + QStringLiteral("external/logo.png); background-repeat: no-repeat; "
                                            "background-position: center; }"));
}

// Made on first use and kept for the life of the page. Its refresh signal leads to refreshUi, so
// the page follows each change the groups object reports.
void MainConnectionWidget::ensure_global_favorites()
{
    if (global_favorites)
        return;
    global_favorites = new GlobalFavoritesManagement;
    connect(global_favorites, &GlobalFavoritesManagement::refresh, this, &MainConnectionWidget::refreshUi,
            Qt::UniqueConnection);
}

void MainConnectionWidget::refreshGlobalFavoritesCombo()
{
    if (!groups_combo || !global_favorites)
        return;
    // Cut while the combo is refilled: filling it changes its text, which
    // must not select a group.
    disconnect(groups_combo, &QComboBox::currentTextChanged, global_favorites,
               &GlobalFavoritesManagement::set_selected_group);
    groups_combo->clear();

    Settings store;
    const QString current = store.get_global_favorites_current_groupname();
    log("[INFO] Main connection page :: refreshGlobalFavoritesCombo :: item selected " + current);
    const QStringList names = store.get_global_favorites_groupnames();
    groups_combo->addItems(names);
    // An empty current name is the default group, for which the first entry is shown.
    if (!current.isEmpty())
        groups_combo->setCurrentText(current);
    else
        groups_combo->setCurrentIndex(0);

    connect(groups_combo, &QComboBox::currentTextChanged, global_favorites,
            &GlobalFavoritesManagement::set_selected_group);

    // A current group missing from the list is replaced by the default one. That call emits
    // refresh, which runs refreshUi and so comes back into this method; the current name is empty
    // by then, so the second pass stops at this test.
    if (!current.isEmpty() && !names.contains(current))
        global_favorites->set_selected_group(QString());
}

// Keeps the blocks and changes only their grids, through the timer. The size is stored after
// ensureUiBuilt, which therefore sees no size change and does not rebuild the tables.
void MainConnectionWidget::set_available_size(const QSize &size)
{
    ensureUiBuilt(-1, -1, false);
    available_width = size.width();
    available_height = size.height();
    layout_timer->start(30);
    central->updateGeometry();
    if (central_layout)
        central_layout->invalidate();
}

// The order matters: the new tables have no fixed height until the reload gives them one. Used
// when the set of lists itself may have changed, as after a switch of global group.
void MainConnectionWidget::refreshUi()
{
    ensureUiBuilt(-1, -1, false);
    build_tables_favoris();
    reload_tables_favoris();
    refreshGlobalFavoritesCombo();
}

// The lighter refresh: it refills the tables that exist, so a list added or removed since the last
// build needs refreshUi.
void MainConnectionWidget::reloadFavoris()
{
    log("[INFO] Main connection page :: reloadFavoris");
    reload_tables_favoris();
    refreshGlobalFavoritesCombo();
}

void MainConnectionWidget::display_hidden_textbox()
{
    if (!server_widget)
        return;
    // isHidden reads the field's own flag, so the toggle also works while the page is not on
    // screen.
    if (QLineEdit *params = server_widget->getParamsLine())
        params->setVisible(params->isHidden());
}

// ---- the server address page ------------------------------------------------------------

void MainConnectionWidget::layout_address_band(int x, int y, int width, int height)
{
    if (server_widget)
        server_widget->setFrameGeometry(x, y, width, height);
}

void MainConnectionWidget::status_display(const QString &text)
{
    if (server_widget)
        server_widget->statusDisplay(text);
}

void MainConnectionWidget::error_text_display(const QString &text)
{
    if (server_widget)
        server_widget->errorTextDisplay(text);
}

void MainConnectionWidget::clear_display()
{
    if (server_widget)
        server_widget->clearDisplay();
}

QString MainConnectionWidget::error_text() const
{
    // The label is found by its object name inside the band; without a band or a label of that
    // name the result is an empty string.
    const QLabel *line = server_widget ? server_widget->findChild<QLabel *>(QStringLiteral("label_error")) : nullptr;
    return line ? line->text() : QString();
}

void MainConnectionWidget::show_error(const QString &message)
{
    error_text_display(message);
}
