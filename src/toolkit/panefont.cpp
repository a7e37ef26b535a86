/*
 * Holds one shared font, which setPaneFont replaces before it emits changed, so a slot that calls
 * myfont() already gets the new one; both statics are made on first use.
 */
#include "toolkit/panefont.h"

namespace kelvo::toolkit {

static QFont &fontStorage()
{
    static QFont font;
    return font;
}

const QFont &myfont() { return fontStorage(); }

void setPaneFont(const QString &family, int size)
{
    QFont f(family);
    f.setStyleHint(QFont::TypeWriter);
    if (size > 0)
        f.setPointSize(size);
    else if (size < 0)
        f.setPixelSize(-size);
    fontStorage() = f;
    emit FontNotifier::instance().changed(f);
}

FontNotifier &FontNotifier::instance()
{
    static FontNotifier notifier;
    return notifier;
}

} // namespace kelvo::toolkit
