#pragma once

// fileLabel: a read-only entry field that looks like a label and takes no keyboard focus. It
// keeps the end of its text in view, so a long path shows its file name rather than its
// beginning, also after the window gets its final width.

#include <QLineEdit>

namespace kelvo::diffwin {

class FileLabel : public QLineEdit
{
    Q_OBJECT
public:
    explicit FileLabel(QWidget *parent = nullptr);
    // Sets the text (when it differs) and scrolls to its end once the event loop is idle.
    void setLabelText(const QString &text);
    void showEnd();

protected:
    void resizeEvent(QResizeEvent *e) override;
};

FileLabel *fileLabel(QWidget *parent);

} // namespace kelvo::diffwin
