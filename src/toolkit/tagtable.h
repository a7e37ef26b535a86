#pragma once

// Named text tags of one pane with their looks and priorities, as in a Tk text: a tag is
// created on first use, later tags rank higher, and raise/lower reorder them. For each
// attribute the highest-priority tag of a character that sets it wins.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelvo::toolkit {

struct TagStyle
{
    std::optional<QColor> foreground;
    std::optional<QColor> background;
    std::optional<bool> underline;
    std::optional<QFont> font;
    bool operator==(const TagStyle &o) const
    {
        return foreground == o.foreground && background == o.background &&
               underline == o.underline && font == o.font;
    }
};

class TagTable
{
public:
    int id(const QString &name); // creates the tag (lowest look: no attributes) on first use
    std::optional<int> find(const QString &name) const;
    QString name(int id) const { return m_tags[size_t(id)].name; }
    int count() const { return int(m_tags.size()); }

    const TagStyle &style(int id) const { return m_tags[size_t(id)].style; }
    void setStyle(int id, const TagStyle &style);

    // Priority order: a higher number wins.
    int priority(int id) const { return m_tags[size_t(id)].priority; }
    // Puts the tag just above `above` (or above all tags when absent).
    void raise(int id, std::optional<int> above = std::nullopt);
    // Puts the tag just below `below` (or below all tags when absent).
    void lower(int id, std::optional<int> below = std::nullopt);
    QStringList namesByPriority() const; // lowest first

    // Resolves a set of tag ids into one look: per attribute, the highest-priority tag.
    TagStyle resolve(const std::vector<int> &ids) const;

    // Increases whenever a look or a priority changes (for caches of resolved looks).
    quint64 generation() const { return m_generation; }

private:
    struct Tag
    {
        QString name;
        TagStyle style;
        int priority = 0;
    };
    void renumber(std::vector<int> order); // order: ids lowest first
    std::vector<int> orderByPriority() const;

    std::vector<Tag> m_tags;
    QHash<QString, int> m_index;
    int m_nextPriority = 0;
    quint64 m_generation = 1;
};

} // namespace kelvo::toolkit
