/*
 * Shows plain text in a read-only browser above a Close button, and gives the text back through
 * text().
 */
#include "update/DetailDialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

DetailDialog::DetailDialog(QWidget *parent) : QDialog(parent)
{
    resize(640, 480);
    auto *layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    layout->addWidget(m_browser);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so this is the connection that closes the dialog.
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DetailDialog::setText(const QString &text)
{
    m_browser->setPlainText(text);
}

QString DetailDialog::text() const
{
    return m_browser->toPlainText();
}
