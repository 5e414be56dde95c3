#pragma once

#include <QColor>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "connection/ConnectionTest.h"
#include "connection/DropableScrollArea.h"
#include "connection/FavorisTableView.h"
#include "connection/ServeurConnectionWidget.h"

class FavorisModel;
class GlobalFavoritesManagement;
class QComboBox;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;

// The connection page of the main view while no server is open: the server
// address band on top, one block per favourites list of the current global
// favourites group, and a bottom bar with the list and file buttons and the
// global group selector.
//
// Its slots fall in four groups, one source file each: the page itself
// (this file's .cpp), connecting (MainConnectionWidget_connect.cpp), editing
// favourites (MainConnectionWidget_edit.cpp), lists with export and import
// (MainConnectionWidget_lists.cpp) and the list blocks
// (MainConnectionWidget_blocks.cpp).
class MainConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    MainConnectionWidget(int width, int height);
    ~MainConnectionWidget() override;

    void set_available_size(const QSize &size);
    void ensureUiBuilt(int width, int height, bool initial);

    // The settings key of the favourite being dragged, shared by the drop
    // targets of the page.
    QString dragged_name() const { return m_dragged_name; }
    void set_dragged_name(const QString &key) { m_dragged_name = key; }

    QWidget *central_widget() const { return central; }
    QSize available_size() const { return QSize(available_width, available_height); }
    QList<FavorisTableView *> favorite_tables() const;
    QComboBox *global_groups_combo() const { return groups_combo; }
    QWidget *bottom_bar() const { return bar_widget; }
    DropableScrollArea *blocks_area() const { return scroll_area; }
    ServeurConnectionWidget *server_band() const { return server_widget; }
    ConnectionTest *favorite_connection_test() const { return connection_test; }
    QString selected_favorite_key() const { return selected_key; }
    QString selected_favorite_id() const { return selected_id; }

    // The address band's status line.
    QString error_text() const;
    void show_error(const QString &message);

    static QString table_style_sheet(const QString &colour);
    // Table columns for an available width: one up to 539 pixels, then one
    // per 260 pixels after a 20 pixel margin.
    static int column_count_for_width(int width);

public slots:
    void refreshUi();
    void reloadFavoris();
    void reload_tables_favoris();
    void display_hidden_textbox();

    // Connecting (MainConnectionWidget_connect.cpp).
    void connectFavoris(QModelIndex index, FavorisModel *model);
    void auto_connect_favoris();
    // An address that is no favourite (scanned, typed): the favourite clicked
    // before is no longer the one being connected.
    void connect_address(QString address, bool is_https);
    void checkConnect(QString address, bool is_https);
    // The check's one outcome, its fallback included.
    void checked(ConnectionTest::Outcome outcome);
    void errorsignal();
    void errorsignal(QString message);
    void do_register_ssl_warning(QString expiry);
    void do_register_ssl_certificate(QString expiry, QString fingerprint);
    void post(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void post(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain);
    void post(QString url_server, QString url_connection, bool is_vpn);
    void connect_url(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                     bool app_protection);
    void connect_url(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain);
    void connect_url(QString url_server, QString url_connection, bool is_vpn);
    void connect_url(QString url_server, QString url_connection, QString params, bool is_vpn, QString vpn_domain,
                     bool app_protection);
    void connect_url(QString url_server, QString url_connection, QString params, bool is_vpn, QString vpn_domain);
    void connect_url(QString url_server, QString url_connection, QString params, bool is_vpn);
    void _begin_connect();
    void _stop_connect();

    // Editing favourites (MainConnectionWidget_edit.cpp).
    void customMenuRequested(QPoint point, FavorisModel *model, FavorisTableView *table);
    void favoris_modify();
    void check_favoris_delete();
    void favoris_auto();
    void set_list_checked(bool checked);
    void set_global_group_checked(bool checked);
    void favoris_register(QString new_name);
    void check_pin_code(QString code);
    void change_favoris_group(QString favourite_key, QString list, int position);
    void drop_on_title(QString favourite_key, QString target_list);

    // Lists, export and import (MainConnectionWidget_lists.cpp).
    void create_new_group();
    void add_new_group(QString name);
    void delete_group();
    void color_group();
    void set_color_to_group(QColor colour);
    void export_group();
    void favoris_export();
    void favoris_import();

signals:
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void beginConnect();
    void stopConnect();

private:
    void forget_selected_favorite();
    // The page.
    void ensure_global_favorites();
    void apply_background_style();
    void refreshGlobalFavoritesCombo();
    void build_bottom_bar();
    void layout_address_band(int x, int y, int width, int height);
    void status_display(const QString &text);
    void error_text_display(const QString &text);
    void clear_display();

    // Connecting.
    void emit_connection(const QString &url_server, const QString &url_connection, bool is_vpn,
                         const QString &vpn_domain, bool app_protection);
    void emit_connection_once(const QString &url_server, const QString &url_connection, bool is_vpn,
                              const QString &vpn_domain, bool app_protection);

    // Editing.
    void favoris_delete();

    // List blocks.
    void build_tables_favoris();
    void add_table_favoris(const QString &list);
    void relayout_tables_favoris();

    ConnectionTest *connection_test = nullptr;
    QTimer *layout_timer = nullptr;
    int available_width = 0;
    int available_height = 0;
    QPointer<QVBoxLayout> central_layout;
    QPointer<QVBoxLayout> groups_layout;
    QHBoxLayout *bar_layout = nullptr;
    QPointer<QWidget> bar_widget;
    QComboBox *groups_combo = nullptr;
    GlobalFavoritesManagement *global_favorites = nullptr;
    QPointer<ServeurConnectionWidget> server_widget;
    QWidget *central = nullptr;
    QString selected_key;
    QString selected_id;
    QPointer<DropableScrollArea> scroll_area;
    QPointer<QWidget> scroll_content;
    QList<QPointer<FavorisTableView>> tables;
    QString m_dragged_name;
    bool reloading = false;

    // One action, one connection request: the server address page reports
    // a success twice when its parameters field holds text.
    QString last_connection;
    bool connection_pending_reset = false;
};
