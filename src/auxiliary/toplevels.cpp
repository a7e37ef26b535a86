/*
 * Uses Qt's own list of top-level widgets as the registry of named windows, so no separate table
 * has to be kept in step.
 */
#include "auxiliary/toplevels.h"

#include <QApplication>
#include <QWidget>

namespace kelvo::auxiliary {

QWidget *findTopLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name)
            return w;
    return nullptr;
}

void retireTopLevel(QWidget *window)
{
    if (!window)
        return;
    window->setObjectName(QString());
    window->hide();
    window->deleteLater();
}

QWidget *replaceTopLevel(const QString &name, const QString &title)
{
    // Nothing to replace is fine: findTopLevel then gives nullptr, which retireTopLevel ignores.
    retireTopLevel(findTopLevel(name));
    auto *w = new QWidget(nullptr, Qt::Window);
    w->setObjectName(name);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    return w;
}

} // namespace kelvo::auxiliary
