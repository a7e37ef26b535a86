#pragma once

// The help, documentation, tutorial and about windows. Their texts are files in the "doc"
// folder of the application files (archive/appfiles.h), written in the mark-up of markup.h.
// Each window kind exists once: ".he" (general help), ".doc" (another document), ".ht"
// (tutorial), ".ab" (about); opening one again replaces it.

#include <QFont>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace kelvo::auxiliary {

class DocPane;

// The fonts of documentation texts, made once per process: a 16-pixel sans-serif font, its bold
// variant, and a fixed-pitch font whose line spacing is at least that of the first.
struct DocFonts
{
    QFont doc, bold, pre;
};
const DocFonts &createDocFonts();

struct HelpFrame
{
    QWidget *window = nullptr;
    QWidget *frame = nullptr; // what the caller fills
};
// helpWin: a new window of that name (an old one is destroyed) with the title, a "Close"
// button at the bottom, and Return and Escape closing it.
HelpFrame helpWin(const QString &name, const QString &title);

// The documentation look: the doc font, word wrapping, the tags b, ul, bullet and pre, and Page
// Up and Page Down anywhere in the window scrolling the text.
void configureDocWin(DocPane *pane);
// Appends a marked-up file. Returns false (and appends nothing) when it cannot be read.
bool insertTaggedText(DocPane *pane, const std::string &file);

// The path of a documentation file among the application files.
std::string docFile(const std::string &name);

// The windows; each returns nullptr when it was not opened.
QWidget *makeAboutWin();
QWidget *makeHelpWin();
QWidget *makeDocWin(const std::string &file);
QWidget *makeTutorialWin();

// The about box's lines.
QStringList aboutText();

// How the tutorial opens the directory comparison on its two example folders; unset while the
// program has no directory window (the tutorial then names the folders only).
std::function<void(const std::string &left, const std::string &right)> &tutorialDirectoryOpener();

// Where the tutorial's example files were put (empty before the first tutorial).
std::string tutorialExamplesDirectory();

} // namespace kelvo::auxiliary
