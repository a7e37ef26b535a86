#pragma once

// PaneGroup: several TextPanes scrolled by one shared top line and one vertical scroll bar
// (the diff window's four panes: line numbers and text on each side). The panes' own vertical
// bars are hidden; every pane reports its position to the group, which moves all panes and the
// shared bar to the same top line. The scroll range is the largest of the panes' own ranges
// and is given to every pane, so a pane never clamps to a different top line than the others.
//
// The panes of a group should hold the same number of lines and have equally tall viewports
// (give the text panes outside horizontal bars: TextPane::setExternalHorizontalScrollBar).
// Wheel events over any pane scroll all of them.

#include <QObject>
#include <QPointer>

#include <vector>

#include <QScrollBar>

namespace kelvo::toolkit {

class TextPane;

class PaneGroup : public QObject
{
    Q_OBJECT
public:
    // `bar` is the shared vertical bar; the group does not own it. Without one the group
    // makes its own (unparented until the caller puts it in a layout; then the layout's widget
    // owns it).
    explicit PaneGroup(QScrollBar *bar = nullptr, QObject *parent = nullptr);
    ~PaneGroup() override;

    void addPane(TextPane *pane);
    void removePane(TextPane *pane);
    std::vector<TextPane *> panes() const;
    QScrollBar *scrollBar() const { return m_bar; }

    int topLine() const; // from 1
    void setTopLine(int line);
    // Recomputes the shared range (the panes call it when their size or content changes).
    void refresh();

signals:
    void topLineChanged(int line);

private:
    void sync(int value);

    QPointer<QScrollBar> m_bar;
    bool m_ownBar = false;
    std::vector<QPointer<TextPane>> m_panes;
    bool m_syncing = false;
    bool m_refreshing = false;
    int m_lastValue = 0;
};

} // namespace kelvo::toolkit
