#pragma once

// The clip diff window ".clipdiff": two editable text areas, filled by pasting or typing, and a
// "Diff" button that compares them in a new diff window. The window is unique; it keeps the
// process alive like a diff window does.

#include <QString>
#include <QWidget>

namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::auxiliary {

class ClipDiffWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ClipDiffWindow(QWidget *parent = nullptr);
    ~ClipDiffWindow() override;

    toolkit::TextPane *wClip1 = nullptr; // left area
    toolkit::TextPane *wClip2 = nullptr; // right area

    // Close: unregisters the window (ending the program when it was the last one) and takes it
    // down.
    void closeClipWindow();

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    bool m_closing = false;
};

// makeClipDiffWin: the window, made and shown, or the existing one raised and focused.
ClipDiffWindow *makeClipDiffWin();

// DoClipDiff: the two areas compared in a new diff window.
void DoClipDiff(ClipDiffWindow &window);

// ClipClean: line ends of CR LF or a lone CR become line feeds, then trailing line feeds go.
QString ClipClean(const QString &text);

} // namespace kelvo::auxiliary
