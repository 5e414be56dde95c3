/*
 * Puts a SearchButton to the left of a line edit and paints a grey hint while the field is empty
 * and without focus. The menu lives in the button, and whether there is one decides the button's
 * width, so a change of menu recomputes the sizes.
 */
#include "browser/SearchLineEdit.h"

#include "browser/SearchButton.h"

#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>

SearchLineEdit::SearchLineEdit(QWidget *parent)
    : ExLineEdit(parent)
    , m_searchButton(new SearchButton(this))
{
    setLeftWidget(m_searchButton);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &SearchLineEdit::textChanged);
    m_inactiveText = tr("Search");
    QSizePolicy policy = sizePolicy();
    setSizePolicy(QSizePolicy::Preferred, policy.verticalPolicy());
}

void SearchLineEdit::setMenu(QMenu *new_menu)
{
    // The menu held before is deleted here, whoever made it, so a caller must not keep using it.
    if (m_searchButton->m_menu)
        m_searchButton->m_menu->deleteLater();
    m_searchButton->m_menu = new_menu;
    updateGeometries();
}

QMenu *SearchLineEdit::menu() const
{
    // The menu is made on first request, which also widens the button of a visible field.
    if (!m_searchButton->m_menu) {
        m_searchButton->m_menu = new QMenu(m_searchButton);
        if (isVisible())
            const_cast<SearchLineEdit *>(this)->updateGeometries();
    }
    return m_searchButton->m_menu;
}

void SearchLineEdit::updateGeometries()
{
    const int h = height();
    // For a height of 24 the button is 25 wide with a menu, leaving room for the arrow, and 16
    // without.
    const int w = m_searchButton->m_menu ? h + 1 : (h / 5) * 4;
    m_searchButton->resize(w, h);
}

void SearchLineEdit::resizeEvent(QResizeEvent *event)
{
    updateGeometries();
    ExLineEdit::resizeEvent(event);
}

bool SearchLineEdit::shows_inactive_text() const
{
    return m_lineEdit->text().isEmpty() && !hasFocus() && !m_inactiveText.isEmpty();
}

void SearchLineEdit::paintEvent(QPaintEvent *event)
{
    ExLineEdit::paintEvent(event);
    if (!shows_inactive_text())
        return;
    QPainter painter(this);
    const QRect r = contents_rect();
    const QFontMetrics fm = fontMetrics();
    const int left = m_lineEdit->x();
    const QRect text_rect(left + r.x(), r.y() + (r.height() - fm.height() + 1) / 2, r.width() - 2 * left, fm.height());
    painter.setPen(palette().brush(QPalette::Disabled, QPalette::Text).color());
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, m_inactiveText);
}
