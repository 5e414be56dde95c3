#include "browser/WindowExposure.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>

namespace {

// Held by the box: goes with it, and with the window's filter, once the box
// is opened or closed unopened.
class OpenAtRestore : public QObject
{
public:
    OpenAtRestore(QDialog *box, QWidget *window) : QObject(box), box(box), window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if ((event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show) && window && box
            && exposure_of(window) != WindowExposure::Minimised) {
            window->removeEventFilter(this);
            box->open();
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QDialog> box;
    QPointer<QWidget> window;
};

} // namespace

void open_over_window(QDialog *box)
{
    if (!box)
        return;
    QWidget *window = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    // Over a window not shown yet (or not at all) it opens as ever.
    if (!window || exposure_of(window) != WindowExposure::Minimised) {
        box->open();
        return;
    }
    new OpenAtRestore(box, window);
}
