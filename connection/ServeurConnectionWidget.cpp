/*
 * Takes a server address and port, has the Connect driver test them and passes the outcome on as
 * signals. The Return key, the button and the five-argument connection() all lead to goConnect(),
 * each after beginConnect. The driver answers by server_connection, which serverWidget() turns
 * into trigger, or by error, which errorDisplay() writes in the status line before stopConnect. A
 * scanned address takes a shorter way: set_scanned_ip() emits trigger without the driver. Text in
 * the hidden paramsLine adds a second trigger to a driver's success.
 */
#include "connection/ServeurConnectionWidget.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Main.h"
#include "connection/Connect.h"
#include "ui_ServeurConnectionWidget.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>

namespace {
const char kStatusStyle[] = "border:0px; color:white; border-image: transparent; background:transparent;";
const char kErrorStyle[] = "border:0px; color:red; border-image: transparent; background:transparent;";
const char kFieldStyle[] =
    "border-image:#b4b4b4; background:#b4b4b4; border-style:solid; border-width: 1px; border-radius: 0px;";
const char kFrameStyle[] = "border:0px; background: qlineargradient( x1:0, y1:0, x2:1, y2:1, stop:0 rgba(0, 0, 0, "
                           "100%), stop: 0.8 rgba(0, 0, 0, 20%), stop:1 rgba(0, 0, 0, 0%) );";
const char kColonStyle[] =
    "border: 0px; border-image: transparent; background: transparent; color: white; font: 14px;";

QString without_spaces(QString text)
{
    return text.remove(QLatin1Char(' '));
}
} // namespace

ServeurConnectionWidget::ServeurConnectionWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ServeurConnectionWidget)
{
    ui->setupUi(this);
    driver = new Connect(this);
    ui->pushButton->setAutoDefault(true);
    ui->paramsLine->hide();

    connect(ui->pushButton, &QPushButton::clicked, this, qOverload<>(&ServeurConnectionWidget::connection));
    // A pointer to serverWidget() carries no default arguments, so the three-argument signal goes
    // through a lambda that lets them apply: an empty vpn_domain and app_protection false.
    connect(driver, qOverload<QString, QString, bool>(&Connect::server_connection), this,
            [this](QString server, QString url, bool vpn) { serverWidget(server, url, vpn); });
    connect(driver, qOverload<QString, QString, bool, QString, bool>(&Connect::server_connection), this,
            &ServeurConnectionWidget::serverWidget);
    connect(driver, &Connect::error, this, &ServeurConnectionWidget::errorDisplay);
}

// Defined here, where ui_ServeurConnectionWidget.h makes the Ui type complete: unique_ptr needs
// that to delete it, and the header only declares the type.
ServeurConnectionWidget::~ServeurConnectionWidget() = default;

QLineEdit *ServeurConnectionWidget::getParamsLine() const
{
    // The constructor hides this field; whatever text a caller leaves in it is read by
    // serverWidget() at each success.
    return ui->paramsLine;
}

void ServeurConnectionWidget::statusDisplay(const QString &text)
{
    ui->label_error->setStyleSheet(QLatin1String(kStatusStyle));
    ui->label_error->setEnabled(true);
    ui->label_error->setText(text);
}

void ServeurConnectionWidget::errorTextDisplay(const QString &text)
{
    ui->label_error->setStyleSheet(QLatin1String(kErrorStyle));
    ui->label_error->setEnabled(true);
    ui->label_error->setText(text);
}

void ServeurConnectionWidget::clearDisplay()
{
    ui->label_error->clear();
    ui->label_error->setEnabled(false);
}

void ServeurConnectionWidget::start_attempt(const QString &server, const QString &port)
{
    // Sent before goConnect(), so receivers know of the attempt before any answer to it can come.
    emit beginConnect();
    statusDisplay(QStringLiteral("Connexion en cours ..."));
    // The band always tests over HTTPS, whatever the port.
    driver->goConnect(server, port, QString(), QString(), true);
}

void ServeurConnectionWidget::connection()
{
    start_attempt(without_spaces(ui->inServeur->text()), without_spaces(ui->inPort->text()));
}

void ServeurConnectionWidget::connection(QString ip, QString port, QString login, QString passwd, bool isHttps)
{
    emit beginConnect();
    // Unlike start_attempt(), this shows no progress text, and it passes the caller's login,
    // password and isHttps on as given.
    clearDisplay();
    driver->goConnect(ip, port, login, passwd, isHttps);
}

void ServeurConnectionWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Slashes stay: a pasted "https://host/path" is read whole.
        start_attempt(without_spaces(ui->inServeur->text()), without_spaces(ui->inPort->text()));
        break;
    case Qt::Key_Escape:
        // A held key asks once: its repeats would stand for presses, and the
        // first of them would answer the question it opened.
        if (event->isAutoRepeat())
            break;
        // Leaving the address page leaves the program, even during an attempt.
        // As closing the last window: the windows' questions (running
        // downloads) and saves; a quit asked before exec() (during the
        // start-up's update check) is still honoured when it runs.
        log("[INFO] ServeurConnectionWidget :: keyPressEvent :: Escape :: quit");
        Startup::quit_as_last_window_closes(this);
        break;
    default:
        break;
    }
    // Reached for every key, handled or not, so a key that gets here does not travel on to the
    // parent widget.
    event->accept();
}

void ServeurConnectionWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The address is what the page asks for: typed keys (Return, Escape)
    // reach it without a click first.
    QWidget *focused = window() ? window()->focusWidget() : nullptr;
    // A visible widget that already holds the window's focus keeps it; only a missing or hidden
    // one gives way to the address field.
    if (!focused || !focused->isVisible())
        ui->inServeur->setFocus(Qt::OtherFocusReason);
}

void ServeurConnectionWidget::serverWidget(QString url_server, QString url_auto_connect, bool is_vpn,
                                           QString vpn_domain, bool app_protection)
{
    clearDisplay();
    const QString params = ui->paramsLine->text();
    // The domain alone picks the form of the signal: is_vpn is passed on in either case, so a VPN
    // server without a domain takes the short form.
    if (vpn_domain.isEmpty()) {
        emit trigger(url_server, url_auto_connect, is_vpn);
        // With parameters both overloads go out, the plain one first; a receiver connected to both
        // is called twice.
        if (!params.isEmpty())
            emit trigger(url_server, url_auto_connect, params, is_vpn);
        return;
    }
    emit trigger(url_server, url_auto_connect, is_vpn, vpn_domain, app_protection);
    if (!params.isEmpty())
        emit trigger(url_server, url_auto_connect, params, is_vpn, vpn_domain, app_protection);
}

void ServeurConnectionWidget::errorDisplay()
{
    errorTextDisplay(driver->getErrorMessage());
    // Ends what beginConnect announced, on failure only: after a success, trigger is the sign that
    // the attempt is over.
    emit stopConnect();
}

void ServeurConnectionWidget::set_scanned_ip(QString ip, QString port)
{
    if (ip.isEmpty() || port.isEmpty())
        return;
    const QString address = port.contains(QLatin1String("443")) ? QStringLiteral("https://") + ip + ":" + port
                                                                : QStringLiteral("http://") + ip;
    emit trigger(address, address, false);
}

void ServeurConnectionWidget::favoris(QString)
{
    // The argument is not used: receivers are only told to reload.
    emit reload_favoris();
}

void ServeurConnectionWidget::setFrameGeometry(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);

    ui->pluslabel->show();
    // Without the deployment's icon the band itself shows there: a black
    // square stood in its place.
    ui->pluslabel->setStyleSheet(QStringLiteral("border: none; background: transparent"));
    // Centres a space of 96 pixels and puts the 64-pixel label at its top: a height of 160 gives y
    // = 32, so the label ends at 96.
    ui->pluslabel->setGeometry(50, (height - 96) / 2, 64, 64);
    const QString icon = Http_singleton::instance()->get_icon_path();
    if (!icon.isEmpty()) {
        if (QFile::exists(icon)) {
            ui->pluslabel->setStyleSheet(QStringLiteral("border: none; background: url(") + icon
                                         + QStringLiteral(") top center no-repeat; width:64px; height:64px;"));
            ui->pluslabel->show();
        } else {
            log("[INFO] Serveur Connection widget :: setFrameGeometry :: icon file missing");
        }
    }

    ui->connectFrame->setGeometry(x, y, width, height);
    ui->connectFrame->setStyleSheet(QLatin1String(kFrameStyle));
    ui->label_2->setStyleSheet(QLatin1String(kColonStyle));
    ui->pushButton->setStyleSheet(
        QStringLiteral("QPushButton { border-image:#b4b4b4; background:")
        + Http_singleton::instance()->get_line_favorite_color()
        + QStringLiteral("; border-style:solid; border-width: 0px; border-radius: 0px; color: black; font: bold 14px; "
                         "}QPushButton:hover        { background-color: #cccccc;}"));

    for (QLineEdit *field : {ui->inServeur, ui->paramsLine, ui->inPort}) {
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        field->setStyleSheet(QLatin1String(kFieldStyle));
    }
    ui->inPort->setFixedWidth(70);
    ui->inPort->setAlignment(Qt::AlignHCenter);

    ui->label_error->setStyleSheet(QLatin1String(kErrorStyle));
    ui->label_error->setEnabled(false);
}
