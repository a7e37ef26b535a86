/*
 * Builds the help, document, tutorial and about windows. A window function gets an empty top-level
 * with a Close button from helpWin(), has docArea() put a configured DocPane into its frame, and
 * fills that through insertTaggedText(), which reads, parses and appends a file. Extra looks and
 * tab stops must be set between those last two steps, because the pane resolves them while text is
 * appended. The about window uses a plain text pane instead. Fonts, the directory opener and the
 * examples path are function-local statics shared by later calls.
 */
#include "auxiliary/helpwindows.h"

#include "auxiliary/docpane.h"
#include "auxiliary/markup.h"
#include "auxiliary/toplevels.h"
#include "archive/appfiles.h"
#include "engine/diff.h"
#include "script/tclinterp.h"
#include "session/tempfiles.h"
#include "startup/preferences.h"
#include "toolkit/colors.h"
#include "toolkit/dialogs.h"
#include "toolkit/textpane.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtGlobal>

#include <zlib.h>

#include <filesystem>

namespace kelvo::auxiliary {

namespace fs = std::filesystem;

const DocFonts &createDocFonts()
{
    // Made on first use and not at program start, since fonts and their metrics need the GUI
    // application to exist.
    static const DocFonts fonts = [] {
        DocFonts f;
        f.doc = QFont(QStringLiteral("Helvetica"));
        f.doc.setStyleHint(QFont::SansSerif);
        f.doc.setPixelSize(16);
        f.bold = f.doc;
        f.bold.setBold(true);
        const int h = QFontMetrics(f.doc).lineSpacing();
        f.pre = QFont(QStringLiteral("Courier"));
        f.pre.setStyleHint(QFont::TypeWriter);
        f.pre.setFixedPitch(true);
        // Looks for the smallest fixed-pitch size whose lines are as tall as the document font's.
        // With h = 19 it tries 15, 16 and so on, and stops at the first size with a line spacing
        // of 19 or more. The lower bound of 1 is there because Qt rejects pixel sizes of zero or
        // less.
        for (int px = std::max(1, h - 4); px <= 19; ++px) {
            f.pre.setPixelSize(px);
            if (QFontMetrics(f.pre).lineSpacing() >= h)
                break;
        }
        return f;
    }();
    return fonts;
}

static int charWidth(const QFont &font, int chars, QChar c = QLatin1Char('0'))
{
    return QFontMetrics(font).horizontalAdvance(QString(chars, c));
}

HelpFrame helpWin(const QString &name, const QString &title)
{
    QWidget *w = replaceTopLevel(name, title);
    auto *box = new QVBoxLayout(w);
    box->setContentsMargins(2, 2, 2, 2);
    auto *frame = new QWidget(w);
    frame->setObjectName("frame");
    // The stretch gives extra height to the frame, so the button row stays at its natural size.
    box->addWidget(frame, 1);
    auto *close = new QPushButton(QStringLiteral("Close"), w);
    close->setObjectName("close");
    close->setDefault(true);
    close->setMinimumWidth(charWidth(close->font(), 10) + 12);
    box->addWidget(close, 0, Qt::AlignHCenter);
    QObject::connect(close, &QPushButton::clicked, w, &QWidget::close);
    // Return and Enter are separate keys in Qt, the second being the one on the keypad. Window
    // context lets the shortcuts work while the text pane has the focus.
    for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                             QKeySequence(Qt::Key_Escape)}) {
        auto *s = new QShortcut(key, w);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, w, &QWidget::close);
    }
    return {w, frame};
}

static void showAndFocus(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
    w->setFocus(Qt::ActiveWindowFocusReason);
}

void configureDocWin(DocPane *pane)
{
    const DocFonts &fonts = createDocFonts();
    pane->setFont(fonts.doc);
    pane->document()->setDefaultFont(fonts.doc);
    pane->setWordWrapMode(QTextOption::WordWrap);
    pane->setLook("ul", DocLook::underlined());
    pane->setLook("b", DocLook::withFont(fonts.bold));
    // Logical dots per inch divided by 2.54 is one centimetre in pixels: about 37.8 at 96 dpi.
    const qreal cm = pane->logicalDpiX() / 2.54;
    // Tab stop and hanging indent are the same distance, so the text after "bullet, tab" lines up
    // with its own wrapped lines.
    pane->setLook("bullet", DocLook::paragraph({cm}, cm, false));
    pane->setLook("pre", DocLook::withFont(fonts.pre));
    // The window is looked up now, so the pane must already sit in its final window; the page keys
    // would otherwise be bound to whatever widget is topmost at this moment.
    QWidget *window = pane->window();
    for (auto [key, action] : {std::pair{Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub},
                               std::pair{Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd}}) {
        auto *s = new QShortcut(QKeySequence(key), window);
        s->setContext(Qt::WindowShortcut);
        // The pane is the connection's context object, so the lambda and its pointer are dropped
        // when the pane is destroyed.
        QObject::connect(s, &QShortcut::activated, pane,
                         [pane, action = action] { pane->verticalScrollBar()->triggerAction(action); });
    }
}

std::string docFile(const std::string &name)
{
    return archive::appRoot() + "/doc/" + name;
}

bool insertTaggedText(DocPane *pane, const std::string &file)
{
    // An empty file is not a failure: it has bytes, though none of them, and the function returns
    // true without appending anything.
    const std::optional<std::string> bytes = archive::readFile(file);
    if (!bytes)
        return false;
    const ParsedMarkup parsed = parseMarkup(QString::fromUtf8(bytes->data(), qsizetype(bytes->size())));
    for (const MarkupPiece &p : parsed.pieces)
        pane->append(p.text, p.tags);
    return true;
}

// A text area of the documentation look inside a help window's frame. With `borderOnFrame`
// the text has no border of its own and the frame around it draws one.
static DocPane *docArea(const HelpFrame &h, int columns, int lines, bool borderOnFrame = false)
{
    auto *outer = new QVBoxLayout(h.frame);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *border = new QFrame(h.frame);
    outer->addWidget(border);
    auto *box = new QVBoxLayout(border);
    box->setContentsMargins(0, 0, 0, 0);
    auto *pane = new DocPane(border);
    pane->setObjectName("text");
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (borderOnFrame) {
        // The style and line width are copied before the pane gives up its own frame; after
        // setFrameShape() there would be no border left to copy.
        border->setFrameStyle(pane->frameStyle());
        border->setLineWidth(pane->lineWidth());
        pane->setFrameShape(QFrame::NoFrame);
    }
    configureDocWin(pane);
    pane->setSizeInChars(columns, lines);
    box->addWidget(pane);
    return pane;
}

// ---- about ------------------------------------------------------------------------------------

static QString tclPatchLevel()
{
    // Tcl has to be initialised before an interpreter is created. If the query fails, the about
    // text shows "None" and the window still opens.
    script::initializeTcl();
    script::Interp interp;
    const script::EvalResult r = interp.eval("info patchlevel");
    return r.ok ? QString::fromStdString(r.value) : QStringLiteral("None");
}

QStringList aboutText()
{
    // qVersion() and zlibVersion() report the libraries loaded at run time, which may differ from
    // those compiled against. The empty strings are spacer lines.
    return {
        QStringLiteral("A graphical file difference viewer"),
        QString(),
        QString::fromStdString(archive::versionString()),
        QString(),
        QStringLiteral("Tcl version: ") + tclPatchLevel(),
        QStringLiteral("Diff engine version: %1 (%2)")
            .arg(QString::fromLatin1(engine::version()),
                 QString::fromLatin1(engine::implementation())),
        QStringLiteral("PDF writer: built in"),
        QStringLiteral("Qt version: ") + QString::fromLatin1(qVersion()),
        QStringLiteral("zlib version: ") + QString::fromLatin1(zlibVersion()),
    };
}

QWidget *makeAboutWin()
{
    HelpFrame h = helpWin(".ab", "About Kelvo");
    auto *box = new QVBoxLayout(h.frame);
    box->setContentsMargins(0, 0, 0, 0);
    auto *text = new toolkit::TextPane(h.frame);
    text->setObjectName("text");
    const QStringList lines = aboutText();
    text->append(lines.join(QLatin1Char('\n')));
    text->setWidthInChars(45);
    // The height follows the list, so a line added to aboutText() makes the window taller. This
    // matters because both scroll bars are switched off below.
    text->setHeightInLines(int(lines.size()));
    text->setFrameShape(QFrame::NoFrame);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = text->palette();
    // Painting the text background in the window colour makes the pane look like a label.
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    text->setPalette(pal);
    text->setPolicy(toolkit::TextPane::Policy::None);
    box->addWidget(text);
    showAndFocus(h.window);
    return h.window;
}

// ---- general help and other documents ------------------------------------------------------------

static std::optional<QColor> prefColor(const char *key)
{
    // When no colour results, the look's attribute stays unset and the pane leaves the text's
    // colour alone.
    return toolkit::resolveColor(QString::fromStdString(startup::Pref().get(key)));
}

QWidget *makeHelpWin()
{
    const std::string file = docFile("kelvo.txt");
    // Checked before helpWin(), which would destroy a help window that is already open.
    if (!archive::isFile(file))
        return nullptr;
    HelpFrame h = helpWin(".he", "Kelvo Help");
    DocPane *pane = docArea(h, 85, 35);
    const DocFonts &fonts = createDocFonts();
    for (const char *tag : {"new1", "new2", "change"}) {
        const std::string t(tag);
        // The preference names are built from the tag: "new1" reads "colornew1" for the text and
        // "bgnew1" for the background.
        pane->setLook(tag, DocLook::colours(prefColor(("color" + t).c_str()),
                                            prefColor(("bg" + t).c_str())));
    }
    pane->setLook("ul", DocLook::underlined());
    // Examples have one tab stop, 36 characters of the fixed-pitch font in, and are not wrapped,
    // so their second column stays aligned.
    pane->setLook("example",
                  DocLook::paragraph({qreal(charWidth(fonts.pre, 36, QLatin1Char('x')))},
                                     std::nullopt, true));
    const qreal w = charWidth(fonts.doc, 20, QLatin1Char('x'));
    // The last two stops are half of w apart, and the pane continues at that distance: with w =
    // 160 the stops are 160, 240, 320, 400 and so on.
    pane->setDefaultTabs({w, 1.5 * w, 2 * w});
    insertTaggedText(pane, file);
    showAndFocus(h.window);
    return h.window;
}

QWidget *makeDocWin(const std::string &file)
{
    HelpFrame h = helpWin(".doc", "Kelvo Help");
    DocPane *pane = docArea(h, 80, 25);
    // Here the window opens even when the file cannot be read, and the message takes the place of
    // the text.
    if (!insertTaggedText(pane, docFile(file)))
        pane->append(QStringLiteral("ERROR: Could not find doc file \"%1\"")
                         .arg(QString::fromStdString(file)));
    showAndFocus(h.window);
    return h.window;
}

// ---- tutorial ------------------------------------------------------------------------------------

std::function<void(const std::string &, const std::string &)> &tutorialDirectoryOpener()
{
    // Callers get a reference, so the program installs its opener by assigning to the result.
    // Until then the function object is empty and tests as false.
    static std::function<void(const std::string &, const std::string &)> open;
    return open;
}

static std::string &examplesDirectory()
{
    static std::string dir;
    return dir;
}

std::string tutorialExamplesDirectory()
{
    return examplesDirectory();
}

// The example files as real files in the process's private temporary directory (fresh each
// time, so that edits made while following the tutorial do not carry over). Empty when they
// cannot be made.
static std::string extractExamples()
{
    const std::string source = archive::appRoot() + "/examples";
    if (!archive::isDirectory(source))
        return {};
    std::string target;
    try {
        // Only the directory of the temporary file's path is used. Obtaining it may throw, which
        // becomes the empty result that makeTutorialWin() reports.
        target = (fs::path(session::tmpFile()).parent_path() / "examples").string();
    } catch (const std::exception &) {
        return {};
    }
    std::error_code ec;
    // A failed removal is not reported here; the result of extractTree() alone decides whether the
    // examples count as available.
    fs::remove_all(target, ec);
    if (!archive::extractTree(source, target))
        return {};
    return target;
}

QWidget *makeTutorialWin()
{
    const std::string file = docFile("tutorial.txt");
    if (!archive::isFile(file))
        return nullptr;
    // Extraction also comes before helpWin(), so a failure leaves an open tutorial window in
    // place.
    const std::string examples = extractExamples();
    if (examples.empty()) {
        toolkit::Dialogs::instance().ask(nullptr, toolkit::Dialogs::Icon::Error,
                                         QStringLiteral("Kelvo Error"),
                                         QStringLiteral("Could not locate examples directory."),
                                         toolkit::Dialogs::Buttons::Ok);
        return nullptr;
    }
    // Stored before the opener is called, so tutorialExamplesDirectory() already gives the new
    // path while the directory window is being made.
    examplesDirectory() = examples;
    // The process's working directory stays where it was: windows opened with relative names
    // would otherwise lose their files.
    if (const auto &open = tutorialDirectoryOpener())
        open(examples + "/dir1", examples + "/dir2");

    // Created after the directory comparison has been opened, so the tutorial is the window raised
    // last.
    HelpFrame h = helpWin(".ht", "Kelvo Tutorial");
    DocPane *pane = docArea(h, 82, 35, true);
    // These lines precede the file's own text. The two line feeds end the path's paragraph and
    // leave one empty paragraph before the tutorial begins.
    pane->append(QStringLiteral("The example files are in "), {"b"});
    pane->append(QString::fromStdString(examples) + QStringLiteral("\n\n"), {"pre"});
    insertTaggedText(pane, file);
    showAndFocus(h.window);
    return h.window;
}

} // namespace kelvo::auxiliary
