/*
 * Gives the login tests a loopback HTTPS server the program trusts, plus helpers that read
 * rendered pixels, the focus chain and request bodies. TrustedServer swaps the process-wide
 * built-in authority while it lives, so two of them should not overlap.
 */
#include "LoginFixture.h"

#include "app/BuiltinCertificateAuthority.h"
#include "support/TestCertificates.h"

#include <QWidget>

namespace logintest {

using namespace ostrel::test;

TrustedServer::TrustedServer()
{
    TestCertificates &certs = TestCertificates::instance();
    // The authority is swapped before listening, so no client can meet the server certificate
    // while it is still unknown.
    BuiltinCertificateAuthority::replace({certs.ca().certificate});
    m_started = listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath);
}

TrustedServer::~TrustedServer()
{
    // Connections end before the real authority returns.
    close();
    BuiltinCertificateAuthority::restore();
}

QImage render(QWidget *widget)
{
    // A fixed format without alpha lets pixel values be compared directly.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int count_near(const QImage &image, const QRect &rect, const QColor &colour, int tolerance)
{
    int count = 0;
    // Clipping keeps the loops inside the image; a rect wholly outside counts 0.
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance
                && qAbs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

QColor uniform_colour(const QImage &image, const QRect &rect)
{
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty())
        return QColor();
    const QRgb first = image.pixel(area.topLeft());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != first)
                return QColor();
        }
    }
    return QColor(first);
}

QWidget *next_tab_stop(QWidget *widget)
{
    QWidget *next = widget->nextInFocusChain();
    // The focus chain is a ring: with no other tab stop the walk ends at widget itself.
    while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

HttpReply control_reply(const HttpRequest &request, const QByteArray &systemversion, const QByteArray &userkey)
{
    if (request.body.contains("kwctrl=systemversion"))
        return HttpReply::json(systemversion);
    if (request.body.contains("kwctrl=getuserkey"))
        return HttpReply::json(userkey);
    return HttpReply::notFound();
}

} // namespace logintest
