// Benchmark of TextPane: append 1,000,000 tagged lines (about 58 bytes each, every 20th line a
// change with inline pieces), then scroll to the middle and to the end with a synchronous
// repaint, reporting times and memory. `--peer` runs the same load through QPlainTextEdit
// (setPlainText plus one char format per changed line) for comparison in the same run.
//
// Usage: textpane-bench [--lines N] [--changed-every N] [--peer]
//        (run with QT_QPA_PLATFORM=offscreen)

#include "toolkit/textpane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cstdio>
#include <cstring>

using namespace kelvo::toolkit;

namespace {

long statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString makeLine(int i)
{
    // 57 characters plus the line feed.
    return QStringLiteral("%1: the quick brown fox jumps over the lazy dog %2")
        .arg(i, 7, 10, QLatin1Char('0'))
        .arg(i % 1000, 3, 10, QLatin1Char('0'));
}

double ms(QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString makeText(int lines)
{
    QString all;
    all.reserve(qsizetype(lines) * 58);
    for (int i = 1; i <= lines; ++i) {
        all += makeLine(i);
        all += QLatin1Char('\n');
    }
    return all;
}

int runPane(int lines, int every)
{
    // The same input as the peer gets: one string; every line is appended as a view of it.
    const QString all = makeText(lines);
    TextPane pane;
    pane.resize(800, 600);
    pane.show();
    QApplication::processEvents(); // the first exposure of the window
    const long rss0 = statusKb("VmRSS:");
    const QStringList equal = {QStringLiteral("equal")};
    const QStringList change = {QStringLiteral("change")};
    pane.setTagForeground(QStringLiteral("change"), QColor(Qt::red));
    pane.setTagBackground(QStringLiteral("change"), QColor(0xff, 0xe0, 0xe0));
    QElapsedTimer t;
    t.start();
    const QStringView text(all);
    qsizetype pos = 0;
    for (int i = 1; i <= lines; ++i) {
        const qsizetype nl = all.indexOf(QLatin1Char('\n'), pos);
        const QStringView line = text.mid(pos, nl - pos);
        if (i % every == 0) {
            pane.append(line.left(10));
            pane.append(line.mid(10, 5), change);
            pane.append(line.mid(15));
            pane.append(u"\n", change);
        } else {
            pane.append(text.mid(pos, nl + 1 - pos), equal);
        }
        pos = nl + 1;
    }
    const double load = ms(t);
    const long rss1 = statusKb("VmRSS:");
    t.restart();
    pane.viewport()->repaint();
    const double first = ms(t);
    t.restart();
    pane.setTopLine(lines / 2);
    pane.viewport()->repaint();
    const double middle = ms(t);
    t.restart();
    pane.see({lines, 0});
    pane.viewport()->repaint();
    const double end = ms(t);
    t.restart();
    for (int k = 0; k < 100; ++k) {
        pane.scrollLines(1);
        pane.viewport()->repaint();
    }
    const double perScroll = ms(t) / 100;
    std::printf("TextPane: %d lines, %.1f MB of text (UTF-8), every %d. line in 4 pieces\n",
                lines, all.size() / 1e6, every);
    std::printf("  load %.0f ms; first paint %.1f ms; middle %.1f ms; end %.1f ms; "
                "one-line scroll+repaint %.2f ms\n",
                load, first, middle, end, perScroll);
    std::printf("  RSS growth %.1f MB; model %.1f MB; peak RSS %.1f MB (input string %.0f MB); "
                "top line %d\n",
                (rss1 - rss0) / 1024.0, pane.model().memoryUse() / 1e6,
                statusKb("VmHWM:") / 1024.0, all.size() * 2 / 1e6, pane.topLine());

    // A line-number pane: every 20th line is a change block of its own with an "hl" tag.
    TextPane numbers;
    numbers.resize(60, 600);
    numbers.show();
    QApplication::processEvents();
    const QStringList equalNumber = {QStringLiteral("equal")};
    // The texts and tag lists are made first, so that only the pane is timed.
    std::vector<QString> texts(size_t(lines) + 1);
    std::vector<QStringList> hlTags(size_t(lines / 20) + 1);
    for (int i = 1; i <= lines; ++i) {
        texts[size_t(i)] = QStringLiteral("%1: \n").arg(i, 3);
        if (i % 20 == 0)
            hlTags[size_t(i / 20)] = {QStringLiteral("hl%1").arg(i / 20), QStringLiteral("change")};
    }
    t.restart();
    for (int i = 1; i <= lines; ++i)
        numbers.append(texts[size_t(i)], i % 20 == 0 ? hlTags[size_t(i / 20)] : equalNumber);
    const double numLoad = ms(t);
    const QString mid = QStringLiteral("hl%1").arg(lines / 40);
    t.restart();
    const auto ranges = numbers.tagRanges(mid);
    const double rangeTime = ms(t);
    t.restart();
    numbers.setTagBackground(mid, QColor(Qt::yellow));
    numbers.see(ranges.empty() ? TextPos{1, 0} : ranges.front().from);
    numbers.viewport()->repaint();
    const double highlight = ms(t);
    std::printf("Line numbers: %d lines with %d hl tags: load %.0f ms; "
                "tagRanges of one hl tag %.1f ms; highlight, see and repaint %.1f ms\n",
                lines, lines / 20, numLoad, rangeTime, highlight);
    return 0;
}

int runPeer(int lines)
{
    QPlainTextEdit edit;
    edit.resize(800, 600);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.show();
    QApplication::processEvents();
    const long rss0 = statusKb("VmRSS:");
    // (The input string is made after rss0 here and freed after loading.)
    QElapsedTimer t;
    t.start();
    QString all = makeText(lines);
    const double build = ms(t);
    t.restart();
    edit.setPlainText(all);
    all.clear();
    all.squeeze();
    QTextCharFormat fmt;
    fmt.setForeground(QColor(Qt::red));
    fmt.setBackground(QColor(0xff, 0xe0, 0xe0));
    QTextCursor c(edit.document());
    c.beginEditBlock();
    for (int i = 20; i <= lines; i += 20) {
        QTextBlock b = edit.document()->findBlockByNumber(i - 1);
        c.setPosition(b.position() + 10);
        c.setPosition(b.position() + 15, QTextCursor::KeepAnchor);
        c.mergeCharFormat(fmt);
    }
    c.endEditBlock();
    const double load = ms(t);
    const long rss1 = statusKb("VmRSS:");
    t.restart();
    edit.verticalScrollBar()->setValue(lines / 2);
    edit.viewport()->repaint();
    const double middle = ms(t);
    t.restart();
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    edit.viewport()->repaint();
    const double end = ms(t);
    std::printf("QPlainTextEdit: %d lines (text built in %.0f ms, not counted)\n", lines, build);
    std::printf("  load %.0f ms; middle %.1f ms; end %.1f ms\n", load, middle, end);
    std::printf("  RSS growth %.1f MB; peak RSS %.1f MB\n", (rss1 - rss0) / 1024.0,
                statusKb("VmHWM:") / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int lines = 1000000;
    bool peer = false;
    int every = 20; // every n-th text line is a changed line appended in pieces
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lines") && i + 1 < argc)
            lines = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--peer"))
            peer = true;
        else if (!std::strcmp(argv[i], "--changed-every") && i + 1 < argc)
            every = std::max(1, std::atoi(argv[++i]));
    }
    return peer ? runPeer(lines) : runPane(lines, every);
}
