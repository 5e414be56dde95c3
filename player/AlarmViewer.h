#pragma once

#include "player/Vignette.h"

#include <QImage>
#include <QMainWindow>
#include <QString>

class QAbstractSlider;
class QLabel;
class QMenu;
class QScrollArea;

// A window showing one alarm picture or one snapshot, with "Enregistrer" to
// keep a copy. Openers create it without a parent and show it; it deletes
// itself when closed.
class AlarmViewer : public QMainWindow
{
    Q_OBJECT
public:
    explicit AlarmViewer(Vignette vignette);
    AlarmViewer(QImage image, QString name);

    bool set_image(const QImage &image, const QString &path);
    void adjust_scroll_bar(QAbstractSlider *bar, double factor);

    // Read-only views for the players and tests.
    QString source_path() const { return sourcePath; }
    QString suggested_name() const { return name; }
    QLabel *picture_label() const { return label; }
    QMenu *file_menu() const { return fileMenu; }

    // The snapshot name rules: path characters become '_', trailing blanks
    // and dots go, nothing left gives "fichier".
    static QString clean_name(QString name);
    // `path`, with ".jpg" added when its suffix is no picture format this
    // program writes ("….000" of a suggested name whose ".jpg" was deleted).
    static QString picture_name(const QString &path);

public slots:
    void fitToWindow();
    void save();

private:
    void create_view();
    void create_menu();
    bool write_copy(const QString &destination) const;

    QLabel *label = nullptr;
    QScrollArea *scrollArea = nullptr;
    QString sourcePath;
    QImage image;
    QString name;
    QMenu *fileMenu = nullptr;
};
