/*
 * Creates the style on the first call made while an application object exists, then returns that
 * same one.
 */
#include "app/FusionStyle.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

QStyle *fusion_style()
{
    // QPointer turns null when the application deletes its child, so no dangling pointer is
    // returned.
    static QPointer<QStyle> style;
    if (!style && QCoreApplication::instance()) {
        style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (style)
            style->setParent(QCoreApplication::instance());
    }
    return style;
}
