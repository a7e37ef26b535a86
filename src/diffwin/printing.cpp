/*
 * Prints the two panes of a diff window to a PDF file, either at once or through a settings
 * dialog. At start-up setupPrinting stores the font name in the globals and keeps any error text,
 * which the dialog later shows. The dialog writes its settings to the preferences and the file
 * name to the window's session. PrintDiffs takes no settings from its caller beyond the quiet
 * flag: it reads them back from those places, so the dialog and the quiet print share one path.
 * The text comes from paneContent, which copies lines and change tags out of the widgets for the
 * print layout.
 */
#include "diffwin/printing.h"

#include "archive/appfiles.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/dodiff.h"
#include "pdf/paper.h"
#include "print/printfont.h"
#include "script/tcllist.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/balloon.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace kelvo::diffwin {

using startup::Pref;
using toolkit::TextPane;

namespace {

std::string &printFontProblem();

// Matches "change" exactly but "new" as a prefix, so "new1" and "new2" both count.
bool isChangeTag(const QString &tag)
{
    return tag == u"change" || tag.startsWith(u"new");
}

// The first change tag in the list wins; an empty result means unchanged text.
std::string changeTagOf(const QStringList &tags)
{
    for (const QString &t : tags)
        if (isChangeTag(t))
            return t.toStdString();
    return {};
}

// Returns exactly `count` entries, whatever the length of the two panes, so that index i means the
// same row on the left and the right. Lines count from 1, columns from 0.
std::vector<print::PaneLine> paneLines(const TextPane &numbers, const TextPane &text, int count)
{
    std::vector<print::PaneLine> out;
    out.reserve(static_cast<size_t>(count));
    for (int line = 1; line <= count; ++line) {
        print::PaneLine l;
        // Past the end of a shorter pane the fields stay empty, which keeps the row in place.
        if (line <= numbers.lineCount()) {
            l.lineno = numbers.lineText(line).toStdString();
            // The tag at column 0 stands for the whole line number.
            l.linenoTag = changeTagOf(numbers.tagsAt({line, 0}));
        }
        if (line <= text.lineCount()) {
            const auto pieces = text.taggedText({line, 0}, {line, text.lineLength(line)});
            // One piece per run of equal tags, so a line that changed only in part keeps its
            // unchanged pieces apart. A piece that is just a line feed is dropped, as each entry
            // is already one line.
            for (const TextPane::TaggedPiece &p : pieces)
                if (p.text != u"\n")
                    l.text.push_back({p.text.toStdString(), changeTagOf(p.tags)});
        }
        out.push_back(std::move(l));
    }
    return out;
}

void reportError(DiffWindow &w, const std::string &message)
{
    toolkit::Dialogs::instance().ask(&w, toolkit::Dialogs::Icon::Error,
                                     QStringLiteral("Kelvo Error"),
                                     QString::fromStdString(message), toolkit::Dialogs::Buttons::Ok);
}

// The colour rows of the dialog: three spin boxes each, written back together.
struct ColorRow
{
    const char *label;
    const char *pref;
    QDoubleSpinBox *spins[3] = {};
};

// Each control stores its value as soon as it changes, so there is no apply step and Cancel takes
// nothing back. Initial values are set before the signals are connected; building the dialog
// therefore writes no preference.
class PrintDialog : public QDialog
{
public:
    explicit PrintDialog(DiffWindow &w) : QDialog(&w), m_w(w)
    {
        setObjectName(QStringLiteral(".pr"));
        setWindowTitle(QStringLiteral("Print diffs to PDF"));
        // Closing deletes the dialog, which also empties the QPointer in printDialog().
        setAttribute(Qt::WA_DeleteOnClose);
        DiffSession &s = w.session();
        if (s.printFile.empty())
            s.printFile = "~/kelvo.pdf";

        auto *grid = new QGridLayout(this);
        int row = 0;

        auto *header = new QSpinBox(this);
        header->setRange(5, 16);
        // Text that is not a number reads as 0 and shows as 5; 40 shows as 16. The preference
        // keeps its old text until the user changes the value.
        header->setValue(std::clamp(std::atoi(Pref().get("printHeaderSize").c_str()), 5, 16));
        arrowsOnly(header);
        connect(header, &QSpinBox::valueChanged, this,
                [](int v) { Pref().set("printHeaderSize", std::to_string(v)); });
        grid->addWidget(new QLabel(QStringLiteral("Header Size"), this), row, 0);
        grid->addWidget(header, row++, 1, Qt::AlignLeft);

        auto *paper = new QComboBox(this);
        std::vector<std::string> papers = pdf::getPaperSizeList();
        std::sort(papers.begin(), papers.end(), script::dictionaryLess);
        for (const std::string &p : papers)
            paper->addItem(QString::fromStdString(p));
        // A preference that names no listed size leaves the first entry showing.
        paper->setCurrentText(QString::fromStdString(Pref().get("printPaper")));
        connect(paper, &QComboBox::currentTextChanged, this,
                [](const QString &p) { Pref().set("printPaper", p.toStdString()); });
        grid->addWidget(new QLabel(QStringLiteral("Paper Size"), this), row, 0);
        grid->addWidget(paper, row++, 1, Qt::AlignLeft);

        auto *charsRow = new QHBoxLayout;
        auto *chars = new QLineEdit(QString::fromStdString(Pref().get("printCharsPerLine")), this);
        chars->setMaximumWidth(chars->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 8);
        charsRow->addWidget(chars);
        auto *group = new QButtonGroup(this);
        const auto choices =
            print::charsPerLineOptions(paneContent(w), Pref().get("printCharsPerLine"));
        for (const print::CharsPerLineChoice &c : choices) {
            auto *radio = new QRadioButton(QString::fromStdString(c.label), this);
            radio->setChecked(std::to_string(c.value) == Pref().get("printCharsPerLine"));
            toolkit::Balloon::instance().addBalloon(radio, QString::fromStdString(c.balloon));
            group->addButton(radio);
            // Copied because `choices` is gone by the time the button is toggled.
            const int value = c.value;
            connect(radio, &QRadioButton::toggled, this, [chars, value](bool on) {
                // Only the button being switched on acts; the one it replaces also emits toggled.
                // Setting the text runs the textChanged handler below, which stores the
                // preference.
                if (on)
                    chars->setText(QString::number(value));
            });
            charsRow->addWidget(radio);
        }
        // The field holds the value and the buttons follow it. The first word of a label is
        // compared with the text, so typing 80 checks a button whose label starts with "80 " and
        // unchecks the others; a number that no label has leaves none checked.
        connect(chars, &QLineEdit::textChanged, this, [group](const QString &text) {
            Pref().set("printCharsPerLine", text.toStdString());
            for (QAbstractButton *b : group->buttons()) {
                const bool match = b->text().section(u' ', 0, 0) == text;
                if (b->isChecked() != match) {
                    // Without the blocker, checking a button here would set the field's text again
                    // from inside its own change handler.
                    const QSignalBlocker block(b);
                    // An exclusive group refuses to uncheck its checked button, so exclusivity is
                    // lifted for this one call.
                    group->setExclusive(false);
                    b->setChecked(match);
                    group->setExclusive(true);
                }
            }
        });
        charsRow->addStretch();
        grid->addWidget(new QLabel(QStringLiteral("Chars per line"), this), row, 0);
        grid->addLayout(charsRow, row++, 1);

        auto *colors = new QGroupBox(QStringLiteral("Color"), this);
        auto *cgrid = new QGridLayout(colors);
        const char *heads[] = {"Red", "Green", "Blue"};
        for (int c = 0; c < 3; ++c)
            cgrid->addWidget(new QLabel(QString::fromLatin1(heads[c]), colors), 0, c + 1);
        for (int r = 0; r < 3; ++r) {
            ColorRow &cr = m_colors[r];
            cgrid->addWidget(new QLabel(QString::fromLatin1(cr.label), colors), r + 1, 0);
            // A preference that is not a valid list counts as empty, and missing components show
            // as 0.0.
            const auto values = script::splitList(Pref().get(cr.pref)).value_or(
                std::vector<std::string>{});
            for (int c = 0; c < 3; ++c) {
                auto *spin = new QDoubleSpinBox(colors);
                spin->setRange(0.0, 1.0);
                spin->setSingleStep(0.1);
                spin->setDecimals(1);
                spin->setValue(c < static_cast<int>(values.size()) ? std::atof(values[c].c_str())
                                                                   : 0.0);
                arrowsOnly(spin);
                // Connected after setValue because writeColors reads all nine boxes, and those not
                // yet built are still null.
                connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { writeColors(); });
                cr.spins[c] = spin;
                cgrid->addWidget(spin, r + 1, c + 1);
            }
        }
        grid->addWidget(colors, row++, 0, 1, 2);

        auto *fileRow = new QHBoxLayout;
        m_file = new QLineEdit(QString::fromStdString(s.printFile), this);
        m_file->setMinimumWidth(m_file->fontMetrics().horizontalAdvance(QString(30, u'0')));
        connect(m_file, &QLineEdit::textChanged, this,
                [this](const QString &t) { m_w.session().printFile = t.toStdString(); });
        auto *browse = new QPushButton(QStringLiteral("Browse"), this);
        connect(browse, &QPushButton::clicked, this, [this] { browseFile(); });
        fileRow->addWidget(m_file);
        fileRow->addWidget(browse);
        grid->addWidget(new QLabel(QStringLiteral("File name"), this), row, 0);
        grid->addLayout(fileRow, row++, 1);

        if (!printFontProblem().empty()) {
            auto *problem = new QLabel(
                QString::fromStdString("Print font: " + printFontProblem() +
                                       " (printing with the embedded font)"),
                this);
            problem->setWordWrap(true);
            problem->setObjectName(QStringLiteral("fontProblem"));
            grid->addWidget(problem, row++, 0, 1, 2);
        }

        auto *buttons = new QHBoxLayout;
        auto *print = new QPushButton(QStringLiteral("Print to File"), this);
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        buttons->addWidget(print);
        buttons->addWidget(cancel);
        grid->addLayout(buttons, row++, 0, 1, 2);
        connect(cancel, &QPushButton::clicked, this, &QDialog::close);
        connect(print, &QPushButton::clicked, this, [this] {
            // Fetched before close(), since the dialog and its m_w may be deleted once events are
            // processed.
            DiffWindow &w = m_w;
            close();
            toolkit::flushDisplay(&w);
            PrintDiffs(w, false);
        });
    }

private:
    // The inner line edit is made read-only instead of the spin box, whose own read-only mode
    // would disable the arrows too.
    template <class Spin> static void arrowsOnly(Spin *spin)
    {
        // Values change by the arrows only; a step leaves no selection behind.
        QLineEdit *edit = spin->template findChild<QLineEdit *>();
        if (!edit)
            return;
        edit->setReadOnly(true);
        connect(spin, &Spin::valueChanged, edit, [edit] { edit->deselect(); });
    }

    // Rewrites all three rows whichever box moved, in the rounded form shown: a stored 0.72 in an
    // untouched row becomes 0.7.
    void writeColors()
    {
        for (const ColorRow &cr : m_colors) {
            std::vector<std::string> parts;
            for (QDoubleSpinBox *spin : cr.spins)
                parts.push_back(QString::number(spin->value(), 'f', 1).toStdString());
            Pref().set(cr.pref, script::mergeList(parts));
        }
    }

    void browseFile()
    {
        const QFileInfo current(QString::fromStdString(
            print::expandHome(m_w.session().printFile)));
        QString chosen = toolkit::Dialogs::instance().saveFile(
            this, QStringLiteral("PDF file"), current.absolutePath(), current.fileName());
        if (chosen.isEmpty())
            return;
        // "out" becomes "out.pdf", while "out.ps" stays, and so does "v1.2", whose suffix is "2".
        if (QFileInfo(chosen).suffix().isEmpty())
            chosen += QStringLiteral(".pdf");
        // The textChanged handler passes the new name on to the session.
        m_file->setText(chosen);
        m_file->end(false);
    }

    // Stays valid because the window is the dialog's parent and so outlives it.
    DiffWindow &m_w;
    QLineEdit *m_file = nullptr;
    ColorRow m_colors[3] = {{"Change", "printColorChange"},
                            {"Old", "printColorNew1"},
                            {"New", "printColorNew2"}};
};

// Why the chosen print font could not be used, when it could not.
std::string &printFontProblem()
{
    static std::string problem;
    return problem;
}

// One dialog for the whole process, not one per window.
QPointer<PrintDialog> &printDialog()
{
    static QPointer<PrintDialog> dialog;
    return dialog;
}

} // namespace

print::PrintContent paneContent(const DiffWindow &window)
{
    print::PrintContent c;
    // The cast is only there to reach widgets(); the panes are read, not changed.
    auto &w = const_cast<DiffWindow &>(window).widgets();
    const DiffSession &s = window.session();
    c.leftLabel = s.leftLabel.value_or("");
    c.rightLabel = s.rightLabel.value_or("");
    c.patchMode = s.mode == "patch";
    // Without both text panes the result carries the labels and the mode but no lines.
    if (!w.wDiff1 || !w.wDiff2)
        return c;
    int count = 0;
    for (TextPane *p : {w.wLine1, w.wDiff1, w.wLine2, w.wDiff2})
        count = std::max(count, p->lineCount());
    // A pane whose text ends in a line feed has an empty last line that shows nothing.
    bool lastEmpty = true;
    for (TextPane *p : {w.wLine1, w.wDiff1, w.wLine2, w.wDiff2})
        if (p->lineCount() == count && p->lineLength(count) != 0)
            lastEmpty = false;
    if (lastEmpty && count > 0)
        --count;
    c.left = paneLines(*w.wLine1, *w.wDiff1, count);
    c.right = paneLines(*w.wLine2, *w.wDiff2, count);
    return c;
}

// Errors from reading the settings, layout and writing all arrive as exceptions at the one handler
// below, and both paths restore the cursor before any message box opens.
bool PrintDiffs(DiffWindow &w, bool quiet)
{
    busyCursor(w);
    try {
        const print::PrintSettings settings = print::printSettingsFromPrefs(
            [](const std::string &key) { return Pref().get(key); }, w.session().printFile,
            startup::globals().printFont.empty() ? "Courier" : startup::globals().printFont);
        const print::PrintResult r = print::printComparison(paneContent(w), settings);
        normalCursor(w);
        if (!quiet)
            toolkit::Dialogs::instance().ask(&w, toolkit::Dialogs::Icon::Info,
                                             QStringLiteral("Kelvo Print"),
                                             QString::fromStdString(print::printedMessage(r)),
                                             toolkit::Dialogs::Buttons::Ok);
        return true;
    } catch (const std::exception &e) {
        normalCursor(w);
        if (quiet) {
            std::cerr << "kelvo: " << e.what() << "\n";
            // Only records the status; the program goes on running here.
            startup::globals().exitStatus = 1;
        } else {
            reportError(w, e.what());
        }
        return false;
    }
}

void doPrint(DiffWindow &w, bool quiet)
{
    if (quiet) {
        PrintDiffs(w, true);
        return;
    }
    // The open dialog may belong to another window. Its later deletion does not touch the pointer,
    // which by then refers to the new dialog.
    if (printDialog())
        printDialog()->close();
    printDialog() = new PrintDialog(w);
    // show() does not wait, so this returns before anything is printed; the dialog's button starts
    // the print.
    printDialog()->show();
}

// Has to run before the first print or dialog, as both use what it stores. An embedded font file
// that cannot be read is passed on as empty data, and the font name is stored even when there is
// an error.
void setupPrinting()
{
    const std::string embedded = archive::readFile(archive::printFontPath()).value_or("");
    const print::PrintFontSetup setup = print::setupPrintFont(Pref().get("printFont"), embedded);
    startup::globals().printFont = setup.fontName;
    printFontProblem() = setup.error;
    if (!setup.error.empty())
        std::cerr << "kelvo: print font: " << setup.error << "\n";
}


} // namespace kelvo::diffwin
