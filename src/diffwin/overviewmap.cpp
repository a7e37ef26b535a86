/*
 * Keeps the list of changes with a running count of display lines in the session, draws them
 * scaled to the height of a narrow widget, and turns a middle press on that widget into a scroll
 * position. A fill clears the list, adds changes and plain lines in display order, and then draws;
 * the order matters because a change starts at the total reached so far. The picture is kept as an
 * image, so a paint event only copies it. The functions taking a window mostly pass on to the
 * session or the widget.
 */
#include "diffwin/overviewmap.h"

#include "diffwin/diffwindow.h"
#include "startup/preferences.h"
#include "toolkit/colors.h"
#include "toolkit/panegroup.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace kelvo::diffwin {

// ---- the change list --------------------------------------------------------------------------

void addChange(DiffSession &session, int length, const std::string &type, int line1, int n1,
               int line2, int n2)
{
    // The block starts at the total before its own length is added. After addMapLines of 3, a
    // change of length 2 gets start 3 and leaves the total at 5.
    const int start = session.mapMax.value_or(0);
    // An empty type or a set mapNoChange records no entry, but the total below still grows, so
    // later changes keep their true position.
    if (!type.empty() && session.mapNoChange.value_or(0) == 0) {
        if (!session.changes)
            session.changes.emplace();
        session.changes->push_back(ChangeEntry{start, length, type, line1, n1, line2, n2});
    }
    session.mapMax = start + length;
}

void addMapLines(DiffSession &session, int n)
{
    session.mapMax = session.mapMax.value_or(0) + n;
}

// ---- drawing
// --------------------------------------------------------------------------------------

static bool wideMapPref()
{
    return startup::Pref().get("wideMap") == "1";
}

MapColors mapColors()
{
    MapColors c;
    // A preference that does not resolve to a color leaves the default of MapColors in place.
    auto pick = [](const char *key, QColor &into) {
        if (auto color = toolkit::resolveColor(QString::fromStdString(startup::Pref().get(key))))
            into = *color;
    };
    pick("colorchange", c.change);
    pick("colornew1", c.new1);
    pick("colornew2", c.new2);
    return c;
}

static QColor colorOf(const std::string &type, const MapColors &colors)
{
    if (type == "new1")
        return colors.new1;
    if (type == "new2")
        return colors.new2;
    return colors.change;
}

QImage renderMap(const std::vector<ChangeEntry> &changes, int mapMax, QSize size, bool wide,
                 const MapColors &colors)
{
    if (changes.empty() || size.width() <= 0 || size.height() <= 0)
        return {};
    const int W = size.width();
    const int H = size.height();
    // Blocks fill the columns from 1 to x2 - 1. At width 20 in wide mode x2 is 15, which leaves
    // columns 15 to 19 for the black bar; at width 6 in narrow mode x2 is 5.
    const int x2 = std::max(0, wide ? W - 5 : W - 1);
    QImage image(W, H, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    // Scale by h = H - 1 with truncating integer division; 64 bits, since display-line counts
    // times pixel heights pass 2^31 for large files. A count of 0 (only empty blocks) would
    // divide by zero: such a map is drawn as if it had one line.
    const long long h = H - 1;
    const long long max = std::max(1, mapMax);
    long long y0 = 0, lastY2 = 0;
    bool first = true;
    for (const ChangeEntry &c : changes) {
        // With h 100 and max 200, a change at start 50 with length 10 gives y1 = 26 and y2 = 31,
        // and after the final increment the rectangle covers rows 26 to 31.
        long long y1 = c.start * h / max + 1;
        if (first)
            y0 = y1;
        first = false;
        // The inner max keeps the bounds valid for an image one pixel high, where h is 0 and
        // std::clamp would otherwise get an upper bound below the lower one.
        y1 = std::clamp<long long>(y1, 1, std::max<long long>(1, h));
        long long y2 = (static_cast<long long>(c.start) + c.length) * h / max + 1;
        if (y2 < 1)
            y2 = 1;
        // Keeps very short changes visible. With h 100 and max 200, start 50 and length 1 scale
        // both ends to 26; y2 becomes 27, and two rows are painted.
        if (y2 <= y1)
            y2 = y1 + 1;
        if (y2 > h)
            y2 = h;
        // Turns the last row into an exclusive end. As y2 was capped at h, the end is at most H,
        // so the bottom row can be painted without leaving the image.
        y2 += 1;
        lastY2 = y2;
        if (x2 > 1 && y2 > y1)
            p.fillRect(QRect(1, int(y1), x2 - 1, int(y2 - y1)), colorOf(c.type, colors));
    }
    // One bar runs from the first change to the end of the last, across the unchanged lines
    // between them.
    if (wide && W > x2 && lastY2 > y0)
        p.fillRect(QRect(x2, int(y0), W - x2, int(lastY2 - y0)), Qt::black);
    return image;
}

// ---- the widget
// -----------------------------------------------------------------------------------

OverviewMap::OverviewMap(DiffWindow *window, QWidget *parent) : QWidget(parent), m_window(window)
{
    setObjectName("c_map");
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(wideMapPref() ? 20 : 6);
    setMinimumHeight(10);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize OverviewMap::sizeHint() const
{
    return {width(), 10};
}

void OverviewMap::drawMap(int newHeight)
{
    // A negative height forces a redraw, which is needed when the changes are new but the height
    // is not. Resize events pass the real height and are skipped if the image already has it.
    if (newHeight >= 0 && m_imageHeight == newHeight)
        return;
    const DiffSession &s = m_window->session();
    static const std::vector<ChangeEntry> kNone;
    const std::vector<ChangeEntry> &changes = s.changes ? *s.changes : kNone;
    ++m_redraws;
    if (changes.empty()) {
        // A blank keeps the image's size.
        m_image = QImage();
    } else {
        m_image = renderMap(changes, s.mapMax.value_or(0), size(), wideMapPref(), mapColors());
        m_imageHeight = height();
    }
    update();
}

void OverviewMap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!m_image.isNull())
        p.drawImage(QPoint(0, 0), m_image);
}

void OverviewMap::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    drawMap(e->size().height());
}

void OverviewMap::mousePressEvent(QMouseEvent *e)
{
    // Other buttons go to the base class, so only the middle button moves the scroll bar.
    if (e->button() == Qt::MiddleButton) {
        ThumbMap(*m_window, int(e->position().y()));
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

// ---- operations
// -------------------------------------------------------------------------------------

QWidget *createMap(DiffWindow &window)
{
    return new OverviewMap(&window);
}

OverviewMap *overviewMap(DiffWindow &window)
{
    // Gives null when the window has no map or the widget is of another type; drawMap then does
    // nothing, so a fill can run without a map.
    return qobject_cast<OverviewMap *>(window.widgets().map);
}

void clearMap(DiffWindow &window)
{
    DiffSession &s = window.session();
    s.changes = std::vector<ChangeEntry>{};
    s.mapMax = 0;
    s.mapNoChange = 0;
    // Runs after the list is emptied, so the old picture is dropped at once instead of staying
    // until the fill ends.
    drawMap(window, -1);
}

void mapNoChange(DiffWindow &window, int value)
{
    window.session().mapNoChange = value;
}

void addChange(DiffWindow &window, int length, const std::string &type, int line1, int n1,
               int line2, int n2)
{
    addChange(window.session(), length, type, line1, n1, line2, n2);
}

void addMapLines(DiffWindow &window, int n)
{
    addMapLines(window.session(), n);
}

void drawMap(DiffWindow &window, int newHeight)
{
    if (OverviewMap *map = overviewMap(window))
        map->drawMap(newHeight);
}

void ThumbMap(DiffWindow &window, int y)
{
    QScrollBar *bar = window.widgets().yscroll;
    QWidget *map = window.widgets().map;
    if (window.widgets().panes)
        window.widgets().panes->refresh(); // the range follows the panes' content lazily
    // Checked after the refresh, since an outdated range could look empty. With no range there is
    // nothing to scroll.
    if (!bar || !map || bar->maximum() <= bar->minimum())
        return;
    // The map's height y in the bar's own coordinates (the map is padded to line up with the
    // bar's trough).
    const int yInBar = map->mapTo(window.window(), QPoint(0, y)).y() -
                       bar->mapTo(window.window(), QPoint(0, 0)).y();
    // Filled by hand because QScrollBar's own initStyleOption is protected. The style needs the
    // range, value and page step to work out the slider's length.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    QStyle *style = bar->style();
    const QRect groove =
        style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, bar);
    const QRect slider =
        style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    const int sliderLen = slider.height();
    const int span = std::max(0, groove.height() - sliderLen);
    // Centers the slider on the pointer. With a groove of 200 from 0 and a slider of 40, a press
    // at 100 gives position 80 of 160, the middle of the range; presses near the ends are held
    // inside the span.
    const int pos = std::clamp(yInBar - groove.top() - sliderLen / 2, 0, span);
    bar->setValue(
        QStyle::sliderValueFromPosition(bar->minimum(), bar->maximum(), pos, span, opt.upsideDown));
}

} // namespace kelvo::diffwin
