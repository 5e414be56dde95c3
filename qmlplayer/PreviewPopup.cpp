/*
 * Shows a picture and a caption in a frameless window placed above a given screen point. The
 * constructor builds the labels and the fade once; each call to showAtGlobal then refills them,
 * resizes the window to its content and moves it. Hiding keeps the labels as they are, so the last
 * caption is still there for the next call.
 */
#include "qmlplayer/PreviewPopup.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QtDebug>

PreviewPopup::PreviewPopup(QWidget *)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::X11BypassWindowManagerHint)
{
    // Lets the corners outside the frame's rounded border stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMaximumSize(280, 210);

    popup_frame = new QFrame(this);
    popup_frame->setObjectName(QStringLiteral("popupFrame"));
    // The pop-up itself has no layout, so the frame's geometry has to be set by hand here and
    // after each resize.
    popup_frame->setGeometry(rect());
    auto *layout = new QVBoxLayout(popup_frame);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    image_label = new QLabel(popup_frame);
    image_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    image_label->setScaledContents(true);
    layout->addWidget(image_label);

    text_label = new QLabel(popup_frame);
    text_label->setAlignment(Qt::AlignCenter);
    text_label->setStyleSheet(QStringLiteral("color: white; font-size: 11px;"));
    layout->addWidget(text_label);

    setStyleSheet(QStringLiteral("#popupFrame { background-color: #2C2C2C; border: 1px solid #D9D9D9; "
                                 "border-radius: 6px; }"));

    // The label takes ownership of the effect; the animation drives its opacity property by name.
    opacity_effect = new QGraphicsOpacityEffect(image_label);
    image_label->setGraphicsEffect(opacity_effect);
    fade_animation = new QPropertyAnimation(opacity_effect, "opacity", this);
    fade_animation->setDuration(200);
    fade_animation->setStartValue(0.0);
    fade_animation->setEndValue(1.0);
    fade_animation->setEasingCurve(QEasingCurve::InOutQuad);
}

void PreviewPopup::showAtGlobal(int x, int y, QString imagePath, QString text)
{
    QImageReader reader(imagePath);
    // The format is found from the file's bytes, so a wrong or absent extension does not matter.
    reader.setDecideFormatFromContent(true);
    const QImage picture = reader.read();
    if (!picture.isNull()) {
        image_label->setPixmap(QPixmap::fromImage(picture));
        // Made transparent first, so the new picture does not flash at full opacity. Starting a
        // running animation does nothing, hence the stop, which makes the fade begin again from 0.
        opacity_effect->setOpacity(0.0);
        fade_animation->stop();
        fade_animation->start();
    } else {
        // Drops the earlier picture, so it is not shown beside the new time; the pop-up still
        // appears with its text.
        image_label->clear();
        qWarning().noquote() << "[PreviewPopup] Image non chargée:" << imagePath;
    }

    if (!text.isEmpty()) {
        const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
        text_label->setText(when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : text);
    }

    // The frame has the layout: the pop-up takes its size, within the maximum,
    // and the frame follows.
    resize(popup_frame->sizeHint().boundedTo(maximumSize()));
    popup_frame->setGeometry(rect());
    // For a pop-up of 200 x 150 and the point (500, 400), the corner goes to (400, 230) and the
    // lower edge to 380.
    move(x - width() / 2, y - height() - 20);
    show();
}

void PreviewPopup::hidePopup()
{
    hide();
}

QString PreviewPopup::shownText() const
{
    return text_label->text();
}

bool PreviewPopup::hasPicture() const
{
    return !image_label->pixmap().isNull();
}
