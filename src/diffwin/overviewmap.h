#pragma once

// The overview map: a narrow strip beside the shared vertical scroll bar of a diff window. Each
// change block is a bar at the height proportional to its position among all display lines,
// so the user sees at a glance where the changes of the whole comparison lie.
//
// The change list that feeds the map is built here too, while the panes are filled:
//
//   clearMap(w);                        // start of a run: empty list, no lines counted
//   addMapLines(w, 5);                  // five equal display lines
//   addChange(w, 2, "change", 6, 2, 6, 2); nextHighlight(w); // a block of two display lines
//   addMapLines(w, 10);
//   drawMap(w, -1);                     // end of a run: redraw whatever the size
//   showDiff(w, 0);                     // (navigation.h) highlight and show the first block
//
// The patch view brackets each file's hunks with mapNoChange(w, 1) / mapNoChange(w, 0): the
// hunks then count as display lines only and the file headers alone become changes.

#include "diffwin/sessiontypes.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

namespace kelvo::diffwin {

class DiffWindow;

// ---- the change list (session level, no GUI) ------------------------------------------------

// Records a change block of `length` display lines starting at the current display-line
// count, unless `type` is empty or recording is suppressed; the lines are counted either way.
void addChange(DiffSession &session, int length, const std::string &type, int line1, int n1,
               int line2, int n2);
// Counts n display lines that are not a change.
void addMapLines(DiffSession &session, int n);

// ---- drawing (pure) ---------------------------------------------------------------------------

struct MapColors
{
    QColor change{Qt::red};
    QColor new1{0x00, 0x64, 0x00}; // darkgreen
    QColor new2{Qt::blue};
};
// The colours of the preferences colorchange, colornew1 and colornew2 (an unreadable colour
// keeps the default of that type).
MapColors mapColors();

// The map image of a change list over mapMax display lines, for a map of `size` pixels:
// bars from column 1 up to (not including) the right edge x2 = width - 1 (width - 5 for the
// wide map), rows scaled by integer arithmetic so that each block is at least one row high and
// stays inside the image; the wide map adds a black bar right of x2 from the first block to
// the last. Transparent where nothing is drawn. An empty list gives a null image (the widget
// then shows its background only).
QImage renderMap(const std::vector<ChangeEntry> &changes, int mapMax, QSize size, bool wide,
                 const MapColors &colors);

// ---- the widget ---------------------------------------------------------------------------------

class OverviewMap : public QWidget
{
    Q_OBJECT
public:
    // A map for the window's session: 6 pixels wide, 20 with the preference wideMap 1.
    explicit OverviewMap(DiffWindow *window, QWidget *parent = nullptr);

    // Redraws for a map `newHeight` pixels high; nothing when the image already has that
    // height (a resize that only changed the width). -1 forces the redraw.
    void drawMap(int newHeight);

    const QImage &image() const { return m_image; }
    int imageHeight() const { return m_imageHeight; }
    int redrawCount() const { return m_redraws; } // images rendered so far

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    DiffWindow *m_window;
    QImage m_image;
    int m_imageHeight = 0; // the photo's height: kept by a blank, set by a drawing
    int m_redraws = 0;
};

// ---- operations of a diff window -------------------------------------------------------------

// createMap: the map widget of a new window (the window's layout places and pads it).
QWidget *createMap(DiffWindow &window);
// The window's map, or nullptr (table view, or a build without one).
OverviewMap *overviewMap(DiffWindow &window);

// clearMap: empties the change list, sets mapMax and mapNoChange to 0 and redraws.
void clearMap(DiffWindow &window);
void mapNoChange(DiffWindow &window, int value);
void addChange(DiffWindow &window, int length, const std::string &type, int line1, int n1,
               int line2, int n2);
void addMapLines(DiffWindow &window, int n);
void drawMap(DiffWindow &window, int newHeight);

// ThumbMap: a middle-button press at height y of the map moves the view of all panes to the
// place the vertical scroll bar assigns to that height (the slider centred there).
void ThumbMap(DiffWindow &window, int y);

} // namespace kelvo::diffwin
