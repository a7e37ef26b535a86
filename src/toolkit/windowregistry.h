#pragma once

// The registry of the program's top-level windows by name (".diff0", ".dirdiff", ".clipdiff",
// ...). A name is free again as soon as its window is unregistered, or when the window has
// been destroyed without unregistering: a closed window's deferred deletion never keeps its
// name. The registered windows also carry their name as objectName(), so tests find them.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace kelvo::toolkit {

class WindowRegistry : public QObject
{
    Q_OBJECT
public:
    static WindowRegistry &instance();

    // ".diff" followed by the first number from 0 up that is not the name of a registered window.
    QString nextDiffName() const;

    // Registers (or re-registers) a window under a name and sets its objectName.
    void add(const QString &name, QWidget *window);
    // Removes the entry at once (the window itself is the caller's to close or delete).
    bool remove(const QString &name);
    QWidget *find(const QString &name) const;
    bool contains(const QString &name) const { return find(name) != nullptr; }
    QStringList names() const; // registration order
    int count() const { return int(names().size()); }

signals:
    void removed(const QString &name);

private:
    struct Entry
    {
        QString name;
        QPointer<QWidget> window;
    };
    std::vector<Entry> m_entries;
};

} // namespace kelvo::toolkit
