// Balloon help: the delay rule, cancellation, overflow mode and placement.
//
// The tests run with a short delay (kDelay) instead of the product's 500 ms. A tip that must not
// appear is checked by its schedule being gone (isPending() false: nothing can fire any more)
// and then by letting well over the delay pass; where a tip is refused when it comes due, the
// test waits until it came due instead of waiting a fixed time.

#include "common/guiapp.h"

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
using kelvo::test::GuiTest;

namespace {

constexpr int kDelay = 30; // ms

class BalloonTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        Balloon::instance().setDelay(kDelay);
    }
    void TearDown() override
    {
        Balloon::instance().hide();
        Balloon::instance().setDelay(Balloon::kDefaultDelayMs);
    }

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
        } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            QMouseEvent e(type, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &e);
        } else {
            QEvent e(type);
            QCoreApplication::sendEvent(w, &e);
        }
    }
    // Waits until a scheduled tip came due (shown, or refused when it came).
    static bool cameDue()
    {
        return QTest::qWaitFor([] { return !Balloon::instance().isPending(); }, 3000);
    }
    static bool shownSoon()
    {
        return QTest::qWaitFor([] { return Balloon::instance().isShown(); }, 3000);
    }
    // Runs the event loop for well over the delay.
    static void letTheDelayPass() { QTest::qWait(4 * kDelay); }
};

class BalloonDefaults : public GuiTest
{
};

TEST_F(BalloonDefaults, DelayIs500msUnlessSet)
{
    Balloon &b = Balloon::instance();
    EXPECT_EQ(Balloon::kDefaultDelayMs, 500);
    EXPECT_EQ(b.delay(), 500);
    b.setDelay(7);
    EXPECT_EQ(b.delay(), 7);
    b.setDelay(-1);
    EXPECT_EQ(b.delay(), 0);
    b.setDelay(Balloon::kDefaultDelayMs);
}

TEST_F(BalloonTest, ShowsAfterTheDelayAndHidesOnMotion)
{
    QLabel label(QStringLiteral("="));
    label.resize(20, 20);
    label.move(100, 100);
    label.show();
    Balloon &b = Balloon::instance();
    ASSERT_TRUE(b.addBalloon(&label, QStringLiteral("= means files do not differ.")));

    // Timing on a busy machine: "not yet" is checked only while less than 90% of the delay
    // has passed for sure, and the moment the tip appears is never before the delay.
    QElapsedTimer clock;
    auto expectShownAfterTheDelay = [&] {
        EXPECT_TRUE(b.isPending());
        QCoreApplication::processEvents();
        if (clock.elapsed() < kDelay * 9 / 10) {
            EXPECT_FALSE(b.isShown());
        }
        QTest::qWait(kDelay / 2);
        if (clock.elapsed() < kDelay * 9 / 10) {
            EXPECT_FALSE(b.isShown());
        }
        ASSERT_TRUE(shownSoon());
        EXPECT_GE(clock.elapsed(), kDelay);
    };
    clock.start();
    sendTo(&label, QEvent::Enter);
    expectShownAfterTheDelay();
    EXPECT_EQ(b.shownText(), QStringLiteral("= means files do not differ."));
    EXPECT_EQ(b.balloonWindow()->objectName(), QStringLiteral(".balloon"));

    clock.restart();
    sendTo(&label, QEvent::MouseMove, {6, 6});
    EXPECT_FALSE(b.isShown());
    expectShownAfterTheDelay();

    sendTo(&label, QEvent::MouseButtonPress);
    EXPECT_FALSE(b.isShown());
    EXPECT_FALSE(b.isPending());
    letTheDelayPass();
    EXPECT_FALSE(b.isShown());
}

TEST_F(BalloonTest, ZeroDelayShowsOnceTheEventLoopRuns)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    Balloon &b = Balloon::instance();
    b.setDelay(0);
    b.addBalloon(&label, QStringLiteral("tip"));
    sendTo(&label, QEvent::Enter);
    EXPECT_TRUE(b.isPending());
    EXPECT_FALSE(b.isShown()) << "not from within the event";
    ASSERT_TRUE(shownSoon());
    EXPECT_EQ(b.shownText(), QStringLiteral("tip"));
}

// A scheduled tip that leave, a button press or a double click cancels never shows, even
// once the delay has passed; the same enter without them does show it.
TEST_F(BalloonTest, LeaveAndPressCancelAScheduledTip)
{
    QLabel label(QStringLiteral("x"));
    label.show();
    Balloon &b = Balloon::instance();
    b.addBalloon(&label, QStringLiteral("tip"));
    for (QEvent::Type cancel :
         {QEvent::Leave, QEvent::MouseButtonPress, QEvent::MouseButtonDblClick}) {
        SCOPED_TRACE(int(cancel));
        sendTo(&label, QEvent::Enter);
        ASSERT_TRUE(b.isPending());
        sendTo(&label, cancel);
        EXPECT_FALSE(b.isPending());
        letTheDelayPass();
        EXPECT_FALSE(b.isShown());

        sendTo(&label, QEvent::Enter);
        ASSERT_TRUE(shownSoon()) << "the tip the cancelled one would have been";
        sendTo(&label, QEvent::Leave);
        EXPECT_FALSE(b.isShown());
    }
}

// Motion drops the tip scheduled at the old position: over a list, the long item's tip
// scheduled on entering never shows once the pointer has moved to a short item, and the other
// way round the tip shows the item the pointer moved to.
TEST_F(BalloonTest, MotionCancelsTheTipScheduledBeforeIt)
{
    QListWidget list;
    list.addItems({QStringLiteral("a"),
                   QStringLiteral("a plugin name far too long for this narrow list")});
    list.resize(80, 100);
    list.show();
    QCoreApplication::processEvents();
    Balloon &b = Balloon::instance();
    ASSERT_TRUE(b.addBalloon(&list));
    const QPoint shortItem = list.visualItemRect(list.item(0)).center();
    const QPoint longItem = list.visualItemRect(list.item(1)).center();

    sendTo(list.viewport(), QEvent::Enter, longItem);
    sendTo(list.viewport(), QEvent::MouseMove, shortItem);
    ASSERT_TRUE(cameDue());
    letTheDelayPass();
    EXPECT_FALSE(b.isShown());

    sendTo(list.viewport(), QEvent::Enter, shortItem);
    QElapsedTimer clock;
    clock.start();
    sendTo(list.viewport(), QEvent::MouseMove, longItem);
    ASSERT_TRUE(shownSoon());
    EXPECT_GE(clock.elapsed(), kDelay) << "the delay counts from the motion";
    EXPECT_EQ(b.shownText(), list.item(1)->text());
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
    ASSERT_TRUE(shownSoon());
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
    ASSERT_TRUE(shownSoon());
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
    ASSERT_TRUE(cameDue());
    EXPECT_FALSE(b.isShown());
    sendTo(&fits, QEvent::Leave);

    QLabel cut(path);
    cut.setMinimumWidth(1);
    cut.resize(60, 20);
    cut.show();
    ASSERT_TRUE(b.addBalloon(&cut));
    sendTo(&cut, QEvent::Enter);
    ASSERT_TRUE(shownSoon());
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
    ASSERT_TRUE(shownSoon());
    EXPECT_EQ(b.shownText(), list.item(1)->text());
    const QPoint itemTop = list.viewport()->mapToGlobal(second.topLeft());
    EXPECT_EQ(b.balloonWindow()->y(), itemTop.y() + second.height() + 2);
    sendTo(list.viewport(), QEvent::Leave);

    sendTo(list.viewport(), QEvent::Enter, list.visualItemRect(list.item(0)).center());
    ASSERT_TRUE(cameDue());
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
    ASSERT_TRUE(shownSoon());
    EXPECT_EQ(b.shownText(), QStringLiteral("call 1"));
    sendTo(&label, QEvent::MouseMove);
    ASSERT_TRUE(shownSoon());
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
    ASSERT_TRUE(shownSoon());
    auto *shown = b.balloonWindow()->findChild<QLabel *>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
}

} // namespace
