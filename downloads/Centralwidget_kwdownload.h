#pragma once

#include <QWidget>

class Download_presentation;

// Host of the "TELECHARGEMENTS" tab: the downloads panel and the index the
// tab got when it was added.
class Centralwidget_kwdownload : public QWidget
{
    Q_OBJECT
public:
    explicit Centralwidget_kwdownload(QWidget *parent = nullptr);
    ~Centralwidget_kwdownload() override;

    Download_presentation *panel() const { return m_panel; }
    void set_panel(Download_presentation *panel) { m_panel = panel; }
    int tab_index() const { return m_tabIndex; }
    void set_tab_index(int index) { m_tabIndex = index; }

    // Asked by the tab widget before the tab closes, and by the window before
    // it closes: with downloads running the user decides, once; on "Oui" the
    // rows stop and the journal is emptied. A quit signal asks nothing.
    Q_INVOKABLE bool close_page(QWidget *dialog_parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Download_presentation *m_panel = nullptr;
    int m_tabIndex = -1;
    // The user agreed to cancel the running downloads: the page goes.
    bool m_cancel_confirmed = false;
};
