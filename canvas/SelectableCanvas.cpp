/*
 * Lays a see-through table of selectable cells over a JPEG fetched from a server, and turns the
 * selection into a list of cell numbers and back. The canvas requests the image through the
 * manager it is given; chunks gather in read_buffer, and the finished reply fills image_data,
 * which is decoded and scaled again at each paint. The table fills the canvas as its child, draws
 * above the picture and reports mouse input through mouse_released, which the canvas passes on as
 * onchange. Cell numbers depend on the model's column count, so a list fits only a grid as wide as
 * the one it was read from.
 */
#include "canvas/SelectableCanvas.h"

#include "app/FusionStyle.h"
#include "app/Log.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaType>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The grid's parts can be built by name through the meta-type system.
const int detection_view_type = qRegisterMetaType<DetectionTableview>("DetectionTableview");
const int image_model_type = qRegisterMetaType<ImageModel>("ImageModel");
const int pixel_delegate_type = qRegisterMetaType<PixelDelegate>("PixelDelegate");

} // namespace

// ---- DetectionTableview ---------------------------------------------------------------

DetectionTableview::DetectionTableview()
    : QTableView(nullptr)
{
}

QModelIndex DetectionTableview::cell_at(const QPointF &position) const
{
    return indexAt(position.toPoint());
}

// The pressed cell is toggled and its new state becomes the mode of the drag: pressing a selected
// cell makes the following moves deselect. QTableView's own handler is not called, as its
// selection rules would compete with this one.
void DetectionTableview::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex cell = cell_at(event->position());
    if (cell.isValid() && selectionModel()) {
        selecting = !selectionModel()->isSelected(cell);
        selectionModel()->select(cell, QItemSelectionModel::Toggle);
        last_cell = cell;
    }
    // Sent for presses and moves too, so listeners hear of a drag while it runs, and also when no
    // cell changed.
    emit mouse_released();
}

void DetectionTableview::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex cell = cell_at(event->position());
    // A move within the cell handled last is skipped, so the selection model is touched only when
    // the mouse enters another cell.
    if (cell.isValid() && cell != last_cell && selectionModel()) {
        selectionModel()->select(cell, selecting ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
        last_cell = cell;
    }
    emit mouse_released();
}

void DetectionTableview::mouseReleaseEvent(QMouseEvent *)
{
    emit mouse_released();
}

QString DetectionTableview::get_selected_index_list() const
{
    QStringList numbers;
    const int columns = model() ? model()->columnCount() : 0;
    // On a 10-column grid, row 2 column 3 gives 2 * 10 + 3 = 23. The numbers come in the selection
    // model's order, which is not sorted; no selection gives an empty text.
    if (selectionModel())
        for (const QModelIndex &cell : selectionModel()->selectedIndexes())
            numbers << QString::number(cell.row() * columns + cell.column());
    const QString text = numbers.join(QLatin1Char(','));
    log("DetectionTableview :: get_selected_index_list return " + text);
    return text;
}

void DetectionTableview::set_selected_index_list(const QString &list)
{
    if (!selectionModel() || !model())
        return;
    // The list replaces the selection rather than adding to it; an empty text splits into one
    // empty part, which is skipped, so it just clears.
    selectionModel()->clearSelection();
    const int columns = model()->columnCount();
    for (const QString &part : list.split(QLatin1Char(','))) {
        log("DetectionTableview :: index " + part);
        if (part.isEmpty() || columns <= 0)
            continue;
        bool ok = false;
        // Text that is not a number counts as cell 0.
        int n = part.toInt(&ok);
        if (!ok)
            n = 0;
        // The reverse of the numbering above: 23 on 10 columns is row 2, column 3. A number
        // outside the grid, such as 80 on 8 rows of 10, gives an invalid index and is passed over.
        const QModelIndex cell = model()->index(n / columns, n % columns);
        if (cell.isValid())
            selectionModel()->select(cell, QItemSelectionModel::Select);
    }
}

// ---- ImageModel -----------------------------------------------------------------------

ImageModel::ImageModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int ImageModel::rowCount(const QModelIndex &) const
{
    return rows;
}

int ImageModel::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant ImageModel::data(const QModelIndex &, int) const
{
    return QVariant();
}

QVariant ImageModel::headerData(int, Qt::Orientation, int role) const
{
    // The 640x480 area is shared out evenly: 10 columns and 8 rows give 64x60. The test on both
    // counts also keeps the divisions from meeting a zero.
    if (role == Qt::SizeHintRole && rows > 0 && columns > 0)
        return QSize(640 / columns, 480 / rows);
    return QVariant();
}

void ImageModel::set_rows(int value)
{
    // A reset makes attached views read the size again and drops their selection, so a selection
    // that must survive has to be read before and set after.
    beginResetModel();
    rows = value;
    endResetModel();
}

void ImageModel::set_columns(int value)
{
    beginResetModel();
    columns = value;
    endResetModel();
}

void ImageModel::set_grid(int rows_, int columns_)
{
    // Both counts change within one reset, so a view does not meet the new rows with the old
    // columns.
    beginResetModel();
    rows = rows_;
    columns = columns_;
    endResetModel();
}

void ImageModel::set_image(const QImage &value)
{
    beginResetModel();
    image = value;
    endResetModel();
}

// ---- PixelDelegate --------------------------------------------------------------------

PixelDelegate::PixelDelegate(QObject *parent)
    : QAbstractItemDelegate(parent)
{
}

void PixelDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Unselected cells are left unpainted, so whatever lies beneath them stays visible.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.highlight());
}

QSize PixelDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(pixel_size, pixel_size);
}

void PixelDelegate::setPixelSize(int size)
{
    pixel_size = size;
}

// ---- SelectableCanvas -----------------------------------------------------------------

SelectableCanvas::SelectableCanvas(const QString &serv_url, const QString &img_src, QNetworkAccessManager *manager_,
                                   QWidget *parent)
    : QWidget(parent)
    , image_model(new ImageModel(this))
    , image_source(serv_url + img_src)
    , server_url(serv_url)
    , manager(manager_)
{
    log("SelectableCanvas :: INIT Serv_url        " + serv_url);
    log("SelectableCanvas :: INIT img_src         " + img_src);
    log("SelectableCanvas :: INIT p_image_source  " + image_source);
    // With the 10 columns below this makes 80 cells, numbered 0 to 79.
    image_model->set_rows(8);
    image_model->set_columns(10);

    table_view = new DetectionTableview;
    table_view->setShowGrid(true);
    if (QStyle *fusion = fusion_style())
        table_view->setStyle(fusion);
    // The picture is painted by the canvas beneath the table, so the background must be
    // transparent and the selection colour only partly opaque.
    table_view->setStyleSheet(QStringLiteral(
        " QTableView { background-color:transparent; border: 0px solid white; gridline-color: gray; "
        "selection-background-color:rgba(255, 0, 0, 80); }"));
    for (QHeaderView *header : {table_view->horizontalHeader(), table_view->verticalHeader()}) {
        header->hide();
        // Stretched sections share the widget's size; a larger minimum would keep the grid from
        // shrinking with a small canvas and push cells out of line with the picture.
        header->setMinimumSectionSize(1);
        header->setSectionResizeMode(QHeaderView::Stretch);
    }
    table_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    table_view->setModel(image_model);
    connect(table_view, &DetectionTableview::mouse_released, this, &SelectableCanvas::tableview_mouse_released);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_view);
    emit loaded();
    fit_cells();
    send_request();
}

void SelectableCanvas::send_request()
{
    log("SelectableCanvas :: send_request " + image_source);
    // Without a manager the canvas still works as a bare grid.
    if (!manager)
        return;
    // Bytes of an earlier request must not end up in front of the new image.
    read_buffer.clear();
    QNetworkRequest request{QUrl(image_source)};
    // A server that never answers ends the request as a failure.
    request.setTransferTimeout(15000);
    reply = manager->get(request);
    connect(reply, &QNetworkReply::readyRead, this, &SelectableCanvas::read_data);
    // This runs for each new image with the same manager; a second connection would call
    // get_response twice for one reply.
    connect(manager, &QNetworkAccessManager::finished, this, &SelectableCanvas::get_response, Qt::UniqueConnection);
}

void SelectableCanvas::read_data()
{
    if (reply)
        read_buffer.append(reply->readAll());
}

void SelectableCanvas::get_response(QNetworkReply *finished)
{
    // The manager is its creator's: only this widget's own reply counts.
    if (finished != reply)
        return;
    // read_data has already taken the chunks it was told of, so readAll gives just the rest. With
    // an empty buffer the reply still holds the whole body.
    if (!read_buffer.isEmpty()) {
        read_buffer.append(finished->readAll());
        image_data = read_buffer;
    } else {
        image_data = finished->readAll();
    }
    // The reply is still in use by the manager's signal here, so it is deleted later from the
    // event loop; the QPointer then turns null by itself.
    finished->deleteLater();
    update();
    fit_cells();
}

void SelectableCanvas::tableview_mouse_released()
{
    emit onchange();
}

QString SelectableCanvas::get_matrix() const
{
    log("SelectableCanvas :: get_matrix ");
    return table_view->get_selected_index_list();
}

void SelectableCanvas::set_matrix(const QString &matrix)
{
    log("SelectableCanvas :: set_matrix  + " + matrix);
    table_view->set_selected_index_list(matrix);
}

void SelectableCanvas::set_image(const QString &path)
{
    log("SelectableCanvas :: set_image  + " + path);
    // The two texts are joined as they stand, so any separator must be part of one of them. The
    // old picture stays on screen until the new reply finishes.
    image_source = server_url + path;
    send_request();
}

void SelectableCanvas::fit_cells()
{
    table_view->resizeColumnsToContents();
    table_view->resizeRowsToContents();
}

void SelectableCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    draw_image(painter);
}

void SelectableCanvas::draw_image(QPainter &painter)
{
    if (image_data.isEmpty())
        return;
    QImage image;
    if (!image.loadFromData(image_data, "JPEG"))
        return;
    // The aspect ratio is given up so that the picture covers the same area as the grid and each
    // cell keeps lying over the same part of it.
    image = image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QColor grey(128, 128, 128);
    const QPoint corners[] = {{image.width() - 1, image.height() - 1}, {image.width() / 2, image.height() - 1},
                              {0, image.height() - 1}, {0, 0}};
    bool complete = true;
    for (const QPoint &p : corners)
        if (image.valid(p) && image.pixelColor(p) == grey)
            complete = false;
    if (complete && reply) {
        disconnect(reply, &QNetworkReply::readyRead, this, &SelectableCanvas::read_data);
        if (manager)
            disconnect(manager, &QNetworkAccessManager::finished, this, &SelectableCanvas::get_response);
    }
    painter.drawImage(0, 0, image);
}

void SelectableCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
    fit_cells();
}
