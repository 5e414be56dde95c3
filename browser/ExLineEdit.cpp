/*
 * Makes three widgets behave as one text field. The outer widget holds the focus, paints the frame
 * and places the parts, while keys, focus changes and input method events are handed on to the
 * inner line edit, which does the editing. Geometry is recomputed on each resize.
 */
#include "browser/ExLineEdit.h"

#include "browser/ClearButton.h"

#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

ExLineEdit::ExLineEdit(QWidget *parent)
    : QWidget(parent)
    , m_lineEdit(new QLineEdit(this))
{
    setFocusPolicy(m_lineEdit->focusPolicy());
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(m_lineEdit->sizePolicy());
    setBackgroundRole(m_lineEdit->backgroundRole());
    setMouseTracking(true);
    setAcceptDrops(true);
    setPalette(m_lineEdit->palette());

    m_lineEdit->setFrame(false);
    // Focus given to the inner edit goes to this widget instead, whose handlers then pass the
    // events back in.
    m_lineEdit->setFocusProxy(this);
    m_lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent base in all three colour groups lets the panel drawn by paintEvent show
    // through.
    QPalette clear = m_lineEdit->palette();
    clear.setBrush(QPalette::Inactive, QPalette::Base, Qt::transparent);
    clear.setBrush(QPalette::Active, QPalette::Base, Qt::transparent);
    clear.setBrush(QPalette::Disabled, QPalette::Base, Qt::transparent);
    m_lineEdit->setPalette(clear);

    m_clearButton = new ClearButton(this);
    connect(m_clearButton, &QAbstractButton::clicked, m_lineEdit, &QLineEdit::clear);
    connect(m_lineEdit, &QLineEdit::textChanged, m_clearButton, &ClearButton::textChanged);
}

void ExLineEdit::setLeftWidget(QWidget *widget)
{
    // The pointer is only stored; the widget gets its position at the next updateGeometries.
    m_leftWidget = widget;
}

void ExLineEdit::initStyleOption(QStyleOptionFrame *option) const
{
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    if (m_lineEdit->isReadOnly())
        option->state |= QStyle::State_ReadOnly;
    option->features = QStyleOptionFrame::None;
}

QRect ExLineEdit::contents_rect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
}

// The clear button is a square as wide as the field is high. With a 300 by 24 field, contents 296
// wide from x = 2 and a left widget of 16, that widget starts at 4, the edit at 20 with width 296
// - 24 - 16 = 256, and the button at 276.
void ExLineEdit::updateGeometries()
{
    const QRect rect = contents_rect();
    const int h = height();
    const int w = width();
    int left_width = 0;
    if (m_leftWidget) {
        left_width = m_leftWidget->width();
        m_leftWidget->move(rect.x() + 2, rect.y() + (rect.height() - m_leftWidget->height()) / 2);
    }
    m_clearButton->setGeometry(w - h, 0, h, h);
    const int left_edge = m_leftWidget ? m_leftWidget->geometry().right() + 1 : 0;
    m_lineEdit->setGeometry(left_edge, 0, rect.width() - h - left_width, h);
}

QSize ExLineEdit::sizeHint() const
{
    // The frame is switched on for the measurement so that the hint includes its thickness, then
    // off again because this widget draws it.
    m_lineEdit->setFrame(true);
    const QSize size = m_lineEdit->sizeHint();
    m_lineEdit->setFrame(false);
    return size;
}

void ExLineEdit::focusInEvent(QFocusEvent *event)
{
    m_lineEdit->event(event);
    QWidget::focusInEvent(event);
}

void ExLineEdit::focusOutEvent(QFocusEvent *event)
{
    m_lineEdit->event(event);
    if (QCompleter *completer = m_lineEdit->completer()) {
        // QLineEdit drops its completer links when it loses focus, so the one that takes over a
        // chosen entry is made again here.
        connect(completer, qOverload<const QString &>(&QCompleter::activated), m_lineEdit, &QLineEdit::setText,
                Qt::UniqueConnection);
        connect(completer, qOverload<const QString &>(&QCompleter::highlighted), m_lineEdit,
                [this](const QString &) { m_lineEdit->update(); }, Qt::UniqueConnection);
    }
    QWidget::focusOutEvent(event);
}

void ExLineEdit::keyPressEvent(QKeyEvent *event)
{
    m_lineEdit->event(event);
}

bool ExLineEdit::event(QEvent *event)
{
    // The inner edit has to see this event to claim editing keys such as copy before they are
    // treated as shortcuts.
    if (event->type() == QEvent::ShortcutOverride)
        return m_lineEdit->event(event);
    return QWidget::event(event);
}

void ExLineEdit::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
}

void ExLineEdit::resizeEvent(QResizeEvent *event)
{
    updateGeometries();
    QWidget::resizeEvent(event);
}

void ExLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_lineEdit->event(event);
}

QVariant ExLineEdit::inputMethodQuery(Qt::InputMethodQuery property) const
{
    return m_lineEdit->inputMethodQuery(property);
}
