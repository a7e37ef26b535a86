/*
 * Keeps several panes and one scroll bar at the same top line. A move of the shared bar or of a
 * pane's own hidden bar arrives at sync, which copies the value to all of them; refresh first
 * gives them a common range and then syncs. m_syncing and m_refreshing keep the signals raised by
 * these changes from entering again. Bar values count from 0, while topLine and topLineChanged
 * count from 1.
 */
#include "toolkit/panegroup.h"

#include "toolkit/textpane.h"

#include <QScrollBar>

#include <algorithm>

namespace kelvo::toolkit {

PaneGroup::PaneGroup(QScrollBar *bar, QObject *parent) : QObject(parent), m_bar(bar)
{
    if (!m_bar) {
        m_bar = new QScrollBar(Qt::Vertical);
        m_ownBar = true;
    }
    connect(m_bar, &QScrollBar::valueChanged, this, &PaneGroup::sync);
}

PaneGroup::~PaneGroup()
{
    for (auto &p : m_panes)
        if (p)
            p->m_group = nullptr;
    if (m_ownBar && m_bar && !m_bar->parent())
        delete m_bar;
}

void PaneGroup::addPane(TextPane *pane)
{
    if (!pane || pane->m_group == this)
        return;
    if (pane->m_group)
        pane->m_group->removePane(pane);
    pane->m_group = this;
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_panes.push_back(pane);
    connect(pane->verticalScrollBar(), &QScrollBar::valueChanged, this, &PaneGroup::sync);
    pane->m_scrollDirty = true;
    refresh();
    sync(m_bar->value());
}

void PaneGroup::removePane(TextPane *pane)
{
    auto it = std::find(m_panes.begin(), m_panes.end(), pane);
    if (it == m_panes.end())
        return;
    m_panes.erase(it);
    if (pane->m_group == this) {
        pane->m_group = nullptr;
        disconnect(pane->verticalScrollBar(), nullptr, this, nullptr);
        pane->m_scrollDirty = true;
    }
}

std::vector<TextPane *> PaneGroup::panes() const
{
    std::vector<TextPane *> out;
    for (const auto &p : m_panes)
        if (p)
            out.push_back(p);
    return out;
}

int PaneGroup::topLine() const
{
    return m_bar->value() + 1;
}

void PaneGroup::setTopLine(int line)
{
    refresh();
    m_bar->setValue(line - 1);
}

void PaneGroup::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    int maxTop = 0;
    int page = 0;
    for (TextPane *p : panes()) {
        maxTop = std::max(maxTop, p->naturalMaxTop());
        // The page is the smallest visible line count, so that a page step skips no line in any
        // pane: 40 and 38 give 38. 0 means no pane seen yet.
        page = page ? std::min(page, p->visibleLineCount()) : p->visibleLineCount();
    }
    const int value = m_bar->value();
    // A new range can clamp a bar and make it emit valueChanged; without this flag sync would
    // spread that value half way through.
    m_syncing = true;
    for (TextPane *p : panes()) {
        p->applyScrollRange(maxTop);
    }
    m_bar->setRange(0, maxTop);
    m_bar->setPageStep(std::max(1, page));
    m_bar->setSingleStep(1);
    m_syncing = false;
    m_refreshing = false;
    // A shrunken range may have clamped some of them: bring all to one value again.
    sync(std::min(value, maxTop));
}

void PaneGroup::sync(int value)
{
    if (m_syncing)
        return;
    m_syncing = true;
    // The bar limits the value to its range, so the panes take the value read back from it.
    m_bar->setValue(value);
    for (TextPane *p : panes())
        p->verticalScrollBar()->setValue(m_bar->value());
    m_syncing = false;
    if (m_bar->value() != m_lastValue) {
        m_lastValue = m_bar->value();
        emit topLineChanged(m_lastValue + 1);
    }
}

} // namespace kelvo::toolkit
