#include "diffwin/filelabel.h"

#include <QPalette>
#include <QTimer>

namespace kelvo::diffwin {

FileLabel::FileLabel(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::NoFocus);
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    setPalette(p);
}

void FileLabel::setLabelText(const QString &text)
{
    if (text != this->text())
        setText(text);
    showEnd();
    QTimer::singleShot(0, this, &FileLabel::showEnd);
}

void FileLabel::showEnd()
{
    end(false);
}

void FileLabel::resizeEvent(QResizeEvent *e)
{
    QLineEdit::resizeEvent(e);
    showEnd();
}

FileLabel *fileLabel(QWidget *parent)
{
    return new FileLabel(parent);
}

} // namespace kelvo::diffwin
