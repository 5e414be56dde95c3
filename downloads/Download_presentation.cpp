#include "downloads/Download_presentation.h"

#include "app/Log.h"
#include "downloads/Presentation_Interface.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QWidget *scrolled_page(QVBoxLayout **layout)
{
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setAlignment(Qt::AlignTop);
    area->setWidget(content);
    if (layout)
        *layout = rows;
    return area;
}

} // namespace

Download_presentation::Download_presentation(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QTabWidget(this);
    m_pages->addTab(scrolled_page(&m_running), QStringLiteral("En cours"));
    m_pages->addTab(scrolled_page(nullptr), QStringLiteral("Réussis"));
    m_pages->addTab(scrolled_page(nullptr), QStringLiteral("Échoués"));
    layout->addWidget(m_pages);
}

void Download_presentation::add_item(Presentation_Interface *row)
{
    if (!row)
        return;
    log("[INFO] Download Presentation :: add item");
    m_running->addWidget(row);
    connect(row, &Presentation_Interface::status_changed, row, &Presentation_Interface::show_status);
    connect(row, &Presentation_Interface::error_raised, row, &Presentation_Interface::show_status);
    row->show_status(QStringLiteral("En attente..."));
}

QList<Presentation_Interface *> Download_presentation::rows() const
{
    return findChildren<Presentation_Interface *>();
}

int Download_presentation::active_download_count() const
{
    int count = 0;
    for (const Presentation_Interface *row : rows())
        if (row->is_active())
            ++count;
    return count;
}

bool Download_presentation::confirm_cancel_active(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QString(), QStringLiteral("Téléchargements actifs"), QMessageBox::NoButton,
                    parent);
    box.setInformativeText(QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?"));
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.exec();
    return box.clickedButton() == yes;
}

void fit_download_panel(QWidget *panel, const QRect &geometry)
{
    if (!panel)
        return;
    panel->setGeometry(geometry);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
