#pragma once

// Helpers of the address page, login page and registration tests: an HTTPS
// loopback server whose certificate the program's built-in authority trusts
// for as long as it lives, and checks on rendered pictures.

#include "support/TestHttpServer.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace logintest {

// A server on 127.0.0.1 with a certificate of the test authority, which
// stands in for the built-in one meanwhile.
class TrustedServer : public ostrel::test::TestHttpServer
{
public:
    TrustedServer();
    ~TrustedServer();
    bool started() const { return m_started; }
    QString portText() const { return QString::number(port()); }

private:
    bool m_started = false;
};

// The widget painted as the screen would show it.
QImage render(QWidget *widget);
// Pixels inside rect whose colour is within tolerance (per channel) of colour.
int count_near(const QImage &image, const QRect &rect, const QColor &colour, int tolerance = 40);
// The colour every pixel of rect has, or an invalid colour when they differ.
QColor uniform_colour(const QImage &image, const QRect &rect);

// The next widget that Tab reaches.
QWidget *next_tab_stop(QWidget *widget);

// The control interface's two replies, keyed by the control word of the body.
ostrel::test::HttpReply control_reply(const ostrel::test::HttpRequest &request, const QByteArray &systemversion,
                                      const QByteArray &userkey);

} // namespace logintest
