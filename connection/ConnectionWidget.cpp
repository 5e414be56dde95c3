/*
 * Runs the login page: a click or the Enter key starts an attempt, the driver tests the server,
 * and its signals come back here as an opened session or an error text. Whether the favourite is
 * already stored is settled before the attempt starts, and serverWidget uses that answer once the
 * server has replied. An opened session is first written to the application state, because
 * serverWidget reads server, login and address from there. The page ends a successful attempt by
 * emitting trigger with the connected address, after the favourite has been dealt with.
 */
#include "connection/ConnectionWidget.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/EscapeHold.h"
#include "app/Main.h"
#include "connection/Connect.h"
#include "settings/Settings.h"
#include "ui_ConnectionWidget.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QKeyEvent>

namespace {
const char kLabelStyle[] = "border:0px; border-image: transparent; background:transparent; color:white; font: 14px;";
const char kFieldStyle[] =
    "border-image:#b4b4b4; background:#b4b4b4; border-style:solid; border-width: 1px; border-radius: 7px;";
const char kErrorStyle[] = "border:0px; color:red; border-image: transparent; background:transparent;";
// The value list of a stored favourite: login, password, address, port,
// shown name, https, connection URL, group position.
constexpr int kFavoriteValues = 8;
} // namespace

ConnectionWidget::ConnectionWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ConnectionWidget)
{
    ui->setupUi(this);
    driver = new Connect(this);
    ui->pushButton->setAutoDefault(true);

    // The empty qOverload picks the slot without arguments, which reads the fields; the checked
    // flag of clicked is dropped.
    connect(ui->pushButton, &QPushButton::clicked, this, qOverload<>(&ConnectionWidget::connection));
    // This path skips session_opened, so serverWidget works with the server, login and address the
    // application state already holds.
    connect(driver, &Connect::trigger, this, &ConnectionWidget::serverWidget);
    connect(driver, &Connect::error, this, qOverload<>(&ConnectionWidget::errorDisplay));
    connect(ui->httpsCheckBox, &QCheckBox::stateChanged, this, &ConnectionWidget::checkedvalue);
    // The driver's user-key reader is not wired to any request: a server
    // that answers the test is what opens the session here.
    connect(driver, qOverload<QString, QString, bool>(&Connect::server_connection), this,
            [this](QString, QString url, bool) { session_opened(url); });
    // Both forms of server_connection carry the address as second argument, and it is the one
    // value taken from them; server and login are asked of the driver in session_opened.
    connect(driver, qOverload<QString, QString, bool, QString, bool>(&Connect::server_connection), this,
            [this](QString, QString url, bool, QString, bool) { session_opened(url); });
}

// Defined here, where ui_ConnectionWidget.h is included: the header merely declares
// Ui::ConnectionWidget, and the unique_ptr needs the complete type to delete it.
ConnectionWidget::~ConnectionWidget() = default;

bool ConnectionWidget::favoris_exists(QString server, QString login)
{
    Settings store;
    // The stored key is server, dash, login: "srv" and "anna" look up "srv-anna". Case counts, so
    // "Srv" with the same login is a new favourite. serverWidget builds its key the same way; the
    // two must stay alike.
    const QString wanted = server + QLatin1Char('-') + login;
    const QStringList keys = store.get_favoris_keys();
    return keys.contains(wanted, Qt::CaseSensitive);
}

void ConnectionWidget::start_attempt(const QString &ip, const QString &port, const QString &login,
                                     const QString &passwd, bool isHttps)
{
    // Kept before the driver starts, since the answer comes later through a signal and the fields
    // may have been edited by then. session_opened reads these copies, not the widgets.
    attempt_port = port;
    attempt_https = isHttps;
    driver->goConnect(ip, port, login, passwd, isHttps);
}

void ConnectionWidget::connection()
{
    // Looked up at the start with the values being tried; serverWidget relies on it to choose
    // between offering a favourite and leaving the store alone.
    favoris_known = favoris_exists(ui->inServeur->text(), ui->inLogin->text());
    start_attempt(ui->inServeur->text(), ui->inPort->text(), ui->inLogin->text(), ui->inPassword->text(),
                  ui->httpsCheckBox->isChecked());
}

void ConnectionWidget::connection(QString ip, QString port, QString login, QString passwd, bool isHttps)
{
    favoris_known = favoris_exists(ip, login);
    // With a known favourite, this flag makes serverWidget rewrite the stored entry. The form
    // without arguments does not set it, so a first attempt by the button leaves a known favourite
    // as it is.
    old_version = true;
    start_attempt(ip, port, login, passwd, isHttps);
}

void ConnectionWidget::session_opened(const QString &url_auto_connect)
{
    Http_singleton *state = Http_singleton::instance();
    // The whole state is filled before serverWidget runs: it builds the favourite's key from
    // server and login, and emits the connected address, all read back from this object.
    state->set_server(driver->getServeur());
    state->set_login(driver->getLogin());
    state->set_port(attempt_port);
    state->set_https(attempt_https);
    state->set_connected_url(url_auto_connect);
    serverWidget();
}

void ConnectionWidget::serverWidget()
{
    Http_singleton *state = Http_singleton::instance();
    // Three cases: known and started with explicit values, the entry is rewritten; unknown, the
    // user is asked; known and started from the button alone, nothing is stored. All of them reach
    // the trigger below.
    if (favoris_known && old_version) {
        log("[INFO] ConnectionWidget :: serverWidget :: known favourite of an earlier version");
        Settings store;
        const QString key = state->get_server() + QLatin1Char('-') + state->get_login();
        QStringList values = store.set_patch_favoris_encrypt_url(key);
        // An empty list means there is nothing to write back, so the replace is skipped. Otherwise
        // the list is padded: six values get two empty strings to make eight.
        if (!values.isEmpty()) {
            // A shorter list than the store's full one reads the missing values as empty.
            while (values.size() < kFavoriteValues)
                values << QString();
            store.replace_favoris_plain(key, values, state->get_connected_url());
        }
    } else if (!favoris_known) {
        QInputDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Nouvelle connexion detectée."));
        dialog.setLabelText(QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
        dialog.setTextValue(state->get_server().isEmpty() ? ui->inServeur->text() : state->get_server());
        dialog.setModal(true);
        // textValueSelected is emitted when the dialog is accepted, so cancelling stores nothing
        // and the session still opens.
        connect(&dialog, &QInputDialog::textValueSelected, this, &ConnectionWidget::favoris);
        // Blocks until the user has answered; the trigger that hands the address on waits for it.
        // The dialog lives on the stack and must not be used after this block.
        dialog.exec();
    }
    emit trigger(state->get_connected_url());
}

void ConnectionWidget::errorDisplay()
{
    // The error signal is taken without a text, so the message is fetched from the driver when the
    // signal arrives.
    errorDisplay(driver->getErrorMessage());
}

void ConnectionWidget::errorDisplay(QString message)
{
    // setFrameGeometry leaves this label disabled; the first error enables it.
    ui->label_error->setEnabled(true);
    ui->label_error->setText(message);
    emit reload_favoris();
}

void ConnectionWidget::setBackground()
{
}

void ConnectionWidget::checkedvalue(int state)
{
    // Toggling HTTPS overwrites the port field, a hand-typed port such as 8080 included, so a
    // special port has to be entered after the box is set. A partially checked state leaves the
    // port alone.
    if (state == Qt::Unchecked)
        ui->inPort->setText(QStringLiteral("80"));
    else if (state == Qt::Checked)
        ui->inPort->setText(QStringLiteral("443"));
    else
        return;
    ui->inPort->repaint();
}

void ConnectionWidget::favoris(QString name)
{
    // An accepted but empty name falls back to the server field, so the favourite is never stored
    // nameless. The address comes from the application state, which session_opened must have
    // filled before the dialog opens.
    Settings store;
    // No password is kept with the favourite; the connection URL is
    // enciphered by the store.
    store.set_favoris_plain(name.isEmpty() ? ui->inServeur->text() : name, ui->inServeur->text(),
                            ui->inPort->text(), ui->inLogin->text(), ui->httpsCheckBox->isChecked(),
                            Http_singleton::instance()->get_connected_url());
    emit reload_favoris();
}

void ConnectionWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With login or password empty, Enter does nothing. Otherwise it takes the form with
        // explicit values, which also sets old_version, unlike a click on the button.
        if (!ui->inLogin->text().isEmpty() && !ui->inPassword->text().isEmpty())
            connection(ui->inServeur->text(), ui->inPort->text(), ui->inLogin->text(), ui->inPassword->text(),
                       ui->httpsCheckBox->isChecked());
        break;
    case Qt::Key_Escape:
        // A held key asks once: its repeats (flagged or not, EscapeHold)
        // would stand for presses, and would quit again once its question
        // is answered.
        if (!EscapeHold::is_new_press(event))
            break;
        // Leaving the login page leaves the program, even during an attempt.
        // As closing the last window: the windows' questions (running
        // downloads) and saves; a quit asked before exec() (during the
        // start-up's update check) is still honoured when it runs.
        log("[INFO] ConnectionWidget :: keyPressEvent :: Escape :: quit");
        Startup::quit_as_last_window_closes(this);
        break;
    default:
        break;
    }
    // Accepted for the keys not handled above too, so no key press that reaches this page travels
    // on to its parent.
    event->accept();
}

void ConnectionWidget::setFrameGeometry(int x, int y, int width, int height)
{
    setStyleSheet(QStringLiteral("background:rgba(255, 255, 255, 10%)"));
    setBackground();
    // The caller's numbers place the frame alone; the labels below keep fixed positions inside
    // their parent, whatever size is given.
    ui->connectFrame->setGeometry(x, y, width, height);
    ui->connectFrame->setStyleSheet(QStringLiteral("border: 0px ridge gray; border-radius: 5px"));
    ui->label->setGeometry(125, 190, 95, 31);
    ui->label_3->setGeometry(140, 150, 91, 31);
    ui->label_4->setGeometry(160, 100, 111, 31);
    for (QLabel *label : {ui->label, ui->label_3, ui->label_4, ui->label_2})
        label->setStyleSheet(QLatin1String(kLabelStyle));
    ui->httpsCheckBox->setStyleSheet(QStringLiteral(
        "border:0px; border-image: transparent; background:transparent; color:white; font: 12px;"));
    ui->pushButton->setStyleSheet(QStringLiteral("border-image:#b4b4b4; background:#b4b4b4; border-style:solid; "
                                                 "border-width: 1px; border-radius: 5px; font: 12px;"));
    for (QLineEdit *field : {ui->inLogin, ui->inPassword, ui->inServeur, ui->inPort})
        field->setStyleSheet(QLatin1String(kFieldStyle));
    ui->label_error->setStyleSheet(QLatin1String(kErrorStyle));
    ui->label_error->setEnabled(false);
}
