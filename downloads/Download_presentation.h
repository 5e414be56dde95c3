#pragma once

#include <QWidget>

class Presentation_Interface;
class QTabWidget;
class QVBoxLayout;

// The downloads panel of the "TELECHARGEMENTS" tab: running, finished and
// failed rows, each kind on its own page.
class Download_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit Download_presentation(QWidget *parent = nullptr);

    void add_item(Presentation_Interface *row);
    int active_download_count() const;
    // Asks whether the running downloads may be cancelled; true on "Oui".
    bool confirm_cancel_active(QWidget *parent);
    QList<Presentation_Interface *> rows() const;
    QTabWidget *pages() const { return m_pages; }

private:
    QTabWidget *m_pages = nullptr;
    QVBoxLayout *m_running = nullptr;
};

// Gives the panel that geometry and lets it grow with its host.
void fit_download_panel(QWidget *panel, const QRect &geometry);
