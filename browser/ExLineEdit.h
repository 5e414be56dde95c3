#pragma once

#include <QWidget>

class ClearButton;
class QLineEdit;
class QStyleOptionFrame;

// A framed field made of a small widget on the left, a plain line edit and a
// clear button, painted as one field.
class ExLineEdit : public QWidget
{
    Q_OBJECT
public:
    explicit ExLineEdit(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_lineEdit; }
    void setLeftWidget(QWidget *widget);
    QWidget *leftWidget() const { return m_leftWidget; }
    ClearButton *clearButton() const { return m_clearButton; }
    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery property) const override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

    void updateGeometries();
    void initStyleOption(QStyleOptionFrame *option) const;
    QRect contents_rect() const;

    QWidget *m_leftWidget = nullptr;
    QLineEdit *m_lineEdit = nullptr;
    ClearButton *m_clearButton = nullptr;
};
