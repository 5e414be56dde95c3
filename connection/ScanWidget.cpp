/*
 * Builds the scanner panel and ties one Scan at a time to its table. doScan() replaces the
 * previous scan by a new one on the address chosen in the combo box; its emit_ip fills rows and
 * its finish gives the button back. A double click sends the row's address and port out through
 * the panel's own emit_ip, and closing the window sends an empty pair there. A scan is dropped
 * through release_scan(), which cuts its connections before stopping it.
 */
#include "connection/ScanWidget.h"

#include "app/Log.h"
#include "connection/Scan.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ScanWidget::ScanWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("container"));
    setWindowFlag(Qt::WindowCloseButtonHint);

    busy_bar = new QProgressBar(this);
    // Equal bounds give a busy animation: the scan reports no progress to show.
    busy_bar->setRange(0, 0);
    busy_bar->setTextVisible(false);
    busy_bar->hide();

    scan_button = new QPushButton(tr("&Scanner"), this);
    connect(scan_button, &QPushButton::clicked, this, &ScanWidget::doScan);
    scan_button->setStyleSheet(QStringLiteral(
        "QPushButton {  font-size: 15px;  font-weight: 600;  padding: 10px 18px;  background-color: #E0E0E0;  "
        "border-radius: 8px;  color: #000000;  border: 1px solid #C8C8C8;}QPushButton:hover {  background-color: "
        "#D5D5D5;  border: 1px solid #BFBFBF;}QPushButton:pressed {  background-color: #C9C9C9;  border: 1px solid "
        "#B5B5B5;}QPushButton:disabled {  background-color: #BEBEBE;  color: #777777;  border: 1px solid #AFAFAF;}"));

    table = new QTableWidget(0, 2, this);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setHorizontalHeaderLabels({tr("Serveur"), tr("Port")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setHighlightSections(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(24);
    table->setStyleSheet(QStringLiteral(
        "QTableWidget {  border: 1px solid #444444;  border-radius: 3px;  background-color: #1B1B1B;  color: "
        "#ffffff;  font-size: 12pt;}QTableWidget::item {  padding: 6px;}QTableWidget::item:selected {  "
        "background-color: #202F4E;  color: #ffffff;}QHeaderView::section {  background-color: #2c2c2c;  color: "
        "#ffffff;  padding: 4px 6px;  border: 0px;  border-bottom: 1px solid #444444;}"));
    connect(table, &QTableWidget::cellDoubleClicked, this, &ScanWidget::openFileOfItem);

    interface_combo = new QComboBox(this);
    interface_combo->setStyleSheet(QStringLiteral(
        "QComboBox {  padding: 3px 6px;  font-size: 14px;  color: black;  background-color: #ffffff;  border: 1px "
        "solid #ced4da;  border-radius: 3px;}QComboBox:hover {  border-color: #80bdff;}QComboBox "
        "QAbstractItemView {  background-color: #444444;  color: #ffffff;  selection-background-color: #666666;}"));
    fill_interfaces();

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("close"));
    close->setFlat(true);
    close->setIcon(QIcon(QStringLiteral(":/imgs/closesvg.svg")));
    close->setIconSize(QSize(16, 16));
    connect(close, &QPushButton::clicked, this, &ScanWidget::close_widget);

    auto *top = new QHBoxLayout;
    top->addWidget(interface_combo, 1);
    top->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(scan_button);
    layout->addWidget(table, 1);
    layout->addWidget(busy_bar);
}

void ScanWidget::fill_interfaces()
{
    for (const QNetworkInterface &each : QNetworkInterface::allInterfaces()) {
        const auto flags = each.flags();
        // Interfaces that are down, loopback ones and those with an all-zero hardware address are
        // passed over; one that reports no hardware address at all is not excluded by this test.
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)
            || each.hardwareAddress() == QLatin1String("00:00:00:00:00:00"))
            continue;
        // One entry for each IPv4 address, so an interface with two appears twice. The bare
        // address goes in the item data, which doScan() reads back instead of cutting up the
        // label.
        for (const QNetworkAddressEntry &entry : each.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            interface_combo->addItem(each.humanReadableName() + QStringLiteral(" - ") + entry.ip().toString(),
                                     entry.ip().toString());
        }
    }
    int widest = 0;
    const QFontMetrics metrics(interface_combo->font());
    for (int i = 0; i < interface_combo->count(); ++i) {
        interface_combo->setItemData(i, QSize(30, 26), Qt::SizeHintRole);
        widest = std::max(widest, metrics.horizontalAdvance(interface_combo->itemText(i)));
    }
    if (interface_combo->count() > 0)
        interface_combo->setCurrentIndex(0);
    interface_combo->view()->setTextElideMode(Qt::ElideNone);
    interface_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The popup does not elide its labels, so it gets their full width, while the minimum of the
    // box stops at 400: a widest label of 500 gives 532 and 400, one of 300 gives 332 and 352.
    interface_combo->view()->setMinimumWidth(widest + 32);
    interface_combo->setMinimumWidth(std::min(widest + 52, 400));
}

void ScanWidget::release_scan()
{
    if (!scan)
        return;
    // Must come before stop(), which emits finish() at once on a running scan: scanFinished()
    // would then be called for a scan being dropped.
    scan->disconnect(this);
    scan->stop();
    scan->deleteLater();
    scan = nullptr;
}

void ScanWidget::doScan()
{
    // A call during a running scan changes nothing; the slot is public, so the disabled button
    // alone does not prevent one.
    if (scan && scan->is_running())
        return;
    release_scan();
    const QString address = interface_combo->currentIndex() >= 0 ? interface_combo->currentData().toString()
                                                                  : QString();
    // With no address in the combo box, Scan looks for one itself. Either constructor starts the
    // scan, yet the connections below miss nothing: rows and the end are signalled later, from the
    // event loop.
    scan = address.isEmpty() ? new Scan(this) : new Scan(address, this);
    table->setRowCount(0);
    connect(scan, &Scan::emit_ip, this, &ScanWidget::insertRow);
    connect(scan, &Scan::finish, this, &ScanWidget::scanFinished);
    busy_bar->show();
    scan_button->setEnabled(false);
}

void ScanWidget::insertRow(const QString &address, const QString &port)
{
    log(QStringLiteral("[Info] Network Scanner View :: insert ") + address);
    const int row = table->rowCount();
    table->insertRow(row);
    // A missing port is shown as 443, and openFileOfItem() sends the text of the cell, so this
    // default is also the port handed on.
    const QStringList texts{address, port.isEmpty() ? QStringLiteral("443") : port};
    for (int column = 0; column < 2; ++column) {
        auto *item = new QTableWidgetItem(texts.at(column));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, column, item);
    }
}

void ScanWidget::openFileOfItem(int row, int)
{
    const QTableWidgetItem *addressItem = table->item(row, 0);
    if (!addressItem)
        return;
    const QTableWidgetItem *portItem = table->item(row, 1);
    const QString port = portItem ? portItem->text() : QStringLiteral("443");
    log(QStringLiteral("[Info] Network Scanner View :: open ") + addressItem->text());
    emit emit_ip(addressItem->text(), port);
}

void ScanWidget::scanFinished()
{
    busy_bar->hide();
    scan_button->setEnabled(true);
}

void ScanWidget::close_widget()
{
    log("[Info] Network Scanner View :: Close");
    // Only asks: the receiver decides what becomes of the panel, and a running scan is not stopped
    // here but in closeEvent().
    emit emit_close();
}

void ScanWidget::closeEvent(QCloseEvent *event)
{
    log("[Info] Network Scanner View :: Close Event catched");
    busy_bar->hide();
    // Done before the signal, so that no row or finish() reaches the panel once the receivers have
    // heard of the closing.
    release_scan();
    // An empty pair marks the closing, not a server; ServeurConnectionWidget::set_scanned_ip()
    // ignores such a pair.
    emit emit_ip(QString(), QString());
    QWidget::closeEvent(event);
}
