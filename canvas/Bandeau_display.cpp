#include "canvas/Bandeau_display.h"

#include "app/Log.h"

#include <QWidget>

Bandeau_display::Bandeau_display(const QString &session_id, const QString &user_login, const QString &base_url,
                                 MainWindow *)
    : QObject(nullptr)
    , m_sessionId(session_id)
    , m_userLogin(user_login)
    , m_baseUrl(base_url)
{
    log("[INFO] Bandeau Display :: construct " + base_url);
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setAttribute(Qt::WA_QuitOnClose, false);
    m_window->setWindowTitle(QStringLiteral("Bandeau"));
    m_window->setStyleSheet(QStringLiteral("background-color:#333333;"));
    m_window->resize(800, 180);
    connect(m_window, &QObject::destroyed, this, &Bandeau_display::bandeau_closed);
    m_window->show();
}

Bandeau_display::~Bandeau_display()
{
    if (m_window) {
        // Going with its owner is not a close by the user.
        m_window->disconnect(this);
        delete m_window;
    }
}

void Bandeau_display::close_window()
{
    if (m_window)
        m_window->close();
}

void Bandeau_display::open_camera(const QString &camera_id)
{
    emit bandeau_display_camera(m_baseUrl + "/main.php?section=liveview&idcam=" + camera_id, m_sessionId);
}
