#pragma once

#include <QWidget>

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

// The small floating picture with its time that the QML timeline shows above
// the pointer while it rests on an alarm mark. Always a top-level tool-tip
// window that never takes the focus; its owner deletes it.
class PreviewPopup : public QWidget
{
    Q_OBJECT
public:
    // The parent is not used: the pop-up floats above every window.
    explicit PreviewPopup(QWidget *parent = nullptr);

    // Shows the picture and the text centred 20 px above the screen point
    // (x, y). An empty text keeps the one shown before; a "yyyyMMddHHmmss"
    // text is shown as "yyyy-MM-dd HH:mm:ss".
    Q_INVOKABLE void showAtGlobal(int x, int y, QString imagePath, QString text = QString());
    Q_INVOKABLE void hidePopup();

    // For the tests: what the labels show.
    QString shownText() const;
    bool hasPicture() const;

private:
    QLabel *image_label = nullptr;
    QLabel *text_label = nullptr;
    QFrame *popup_frame = nullptr;
    QGraphicsOpacityEffect *opacity_effect = nullptr;
    QPropertyAnimation *fade_animation = nullptr;
};
