#include "downloads/Presentation_Interface.h"

#include <QLabel>
#include <QVBoxLayout>

Presentation_Interface::Presentation_Interface(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_name = new QLabel(this);
    m_status = new QLabel(this);
    layout->addWidget(m_name);
    layout->addWidget(m_status);
}

void Presentation_Interface::setFileName(const QString &name)
{
    m_fileName = name;
    m_name->setText(name);
}

QString Presentation_Interface::status_text() const
{
    return m_status->text();
}

void Presentation_Interface::show_status(const QString &text)
{
    m_status->setText(text);
}
