/*
 * Declares a canvas that shows a server's image under a grid of cells, together with the table,
 * model and delegate such a grid is made of. The canvas owns the table and the model: the model
 * gives the grid's size, the table handles the mouse and keeps the selection. Callers exchange
 * that selection as text through get_matrix and set_matrix, and learn of mouse input through
 * onchange.
 */
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QByteArray>
#include <QImage>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

// The grid of selectable cells over a server image; cells are numbered
// row × columns + column.
class DetectionTableview : public QTableView
{
    Q_OBJECT
public:
    DetectionTableview();

    QString get_selected_index_list() const;
    void set_selected_index_list(const QString &list);

signals:
    // Despite its name it is sent on press and on move as well as on release.
    void mouse_released();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QModelIndex cell_at(const QPointF &position) const;

    // What a drag does to the cells it enters: true selects, false deselects. Set by each press on
    // a cell.
    bool selecting = true;
    // The cell a press or move handled last, so that small moves inside it do nothing.
    QModelIndex last_cell;
};

// Carries the grid's size; its cells hold no data, so the view has no content of its own to draw
// over the picture.
class ImageModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ImageModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_rows(int rows);
    void set_columns(int columns);
    void set_grid(int rows, int columns);
    void set_image(const QImage &image);

private:
    QImage image;
    qint32 rows = 0;
    qint32 columns = 0;
};

// Paints a cell as a plain highlight when selected and asks for square cells of pixel_size.
class PixelDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    explicit PixelDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

public slots:
    void setPixelSize(int size);

private:
    qint32 pixel_size = 10;
};

// An image fetched from the server with a grid of cells laid over it, whose
// selection can be read and set as a list of cell numbers.
class SelectableCanvas : public QWidget
{
    Q_OBJECT
public:
    SelectableCanvas(const QString &serv_url, const QString &img_src, QNetworkAccessManager *manager,
                     QWidget *parent = nullptr);

    Q_INVOKABLE QString get_matrix() const;
    Q_INVOKABLE void set_matrix(const QString &matrix);
    Q_INVOKABLE void set_image(const QString &path);

    DetectionTableview *table() const { return table_view; }
    ImageModel *model() const { return image_model; }
    QByteArray image_bytes() const { return image_data; }

signals:
    void onchange();
    void loaded();

public slots:
    void get_response(QNetworkReply *reply);
    void tableview_mouse_released();
    void read_data();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The empty handlers leave the event accepted, so a click on the canvas does not travel on to
    // its parent.
    void mousePressEvent(QMouseEvent *) override {}
    void mouseMoveEvent(QMouseEvent *) override {}
    void mouseReleaseEvent(QMouseEvent *) override {}

private:
    void send_request();
    void fit_cells();
    void draw_image(QPainter &painter);

    DetectionTableview *table_view = nullptr;
    ImageModel *image_model = nullptr;
    QString image_source;
    QString server_url;
    // Both objects can be deleted elsewhere; the guarded pointers then read as null.
    QPointer<QNetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    QByteArray image_data;
    // Holds the chunks of the running request, while image_data keeps the last finished one for
    // painting.
    QByteArray read_buffer;
};
