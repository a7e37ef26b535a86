/*
 * Keeps named windows through weak pointers, so a destroyed window reads as null and its name
 * counts as free, though its entry stays until removed or reused.
 */
#include "toolkit/windowregistry.h"

#include <QCoreApplication>

#include <algorithm>

namespace kelvo::toolkit {

WindowRegistry &WindowRegistry::instance()
{
    static WindowRegistry registry;
    return registry;
}

QString WindowRegistry::nextDiffName() const
{
    // With live ".diff0" and ".diff2" this returns ".diff1"; nothing is reserved until add() is
    // called.
    for (int n = 0;; ++n) {
        const QString name = QStringLiteral(".diff") + QString::number(n);
        if (!contains(name))
            return name;
    }
}

void WindowRegistry::add(const QString &name, QWidget *window)
{
    // Matches by name alone, so a destroyed window's entry is refilled in its old position and
    // names stay unique.
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry &e) { return e.name == name; });
    if (it != m_entries.end())
        it->window = window;
    else
        m_entries.push_back({name, window});
    if (window)
        window->setObjectName(name);
}

bool WindowRegistry::remove(const QString &name)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry &e) { return e.name == name; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    // Emitted after the erase, so directly connected slots already find the name free.
    emit removed(name);
    return true;
}

QWidget *WindowRegistry::find(const QString &name) const
{
    for (const Entry &e : m_entries)
        if (e.name == name)
            return e.window.data();
    return nullptr;
}

QStringList WindowRegistry::names() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        if (e.window)
            out << e.name;
    return out;
}

} // namespace kelvo::toolkit
