// Balloon help: the 500 ms rule, overflow mode and placement.

#include "guiapp.h"

#include "toolkit/balloon.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace kelvo::toolkit;
using kelvo::toolkit::test::GuiTest;

namespace {

class BalloonTest : public GuiTest
{
protected:
    void TearDown() override { Balloon::instance().hide(); }

    // Sends pointer events the way the window system does.
    void sendTo(QWidget *w, QEvent::Type type, QPoint pos = {4, 4})
    {
        const QPointF local(pos), global(w->mapToGlobal(pos));
        if (type == QEvent::Enter) {
            QEnterEvent e(local, local, global);
            QCoreApplication::sendEvent(w, &e);
        } else if (type == QEvent::MouseMove) {
            QMouseEvent e(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(w, &e);
        } else if (type == QEvent::MouseButtonPress) {
            QMouseEvent e(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &e);
        } else {
            QEvent e(type);
            QCoreApplication::sendEvent(w, &e);
        }
    }
};

TEST_F(BalloonTest, ShowsAfter500msAndHidesOnMotion)
{
    QLabel label(QStringLiteral("="));
    label.resize(20, 20);
    label.move(100, 100);
    label.show();
    Balloon &b = Balloon::instance();
    ASSERT_TRUE(b.addBalloon(&label, QStringLiteral("= means files do not differ.")));

    // Timing on a busy machine: "not yet" is checked only while less than 450 ms have passed
    // for sure, and the moment the tip appears is never before 500 ms.
    QElapsedTimer clock;
    auto expectShownAfter500 = [&] {
        QTest::qWait(300);
        if (clock.elapsed() < 450) {
            EXPECT_FALSE(b.isShown());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
        EXPECT_GE(clock.elapsed(), 500);
    };
    clock.start();
    sendTo(&label, QEvent::Enter);
    expectShownAfter500();
    EXPECT_EQ(b.shownText(), QStringLiteral("= means files do not differ."));
    EXPECT_EQ(b.balloonWindow()->objectName(), QStringLiteral(".balloon"));

    clock.restart();
    sendTo(&label, QEvent::MouseMove, {6, 6});
    EXPECT_FALSE(b.isShown());
    expectShownAfter500();

    sendTo(&label, QEvent::MouseButtonPress);
    EXPECT_FALSE(b.isShown());
    EXPECT_FALSE(b.isPending());
    QTest::qWait(600);
    EXPECT_FALSE(b.isShown());
}

TEST_F(BalloonTest, LeaveCancelsAScheduledTip)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    Balloon &b = Balloon::instance();
    b.addBalloon(&label, QStringLiteral("tip"));
    sendTo(&label, QEvent::Enter);
    QTest::qWait(200);
    sendTo(&label, QEvent::Leave);
    QTest::qWait(450);
    EXPECT_FALSE(b.isShown());
}

TEST_F(BalloonTest, PlacedBelowTheWidgetAndInsideTheScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect sg = screen->geometry();
    const QString text = QStringLiteral("Revision number for version diff.");

    QLabel label(QStringLiteral("Rev 1"));
    label.resize(40, 20);
    label.move(sg.x() + 50, sg.y() + 60);
    label.show();
    QCoreApplication::processEvents();
    Balloon &b = Balloon::instance();
    b.addBalloon(&label, text);
    sendTo(&label, QEvent::Enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    const QPoint origin = label.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(b.balloonWindow()->x(), origin.x());
    EXPECT_EQ(b.balloonWindow()->y(), origin.y() + label.height() + 2);
    sendTo(&label, QEvent::Leave);

    QLabel edge(QStringLiteral("Rev 2"));
    edge.resize(40, 20);
    edge.move(sg.x() + sg.width() - 60, sg.y() + 60);
    edge.show();
    QCoreApplication::processEvents();
    b.addBalloon(&edge, text);
    sendTo(&edge, QEvent::Enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    const int textWidth = QFontMetrics(edge.font()).horizontalAdvance(text);
    EXPECT_EQ(b.balloonWindow()->x(), sg.x() + sg.width() - textWidth - 8);
}

TEST_F(BalloonTest, OverflowLabelShowsOnlyCutText)
{
    Balloon &b = Balloon::instance();
    const QString path = QStringLiteral("/a/rather/long/path/to/some/file/deep/inside/main.c");

    QLabel fits(QStringLiteral("short"));
    fits.resize(QFontMetrics(fits.font()).horizontalAdvance(fits.text()) + 20, 20);
    fits.show();
    ASSERT_TRUE(b.addBalloon(&fits));
    sendTo(&fits, QEvent::Enter);
    QTest::qWait(650);
    EXPECT_FALSE(b.isShown());
    sendTo(&fits, QEvent::Leave);

    QLabel cut(path);
    cut.setMinimumWidth(1);
    cut.resize(60, 20);
    cut.show();
    ASSERT_TRUE(b.addBalloon(&cut));
    sendTo(&cut, QEvent::Enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    EXPECT_EQ(b.shownText(), path);
}

TEST_F(BalloonTest, OverflowListShowsTheItemUnderThePointer)
{
    QListWidget list;
    list.addItems({QStringLiteral("a"),
                   QStringLiteral("a plugin name far too long for this narrow list")});
    list.resize(80, 100);
    list.show();
    QCoreApplication::processEvents();
    Balloon &b = Balloon::instance();
    ASSERT_TRUE(b.addBalloon(&list));
    const QRect second = list.visualItemRect(list.item(1));
    sendTo(list.viewport(), QEvent::Enter, second.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    EXPECT_EQ(b.shownText(), list.item(1)->text());
    const QPoint itemTop = list.viewport()->mapToGlobal(second.topLeft());
    EXPECT_EQ(b.balloonWindow()->y(), itemTop.y() + second.height() + 2);
    sendTo(list.viewport(), QEvent::Leave);

    sendTo(list.viewport(), QEvent::Enter, list.visualItemRect(list.item(0)).center());
    QTest::qWait(650);
    EXPECT_FALSE(b.isShown());
}

TEST_F(BalloonTest, CommandMessageIsEvaluatedEachTime)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    int calls = 0;
    Balloon &b = Balloon::instance();
    b.addBalloon(&label, [&calls] { return QStringLiteral("call %1").arg(++calls); });
    sendTo(&label, QEvent::Enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    EXPECT_EQ(b.shownText(), QStringLiteral("call 1"));
    sendTo(&label, QEvent::MouseMove);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    EXPECT_EQ(b.shownText(), QStringLiteral("call 2"));
}

TEST_F(BalloonTest, EmptyMessageOnlyForLabelsAndLists)
{
    QPushButton button(QStringLiteral("Log"));
    button.setObjectName(QStringLiteral(".diff0.tb.log"));
    QString error;
    EXPECT_FALSE(Balloon::instance().addBalloon(&button, {}, &error));
    EXPECT_EQ(error, QStringLiteral("Missing message to balloon for .diff0.tb.log (PushButton)"));
}

TEST_F(BalloonTest, TipTextIsPlain)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    Balloon &b = Balloon::instance();
    b.addBalloon(&label, QStringLiteral("<b>not bold</b>"));
    sendTo(&label, QEvent::Enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.isShown(); }, 3000));
    auto *shown = b.balloonWindow()->findChild<QLabel *>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
}

} // namespace
