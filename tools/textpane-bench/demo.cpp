// A window with four panes in a PaneGroup, laid out as the diff window lays them out, filled
// with tagged text. Usage: textpane-demo [screenshot.png [end]]  (with a file name it saves a
// grab of the window after it is shown and quits).

#include "toolkit/balloon.h"
#include "toolkit/colors.h"
#include "toolkit/display.h"
#include "toolkit/panegroup.h"
#include "toolkit/textpane.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

using namespace kelvo::toolkit;

namespace {

// Called for number panes and text panes alike, so a tag has the same look in both. Tags can be
// styled before any text carries them: this runs while the panes are still empty.
void styleTags(TextPane *p)
{
    p->setTagForeground(QStringLiteral("change"), resolveColor(QStringLiteral("red")));
    p->setTagBackground(QStringLiteral("change"), resolveColor(QStringLiteral("#ffe0e0")));
    p->setTagForeground(QStringLiteral("new1"), resolveColor(QStringLiteral("darkgreen")));
    p->setTagBackground(QStringLiteral("new1"), resolveColor(QStringLiteral("#a0ffa0")));
    p->setTagForeground(QStringLiteral("new2"), resolveColor(QStringLiteral("blue")));
    p->setTagBackground(QStringLiteral("new2"), resolveColor(QStringLiteral("#e0e0ff")));
    p->setTagUnderline(QStringLiteral("last"), true);
}

// Pads to three characters, so 7 becomes "  7: ", five characters that fill the width given to the
// number panes. From 1000 on the text would be wider. The line feed makes each call one whole row.
QString num(int n)
{
    return QStringLiteral("%1: \n").arg(n, 3);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Widgets created with `win` or one of its frames as parent are deleted with it. `group` is
    // declared later and so is destroyed first, while its panes and scroll bar still exist.
    QWidget win;
    win.setWindowTitle(QStringLiteral("Kelvo: TextPane demo"));
    auto *grid = new QGridLayout(&win);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(0);
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // Index 0 is the left side and index 1 the right, in all of these arrays.
    TextPane *line[2], *text[2];
    QScrollBar *hbar[2];
    QFrame *frame[2];
    for (int s = 0; s < 2; ++s) {
        frame[s] = new QFrame(&win);
        frame[s]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        auto *h = new QHBoxLayout(frame[s]);
        h->setContentsMargins(2, 2, 2, 2);
        h->setSpacing(0);
        line[s] = new TextPane(frame[s]);
        line[s]->setFrameShape(QFrame::NoFrame);
        // Keeps clicks and the Tab key from moving the keyboard focus into the line numbers.
        line[s]->setFocusPolicy(Qt::NoFocus);
        line[s]->setPadX(0);
        line[s]->setFont(font);
        line[s]->setWidthInChars(5);
        line[s]->setHeightInLines(24);
        // Read after the font, padding and width in characters are set, as the hint may depend on
        // them. With this width fixed, extra room goes to the text pane, which has the stretch
        // factor.
        line[s]->setFixedWidth(line[s]->sizeHint().width());
        line[s]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *bar = new QFrame(frame[s]);
        bar->setFixedWidth(2);
        // A plain child frame does not fill its own background, so without this the gray set in
        // the palette would not show.
        bar->setAutoFillBackground(true);
        QPalette pal = bar->palette();
        // The result is dereferenced, so the name must be one that resolveColor can resolve.
        pal.setColor(QPalette::Window, *resolveColor(QStringLiteral("lightgray")));
        bar->setPalette(pal);
        text[s] = new TextPane(frame[s]);
        text[s]->setFrameShape(QFrame::NoFrame);
        text[s]->setFont(font);
        text[s]->setWidthInChars(40);
        text[s]->setHeightInLines(24);
        h->addWidget(line[s]);
        h->addWidget(bar);
        h->addWidget(text[s], 1);
        hbar[s] = new QScrollBar(Qt::Horizontal, &win);
        text[s]->setExternalHorizontalScrollBar(hbar[s]);
        styleTags(line[s]);
        styleTags(text[s]);
    }
    auto *vbar = new QScrollBar(Qt::Vertical, &win);
    // One vertical bar serves all four panes. Rows stay side by side only if every pane gets the
    // same number of lines, which is why the filling code below always adds a line to each.
    PaneGroup group(vbar);
    for (int s = 0; s < 2; ++s) {
        group.addPane(line[s]);
        group.addPane(text[s]);
    }
    auto *l1 = new QLabel(QStringLiteral("/home/user/src/left/main.c"), &win);
    auto *l2 = new QLabel(QStringLiteral("/home/user/src/right/main.c"), &win);
    auto *eq = new QLabel(QStringLiteral(" "), &win);
    Balloon::instance().addBalloon(eq, QStringLiteral("Blank means files differ."));
    grid->addWidget(l1, 0, 0);
    grid->addWidget(eq, 0, 1);
    grid->addWidget(l2, 0, 2);
    grid->addWidget(frame[0], 1, 0);
    grid->addWidget(vbar, 1, 1);
    grid->addWidget(frame[1], 1, 2);
    grid->addWidget(hbar[0], 2, 0);
    grid->addWidget(hbar[1], 2, 2);
    // The two sides share extra width equally, while the middle column with the vertical bar keeps
    // its natural width.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);

    // Some equal lines, a changed pair with inline pieces, a deleted block with padding on the
    // right, an added line, then more equal lines.
    int n1 = 1, n2 = 1;
    // Adds one row to all four panes and advances both counters. The numbers are kept apart
    // because the sides drift: after the changed rows below, the next equal line is 9 on the left
    // and 7 on the right.
    auto equal = [&](const QString &t) {
        for (int s = 0; s < 2; ++s) {
            text[s]->append(t + QLatin1Char('\n'), {QStringLiteral("equal")});
            line[s]->append(num(s == 0 ? n1 : n2), {QStringLiteral("equal")});
        }
        ++n1;
        ++n2;
    };
    for (int i = 0; i < 4; ++i)
        equal(QStringLiteral("int value%1 = %1; // an unchanged line\tafter a tab").arg(i));
    const QStringList hl0 = {QStringLiteral("hl0"), QStringLiteral("change")};
    // Pieces without a line feed continue the same line, so these five calls build one row, "if
    // (count > limit) return -1;", and only the last piece ends it.
    text[0]->append(QStringLiteral("if (count > "));
    text[0]->append(QStringLiteral("limit"), {QStringLiteral("change")});
    text[0]->append(QStringLiteral(") return "));
    text[0]->append(QStringLiteral("-1"), {QStringLiteral("change"), QStringLiteral("last")});
    text[0]->append(QStringLiteral(";\n"));
    text[1]->append(QStringLiteral("if (count > "));
    text[1]->append(QStringLiteral("maximum"), {QStringLiteral("change")});
    text[1]->append(QStringLiteral(") return "));
    text[1]->append(QStringLiteral("0"), {QStringLiteral("change"), QStringLiteral("last")});
    text[1]->append(QStringLiteral(";\n"));
    line[0]->append(num(n1++), hl0);
    line[1]->append(num(n2++), hl0);
    const QStringList hl1 = {QStringLiteral("hl1"), QStringLiteral("change")};
    // Fills rows 6 to 8. The right side gets empty lines in both panes to keep the rows level, and
    // `n2` stays at 6 because no right-hand line is used up.
    for (int i = 0; i < 3; ++i) {
        text[0]->append(QStringLiteral("    removed(%1);\n").arg(i), {QStringLiteral("new1")});
        line[0]->append(num(n1++), hl1);
        text[1]->append(QStringLiteral("\n"), {QStringLiteral("padding")});
        line[1]->append(QStringLiteral("\n"), {QStringLiteral("hl1")});
    }
    // The mirror case: the left side is padded and `n1` stays at 9, while the added line takes
    // number 6 on the right.
    text[0]->append(QStringLiteral("\n"), {QStringLiteral("padding")});
    line[0]->append(QStringLiteral("\n"), {QStringLiteral("hl2")});
    text[1]->append(QStringLiteral("    added();\n"), {QStringLiteral("new2")});
    line[1]->append(num(n2++), {QStringLiteral("hl2"), QStringLiteral("change")});
    for (int i = 0; i < 300; ++i)
        equal(QStringLiteral("line %1 of the tail, long enough to need the horizontal bar when "
                             "the window is narrow")
                  .arg(i));
    // Set after the text is in place, unlike the styles above. It covers the rows tagged hl1 on
    // both sides, including the right-hand ones that have no number.
    for (int s = 0; s < 2; ++s)
        line[s]->setTagBackground(QStringLiteral("hl1"), QColor(Qt::yellow));
    text[1]->setSelection({5, 4}, {5, 20});

    win.resize(900, 480);
    win.show();
    // A second argument "end" scrolls to the end and the right edge before the grab.
    const bool toEnd = argc > 2 && QByteArray(argv[2]) == "end";
    if (argc > 1) {
        const QString out = QString::fromLocal8Bit(argv[1]);
        // Fires only once exec() below is running. `group` and `text` may be captured by reference
        // because main does not return before exec() does; `out` is copied because it ends with
        // this block.
        QTimer::singleShot(300, &win, [&win, &group, &text, toEnd, out] {
            if (toEnd) {
                // 1 << 30 is 1073741824, far beyond the 309 rows filled above, so it stands for
                // the end whatever the row count.
                group.setTopLine(1 << 30);
                for (TextPane *t : text)
                    t->setXOffset(t->maxXOffset());
            }
            flushDisplay(&win);
            // The image format follows from the suffix of the file name.
            win.grab().save(out);
            // Makes exec() return. Without a file name no timer is set and the window stays until
            // it is closed.
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
