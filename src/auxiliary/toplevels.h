#pragma once

// The auxiliary windows by name (".he", ".doc", ".proceditor", ...). These windows do not keep
// the process alive; each kind exists at most once, and opening it again replaces the old one.

#include <QString>

class QWidget;

namespace kelvo::auxiliary {

// The live top-level window of that object name, or nullptr.
QWidget *findTopLevel(const QString &name);

// Takes a window away at once: it loses its name (so a new one can take it), is hidden and is
// deleted when control returns to the event loop.
void retireTopLevel(QWidget *window);

// A new empty top-level window of that name, replacing the one there was.
QWidget *replaceTopLevel(const QString &name, const QString &title);

} // namespace kelvo::auxiliary
