/*
 * Maps tag names to ids and merges the styles of several tags into one look. An id is the tag's
 * index in m_tags and stays valid, as tags are not removed; the priority is a separate number,
 * which raise and lower change by rebuilding the whole order and numbering it from 0. setStyle and
 * renumber advance m_generation, while creating a tag does not, since it has no attributes yet.
 */
#include "toolkit/tagtable.h"

#include <algorithm>

namespace kelvo::toolkit {

int TagTable::id(const QString &name)
{
    auto it = m_index.constFind(name);
    if (it != m_index.constEnd())
        return *it;
    int id = int(m_tags.size());
    m_tags.push_back({name, {}, m_nextPriority++});
    m_index.insert(name, id);
    return id;
}

std::optional<int> TagTable::find(const QString &name) const
{
    auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    return *it;
}

void TagTable::setStyle(int id, const TagStyle &style)
{
    if (m_tags[size_t(id)].style == style)
        return;
    m_tags[size_t(id)].style = style;
    ++m_generation;
}

std::vector<int> TagTable::orderByPriority() const
{
    std::vector<int> order(m_tags.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [this](int a, int b) { return m_tags[size_t(a)].priority < m_tags[size_t(b)].priority; });
    return order;
}

void TagTable::renumber(std::vector<int> order)
{
    for (size_t i = 0; i < order.size(); ++i)
        m_tags[size_t(order[i])].priority = int(i);
    m_nextPriority = int(order.size());
    ++m_generation;
}

void TagTable::raise(int id, std::optional<int> above)
{
    std::vector<int> order = orderByPriority();
    // Taken out first, so that the place found next is right for the list without it: in 0, 1, 2,
    // raising 0 above 1 gives 1, 0, 2.
    order.erase(std::find(order.begin(), order.end(), id));
    auto pos = order.end();
    if (above && *above != id)
        pos = std::find(order.begin(), order.end(), *above) + 1;
    order.insert(pos, id);
    renumber(std::move(order));
}

void TagTable::lower(int id, std::optional<int> below)
{
    std::vector<int> order = orderByPriority();
    order.erase(std::find(order.begin(), order.end(), id));
    auto pos = order.begin();
    if (below && *below != id)
        pos = std::find(order.begin(), order.end(), *below);
    order.insert(pos, id);
    renumber(std::move(order));
}

QStringList TagTable::namesByPriority() const
{
    QStringList names;
    for (int id : orderByPriority())
        names << m_tags[size_t(id)].name;
    return names;
}

TagStyle TagTable::resolve(const std::vector<int> &ids) const
{
    TagStyle out;
    // The winner's priority is kept per attribute, as different tags may win: priority 1 with both
    // colours and priority 3 with only a foreground give 3's foreground and 1's background. -1
    // lies below the lowest priority, 0.
    int pFg = -1, pBg = -1, pUl = -1, pFont = -1;
    for (int id : ids) {
        const Tag &t = m_tags[size_t(id)];
        if (t.style.foreground && t.priority > pFg) {
            out.foreground = t.style.foreground;
            pFg = t.priority;
        }
        if (t.style.background && t.priority > pBg) {
            out.background = t.style.background;
            pBg = t.priority;
        }
        if (t.style.underline && t.priority > pUl) {
            out.underline = t.style.underline;
            pUl = t.priority;
        }
        if (t.style.font && t.priority > pFont) {
            out.font = t.style.font;
            pFont = t.priority;
        }
    }
    return out;
}

} // namespace kelvo::toolkit
