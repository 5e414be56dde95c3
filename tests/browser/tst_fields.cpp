/*
 * Checks the address and search fields at the top of the browser window, through real widgets and
 * simulated input. Tests about an address load pages from the suite's server and read what the
 * field shows, while the others drive a field alone. Several expected sizes are worked out from a
 * field height fixed by the test, and visibility or focus is checked after waiting for the window
 * to be exposed or active. The drag test uses DragCatcher and drag_from() to get hold of the QDrag
 * the icon creates.
 */
#include "BrowserKit.h"

#include "browser/ClearButton.h"
#include "browser/SearchButton.h"
#include "browser/SearchLineEdit.h"
#include "browser/TabWidget.h"
#include "browser/UrlIconLabel.h"
#include "browser/UrlLineEdit.h"
#include "browser/WebView.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QChildEvent>
#include <QDrag>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// Watches a widget for children added to it, as a QDrag becomes a child of its source. A later
// child replaces an earlier one, and the QPointer turns null if the child is deleted, so drag()
// then returns null instead of a dangling pointer.
class DragCatcher : public QObject
{
public:
    explicit DragCatcher(QObject *source) { source->installEventFilter(this); }
    // The last child the source made: a drag is still a plain QObject while
    // its parent hears of it, so it is told apart when read.
    QDrag *drag() const { return qobject_cast<QDrag *>(child.data()); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            child = static_cast<QChildEvent *>(event)->child();
        // Returning false lets the source go on to handle the event itself.
        return false;
    }

private:
    QPointer<QObject> child;
};

void drag_from(QWidget *label)
{
    // (8, 8) is the middle of the 16 by 16 icon.
    const QPoint start(8, 8);
    QTest::mousePress(label, Qt::LeftButton, {}, start);
    // Three pixels beyond the drag threshold: with a distance of 10 the move ends at (21, 8).
    const QPoint to = start + QPoint(QApplication::startDragDistance() + 3, 0);
    // A move changes no button, hence NoButton, but must report the left one as held, or it would
    // not count as part of a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), label->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    QTest::mouseRelease(label, Qt::LeftButton, {}, start);
}

} // namespace

class TestLocationFields : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(startSuite(m_folder, m_server));
        // The prefix "/" answers any GET path with the same page, so tests can choose addresses
        // freely without registering them.
        m_server->onPrefix("GET", "/", HttpReply::html(titledPage("T")));
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_folder.reset();
    }

    void the_location_field_follows_its_view()
    {
        TabWidget tabs;
        tabs.newTab();
        WebView *view = tabs.newTab(true);
        // Two tabs were opened, so index 1 in the stack is the field of the second one, which is
        // the view under test.
        auto *field = qobject_cast<UrlLineEdit *>(tabs.lineEditStack()->widget(1));
        QVERIFY(field);
        QCOMPARE(field->webView(), view);
        QVERIFY(field->lineEdit()->completer() == nullptr);

        const QUrl long_address = m_server->url("/une/tres/longue/adresse/de/page/du/serveur/index.php?camera=12&vue=mosaique&x=caf%C3%A9");
        QVERIFY(loadAndWait(view, long_address));
        // The field shows the encoded form: caf%C3%A9 stays as it is and is not turned into an
        // accented letter.
        QCOMPARE(field->lineEdit()->text(), QString::fromUtf8(long_address.toEncoded()));
        // With the cursor at 0 an address longer than the field shows its beginning, where the
        // host stands, rather than its end.
        QCOMPARE(field->lineEdit()->cursorPosition(), 0);
        // A page that is not secure: the plain base colour.
        QCOMPARE(field->base_brush().style(), Qt::SolidPattern);

        // Return in the field asks for the typed text and gives the view the focus.
        QSignalSpy pages(&tabs, &TabWidget::loadPage);
        field->lineEdit()->setText("http://127.0.0.1/autre");
        emit field->lineEdit()->returnPressed();
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.first().first().toString(), QString("http://127.0.0.1/autre"));
    }

    void a_secure_address_shades_the_field()
    {
        TabWidget tabs;
        tabs.newTab();
        WebView *view = tabs.newTab(true);
        auto *field = qobject_cast<UrlLineEdit *>(tabs.lineEditStack()->widget(1));
        field->resize(400, 30);
        const QColor base = field->palette().color(QPalette::Base);
        // Nothing listens there: the view keeps the address it was asked for.
        view->setUrl(QUrl("https://127.0.0.1:9/index.php"));
        // Waits for the address alone, not for a successful load, which cannot happen here.
        QVERIFY(waitUntil([&] { return view->url().scheme() == "https"; }, 10000));
        // The gradient pointer belongs to the brush, so the brush is kept in a local for as long
        // as the pointer is read.
        const QBrush brush = field->base_brush();
        QVERIFY(brush.gradient());
        QCOMPARE(brush.gradient()->type(), QGradient::LinearGradient);
        const auto *linear = static_cast<const QLinearGradient *>(brush.gradient());
        QCOMPARE(linear->start(), QPointF(0, 0));
        // The end point follows the field's height of 30 and x stays 0, so the shade runs from top
        // to bottom whatever the width.
        QCOMPARE(linear->finalStop(), QPointF(0, 30));
        const QColor yellow(248, 248, 210);
        // The stops mirror each other around 0.5: the base colour at both edges, a lighter yellow
        // at 0.15 and 0.85, full yellow in the middle.
        const QGradientStops stops{{0, base}, {0.15, yellow.lighter(120)}, {0.5, yellow}, {0.85, yellow.lighter(120)}, {1, base}};
        QCOMPARE(linear->stops(), stops);

        // Going back to a plain http page must remove the shade, not just leave it from the
        // address before.
        QVERIFY(loadAndWait(view, m_server->url("/plain.php")));
        QCOMPARE(field->base_brush(), QBrush(base));
    }

    void the_clear_button_shows_with_text_and_empties_the_field()
    {
        UrlLineEdit field;
        field.resize(300, 30);
        field.show();
        // isVisible() is false for children of a window not yet shown, so without showing the
        // field the first check on the button would prove nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        ClearButton *clear = field.clearButton();
        QVERIFY(!clear->isVisible());
        QCOMPARE(clear->toolTip(), QString("Clear"));
        QCOMPARE(clear->focusPolicy(), Qt::NoFocus);
        QTest::keyClicks(field.lineEdit(), "a");
        QVERIFY(clear->isVisible());
        // A square as high as the field, set against its right edge: x is 300 - 30 = 270.
        QCOMPARE(clear->geometry(), QRect(300 - 30, 0, 30, 30));
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(field.lineEdit()->text(), QString());
        QVERIFY(!clear->isVisible());
        QCOMPARE(field.leftWidget()->size(), QSize(16, 16));
    }

    void the_search_field_shows_its_placeholder_only_when_empty_and_unfocused()
    {
        QWidget window;
        auto *other = new QLineEdit(&window);
        auto *search = new SearchLineEdit(&window);
        search->setGeometry(0, 40, 300, 30);
        window.resize(320, 100);
        window.show();
        // Keyboard focus is given only in an active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QCOMPARE(search->inactiveText(), QString("Search"));
        QVERIFY(search->shows_inactive_text());
        search->setFocus();
        QVERIFY(waitUntil([&] { return search->hasFocus(); }, 3000));
        QVERIFY(!search->shows_inactive_text());
        other->setFocus();
        QVERIFY(waitUntil([&] { return !search->hasFocus(); }, 3000));
        // The field is without focus at this point, so the text alone has to hide the placeholder.
        search->lineEdit()->setText("x");
        QVERIFY(!search->shows_inactive_text());
        search->lineEdit()->clear();
        // Now empty and unfocused again, which would show a placeholder; an empty placeholder text
        // is what prevents it.
        search->setInactiveText(QString());
        QVERIFY(!search->shows_inactive_text());
        QCOMPARE(search->searchButton()->objectName(), QString("SearchButton"));
        QCOMPARE(search->searchButton()->focusPolicy(), Qt::NoFocus);
        // Created after the edits above, so it counts just the one setText() below, not a signal
        // for each letter.
        QSignalSpy texts(search, &SearchLineEdit::textChanged);
        search->lineEdit()->setText("caméra");
        QCOMPARE(texts.count(), 1);
    }

    void asking_for_a_menu_widens_the_magnifier()
    {
        {
            SearchLineEdit visible;
            visible.resize(300, 30);
            visible.show();
            QVERIFY(QTest::qWaitForWindowExposed(&visible));
            // Without a menu the width comes from the height by integer division: 30 / 5 = 6,
            // times 4 gives 24.
            QCOMPARE(visible.searchButton()->width(), (30 / 5) * 4);
            QMenu *menu = visible.menu();
            QVERIFY(menu);
            // The menu is made once; a second call returns the same object.
            QCOMPARE(visible.menu(), menu);
            // With a menu the width is the height plus one: 30 gives 31.
            QCOMPARE(visible.searchButton()->width(), 31);
        }
        {
            SearchLineEdit hidden;
            hidden.resize(300, 30);
            hidden.show();
            QVERIFY(QTest::qWaitForWindowExposed(&hidden));
            hidden.hide();
            QCOMPARE(hidden.searchButton()->width(), 24);
            hidden.menu();
            // Asking for the menu while the field is hidden leaves the width alone for now.
            QCOMPARE(hidden.searchButton()->width(), 24);
            hidden.resize(300, 40);
            hidden.show();
            // Qt holds back the resize event of a hidden widget until it is shown. The width is
            // then worked out from the new height: 41 for 40, where 31 would mean the old height
            // and 32 the rule without a menu.
            QCOMPARE(hidden.searchButton()->width(), 41);
        }
    }

    void the_address_is_dragged_from_the_icon_only_with_a_view()
    {
        UrlLineEdit field;
        field.resize(300, 30);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QWidget *label = field.leftWidget();
        {
            // Its own scope ends this watch before the second drag, which gets a fresh catcher.
            DragCatcher catcher(label);
            drag_from(label);
            QVERIFY(!catcher.drag());
        }
        TabWidget tabs;
        tabs.newTab();
        WebView *view = tabs.newTab(true);
        field.setWebView(view);
        const QUrl address = m_server->url("/page.php?camera=3");
        QVERIFY(loadAndWait(view, address));
        DragCatcher catcher(label);
        drag_from(label);
        QVERIFY(catcher.drag());
        // The drag carries the address twice: as a URL, and as encoded text for targets that take
        // only text.
        QCOMPARE(catcher.drag()->mimeData()->urls(), QList<QUrl>{address});
        QCOMPARE(catcher.drag()->mimeData()->text(), QString::fromUtf8(address.toEncoded()));
    }
};

OSTREL_TEST(TestLocationFields)
#include "tst_fields.moc"
