#pragma once

#include <QPointer>
#include <QWidget>

class Download_presentation;
class QMessageBox;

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

    // Whether the page may go only once the user answered: downloads run,
    // nobody answered "Oui" yet, and no quit signal came (a logout has
    // nobody to answer: the rows stop, their journal kept, and they resume
    // at the next start).
    bool needs_answer() const;
    // The question about the running downloads, over `dialog_parent`, shown
    // with open(): its answer comes as answered(). Asked again while it is
    // open, the same question is raised, not a second one.
    void ask(QWidget *dialog_parent);
    // What "Oui" does: the running rows stop with the panel and the journal
    // is emptied; the page then goes without asking again.
    void cancel_downloads();

    // Asked by the tab widget before the tab closes, and by the window before
    // it closes: true when the page may go now; otherwise the question is
    // open (ask) and the caller waits for answered().
    Q_INVOKABLE bool close_page(QWidget *dialog_parent);

signals:
    // The question was answered (or went unanswered with its window):
    // `cancel` on "Oui", the downloads then stopped.
    void answered(bool cancel);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Download_presentation *m_panel = nullptr;
    int m_tabIndex = -1;
    // The user agreed to cancel the running downloads: the page goes.
    bool m_cancel_confirmed = false;
    QPointer<QMessageBox> m_question;
};
