#pragma once

#include "browser/ExLineEdit.h"

class QMenu;
class SearchButton;

// A search field with its magnifier and a grey placeholder while empty.
class SearchLineEdit : public ExLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString inactiveText READ inactiveText WRITE setInactiveText)
public:
    explicit SearchLineEdit(QWidget *parent = nullptr);

    QString inactiveText() const { return m_inactiveText; }
    void setInactiveText(const QString &text) { m_inactiveText = text; }
    void setMenu(QMenu *menu);
    QMenu *menu() const;
    SearchButton *searchButton() const { return m_searchButton; }
    // Whether the placeholder is painted in the field's present state.
    bool shows_inactive_text() const;

signals:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateGeometries();

    SearchButton *m_searchButton = nullptr;
    QString m_inactiveText;
};
