/*
 * Builds two independent preference windows, one for the diff colours and one for the pane font.
 * Both work on scratch values: edits and previews stay inside the dialog, and preferences are
 * written only on Apply (or Ok for fonts), after which applyColor or chFont is called. At most one
 * dialog of each kind is tracked, through a process-wide QPointer that clears itself when the
 * dialog goes. The font dialog is made in two steps, because listing and measuring the installed
 * families can be slow; the result is then cached for the life of the process.
 */
#include "diffwin/colourdialogs.h"

#include "diffwin/diffwindow.h"
#include "startup/preferences.h"
#include "toolkit/colors.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"
#include "toolkit/panefont.h"
#include "toolkit/textpane.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvo::diffwin {

using startup::Pref;
using toolkit::TextPane;

namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Width for a number of characters, judged by the digit 0, plus 8 pixels of room: at 7 pixels a
// digit, 10 characters give 78.
int charWidth(const QWidget *w, int chars)
{
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 8;
}

// A guarded pointer, because the dialog deletes itself on close and would otherwise leave a
// dangling address here.
QPointer<ColourDialog> &openColourDialog()
{
    static QPointer<ColourDialog> dialog;
    return dialog;
}

QPointer<FontDialog> &openFontDialog()
{
    static QPointer<FontDialog> dialog;
    return dialog;
}

// The "Fixed" switch of the font dialog, for the whole process.
bool &fixedFont()
{
    static bool on = true;
    return on;
}

// Shifts the dialog by 40 pixels each way so the window below stays recognisable; without a
// visible window the position is left to the system.
void placeOver(QWidget *dialog, QWidget *over)
{
    if (over && over->isVisible())
        dialog->move(over->frameGeometry().topLeft() + QPoint(40, 40));
}

} // namespace

// ---- colours ---------------------------------------------------------------------------------

const std::vector<ColourRow> &colourRows()
{
    static const std::vector<ColourRow> rows = {
        {"Changed text", "change", "colorchange", "bgchange"},
        {"Deleted text", "new1", "colornew1", "bgnew1"},
        {"Added text", "new2", "colornew2", "bgnew2"},
        {"Equal text", "equal", "colorequal", "bgequal"},
    };
    return rows;
}

// The scratch map must be filled before the rows are built, since the entry fields take their
// first text from it.
ColourDialog::ColourDialog(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("colourDialog");
    setWindowTitle("Kelvo Preferences");
    setAttribute(Qt::WA_DeleteOnClose);
    for (const ColourRow &r : colourRows())
        for (const char *key : {r.foreground, r.background})
            m_tmp[key] = Pref().get(key);

    auto *outer = new QVBoxLayout(this);
    auto *frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    auto *grid = new QGridLayout(frame);
    int column = 0;
    // Five columns, matching each row below: sample, text colour, its Sel button, background
    // colour, its Sel button. The blank titles stand over the buttons.
    for (const char *title : {"Colours", "Text", "", "Background", ""})
        grid->addWidget(new QLabel(title, frame), 0, column++);
    int row = 1;
    for (const ColourRow &r : colourRows()) {
        auto *sample = new TextPane(frame);
        sample->setObjectName(QStringLiteral("sample_%1").arg(r.tag));
        sample->setFont(toolkit::myfont());
        sample->setWidthInChars(12);
        sample->setHeightInLines(1);
        sample->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        sample->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        sample->setFocusPolicy(Qt::NoFocus);
        sample->append(QString::fromLatin1(r.sample), {QString::fromLatin1(r.tag)});
        sample->setPolicy(TextPane::Policy::None);
        sample->setFixedHeight(sample->sizeHint().height());
        m_samples[r.tag] = sample;
        grid->addWidget(sample, row, 0);
        column = 1;
        for (const char *key : {r.foreground, r.background}) {
            auto *edit = new QLineEdit(qs(m_tmp[key]), frame);
            edit->setObjectName(key);
            edit->setMinimumWidth(charWidth(edit, 10));
            // The handlers outlive the loop, so they capture their own copy of the key.
            const std::string k = key;
            connect(edit, &QLineEdit::textEdited, this,
                    [this, k](const QString &t) { m_tmp[k] = t.toStdString(); });
            m_entries[key] = edit;
            auto *sel = new QPushButton("Sel", frame);
            sel->setObjectName(QStringLiteral("sel_%1").arg(key));
            connect(sel, &QPushButton::clicked, this, [this, k] { selColor(k); });
            grid->addWidget(edit, row, column++);
            grid->addWidget(sel, row, column++);
        }
        ++row;
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    outer->addWidget(frame);

    auto *buttons = new QHBoxLayout;
    auto button = [&](const char *label, auto fn) {
        auto *b = new QPushButton(label, this);
        b->setObjectName(label);
        connect(b, &QPushButton::clicked, this, fn);
        buttons->addWidget(b, 1);
    };
    button("Apply", [this] { applyPref(); });
    button("Test", [this] { testColor(); });
    button("Close", [this] { close(); });
    outer->addLayout(buttons);
    // The samples get their colours only now, once all of them are in m_samples.
    showSamples();
}

// Sets a scratch value from code and brings its entry field in line. setText does not emit
// textEdited, so this does not come back through the field's handler.
void ColourDialog::setScratch(const std::string &key, const std::string &value)
{
    m_tmp[key] = value;
    if (QLineEdit *e = m_entries[key]; e && e->text() != qs(value))
        e->setText(qs(value));
}

// Shows the scratch values, not the stored preferences, so colours can be tried out before they
// are applied.
void ColourDialog::showSamples()
{
    for (const ColourRow &r : colourRows()) {
        TextPane *s = m_samples[r.tag];
        s->setTagForeground(r.tag, toolkit::resolveColor(qs(m_tmp[r.foreground])));
        s->setTagBackground(r.tag, toolkit::resolveColor(qs(m_tmp[r.background])));
    }
}

// Puts back the stored preference for each entry that is not a colour. An empty entry is accepted
// as it stands.
void ColourDialog::ValidateNewColors()
{
    // setScratch assigns to a key that is already in the map, so nothing is inserted while the
    // loop runs.
    for (auto &[key, value] : m_tmp)
        if (!value.empty() && !toolkit::resolveColor(qs(value)))
            setScratch(key, Pref().get(key));
}

void ColourDialog::testColor()
{
    ValidateNewColors();
    showSamples();
}

// Validation comes first, so a mistyped name is replaced by the stored value and never reaches the
// preferences.
void ColourDialog::applyPref()
{
    ValidateNewColors();
    // Only the dialog's own keys: a preference changed elsewhere meanwhile (the font size from
    // a window's menu) keeps its new value.
    for (const auto &[key, value] : m_tmp)
        Pref().set(key, value);
    showSamples();
    applyColor();
}

// Changes only the scratch value and its field; the sample follows at the next Test or Apply.
// Cancelling the chooser changes nothing.
void ColourDialog::selColor(const std::string &key)
{
    const std::string &value = m_tmp[key];
    // An empty or unresolvable value starts the chooser with an invalid QColor, that is, with no
    // preset colour.
    const QColor initial = value.empty() ? QColor() : toolkit::resolveColor(qs(value)).value_or(QColor());
    if (const std::optional<QColor> chosen =
            toolkit::Dialogs::instance().chooseColor(this, QStringLiteral("Choose color"), initial))
        setScratch(key, chosen->name().toStdString());
}

// Closing the old dialog clears or outdates the tracked pointer, so it is then set to the new one.
// A later deletion of the old dialog does not affect it.
ColourDialog *makePrefWin(QWidget *over)
{
    QPointer<ColourDialog> &open = openColourDialog();
    if (open)
        open->close();
    auto *dialog = new ColourDialog;
    open = dialog;
    placeOver(dialog, over);
    dialog->show();
    return dialog;
}

ColourDialog *colourDialog()
{
    return openColourDialog();
}

// ---- fonts ---------------------------------------------------------------------------------

namespace {

int &cacheBuilds()
{
    static int n = 0;
    return n;
}

std::optional<std::vector<FontFamily>> &cacheStorage()
{
    static std::optional<std::vector<FontFamily>> cache;
    return cache;
}

// Whether a family is fixed-width, by measuring: some fonts claim otherwise.
bool measuredFixed(const QString &family)
{
    QFont f(family);
    // A fixed pixel size makes the measurement independent of the screen's resolution.
    f.setPixelSize(16);
    const QFontMetrics fm(f);
    const int i = fm.horizontalAdvance(QLatin1Char('i'));
    // Compares narrow and wide characters: all four must advance equally. The test for more than 0
    // keeps a font without usable widths from passing as fixed.
    return i > 0 && i == fm.horizontalAdvance(QLatin1Char('W')) &&
           i == fm.horizontalAdvance(QLatin1Char('m')) && i == fm.horizontalAdvance(QLatin1Char('1'));
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype k = 0;
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0" rather than an empty
    // string.
    while (k + 1 < digits.size() && digits[k] == QLatin1Char('0'))
        ++k;
    return digits.mid(k);
}

} // namespace

// Orders names without regard to case and compares runs of digits as numbers. "Font 9" comes
// before "Font 10", because the run "9" is shorter than "10". Case decides only when everything
// else is equal.
bool dictionaryLess(const QString &a, const QString &b)
{
    int tie = 0; // first difference of case
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const QString ta = withoutLeadingZeros(a.mid(i, ei - i));
            const QString tb = withoutLeadingZeros(b.mid(j, ej - j));
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length compare correctly as text. No conversion is needed, so long runs cannot
            // overflow.
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (ta != tb)
                return ta < tb;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toLower(), cb = b[j].toLower();
        if (ca != cb)
            return ca < cb;
        // Only the first difference in case is remembered, and uppercase wins: "Arial" goes before
        // "arial".
        if (!tie && a[i] != b[j])
            tie = a[i].isUpper() ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one name is used up here, so the one with nothing left comes first: "Mono" before
    // "Mono Bold".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return tie < 0;
}

// Builds the list on the first call and returns the same vector afterwards. Fonts installed while
// the program runs therefore do not appear.
const std::vector<FontFamily> &fontCache()
{
    std::optional<std::vector<FontFamily>> &cache = cacheStorage();
    if (!cache) {
        ++cacheBuilds();
        cache.emplace();
        for (const QString &family : QFontDatabase::families()) {
            if (family.isEmpty())
                continue;
            cache->push_back({family, measuredFixed(family)});
        }
        std::sort(cache->begin(), cache->end(), [](const FontFamily &x, const FontFamily &y) {
            return dictionaryLess(x.name, y.name);
        });
    }
    return *cache;
}

int fontCacheBuilds()
{
    return cacheBuilds();
}

namespace {

// A spin box whose number cannot be typed, only stepped.
class StepBox : public QSpinBox
{
public:
    // Making only the inner line edit read-only leaves the arrows and keys working for steps.
    explicit StepBox(QWidget *parent) : QSpinBox(parent) { lineEdit()->setReadOnly(true); }
};

} // namespace

// Puts up just the notice, so something can be painted before the slow part. The list, size box
// and example exist only after build().
FontDialog::FontDialog(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("fontDialog");
    setWindowTitle("Select Font");
    setAttribute(Qt::WA_DeleteOnClose);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(3, 3, 3, 3);
    m_searching = new QLabel("Searching for fonts...", this);
    grid->addWidget(m_searching, 0, 0);
}

void FontDialog::build()
{
    auto *grid = static_cast<QGridLayout *>(layout());
    m_tmpfont = toolkit::myfont();
    m_tmpFamily = Pref().get("fontfamily");

    auto *familyBox = new QGroupBox("Family", this);
    auto *familyLayout = new QVBoxLayout(familyBox);
    m_list = new QListWidget(familyBox);
    m_list->setObjectName("families");
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    const QFontMetrics fm(m_list->font());
    m_list->setMinimumWidth(fm.horizontalAdvance(QLatin1Char('0')) * 15 + 20);
    m_list->setMinimumHeight(fm.height() * 10 + 8);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { exampleFont(); });
    familyLayout->addWidget(m_list);

    auto *sizeBox = new QGroupBox("Size", this);
    auto *sizeLayout = new QVBoxLayout(sizeBox);
    m_size = new StepBox(sizeBox);
    m_size->setObjectName("size");
    m_size->setRange(1, 30);
    m_size->setSingleStep(1);
    // A size outside the box's range (a negative one is in pixels) stays as it is until the
    // user steps.
    m_tmpSize = Pref().get("fontsize");
    // The box can show only 1 to 30. For a stored "-14" it shows 1, while m_tmpSize keeps "-14"
    // and the example uses 14 pixels.
    m_size->setValue(std::clamp(Pref().getInt("fontsize", 8), 1, 30));
    m_size->setMinimumWidth(charWidth(m_size, 3) + 20);
    // Connected after setValue, because the clamped number would otherwise overwrite m_tmpSize.
    connect(m_size, &QSpinBox::valueChanged, this, [this](int v) {
        m_tmpSize = std::to_string(v);
        exampleFont();
    });
    sizeLayout->addWidget(m_size);

    m_example = new QLabel("Example\n0Ooi1Il", this);
    m_example->setObjectName("example");
    m_example->setTextFormat(Qt::PlainText);
    m_example->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_fixed = new QCheckBox("Fixed", this);
    m_fixed->setChecked(fixedFont());
    connect(m_fixed, &QCheckBox::toggled, this, [this](bool on) {
        // Kept outside the dialog, so the next font dialog opens with the same choice.
        fixedFont() = on;
        UpdateFontBox();
    });
    auto button = [&](const char *label, auto fn) {
        auto *b = new QPushButton(label, this);
        b->setObjectName(label);
        b->setMinimumWidth(b->sizeHint().width() + 10);
        connect(b, &QPushButton::clicked, this, fn);
        return b;
    };
    QPushButton *ok = button("Ok", [this] {
        applyFont();
        close();
    });
    QPushButton *apply = button("Apply", [this] { applyFont(); });
    QPushButton *closeButton = button("Close", [this] { close(); });

    (void)fontCache();
    UpdateFontBox();
    // Deleting the label also takes it out of the layout, which frees cell 0, 0 for the family
    // box.
    delete m_searching;
    m_searching = nullptr;
    grid->addWidget(familyBox, 0, 0, 5, 1);
    grid->addWidget(sizeBox, 0, 1);
    grid->addWidget(m_fixed, 1, 1);
    grid->addWidget(ok, 2, 1);
    grid->addWidget(apply, 3, 1);
    grid->addWidget(closeButton, 4, 1);
    grid->addWidget(m_example, 5, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    // UpdateFontBox fills the list with its signals blocked, so the first example has to be drawn
    // explicitly.
    exampleFont();
}

// Refills the list for the current "Fixed" setting and selects the family of the stored
// preference, not one merely tried in the dialog.
void FontDialog::UpdateFontBox()
{
    // Clearing and selecting would otherwise call exampleFont on a half-filled list.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    const QString current = qs(Pref().get("fontfamily"));
    // A name the system only maps to another family ("Courier") selects the family used.
    const QString used = QFontInfo(toolkit::myfont()).family();
    QListWidgetItem *selected = nullptr, *usedItem = nullptr;
    for (const FontFamily &f : fontCache()) {
        if (fixedFont() && !f.fixed)
            continue;
        auto *item = new QListWidgetItem(f.name, m_list);
        if (!selected && f.name.compare(current, Qt::CaseInsensitive) == 0)
            selected = item;
        if (!usedItem && f.name.compare(used, Qt::CaseInsensitive) == 0)
            usedItem = item;
    }
    // The exact preference wins over the family the system really uses. If the filter hides both,
    // nothing is selected.
    if (!selected)
        selected = usedItem;
    if (selected) {
        selected->setSelected(true);
        m_list->setCurrentItem(selected);
        m_list->scrollToItem(selected);
    }
}

QStringList FontDialog::shownFamilies() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

// Copies the selection and size into the scratch font. Without a selection the family stays as it
// was.
void FontDialog::exampleFont()
{
    const QList<QListWidgetItem *> sel = m_list->selectedItems();
    if (!sel.isEmpty()) {
        m_tmpFamily = sel.front()->text().toStdString();
        m_tmpfont.setFamily(sel.front()->text());
    }
    bool isNumber = false;
    // The sign picks the unit: "12" is 12 points, "-14" is 14 pixels. Zero or text that is not a
    // number keeps the size already set.
    const int size = qs(m_tmpSize).trimmed().toInt(&isNumber);
    if (isNumber && size > 0)
        m_tmpfont.setPointSize(size);
    else if (isNumber && size < 0)
        m_tmpfont.setPixelSize(-size);
    m_example->setFont(m_tmpfont);
}

// The size is always stored, the family only when one is selected, so an empty selection cannot
// wipe the preference. chFont comes last, when both are in place.
void FontDialog::applyFont()
{
    Pref().set("fontsize", m_tmpSize);
    const QList<QListWidgetItem *> sel = m_list->selectedItems();
    if (!sel.isEmpty())
        Pref().set("fontfamily", sel.front()->text().toStdString());
    chFont();
}

FontDialog *makeFontWin(QWidget *over)
{
    QPointer<FontDialog> &open = openFontDialog();
    if (open)
        open->close();
    auto *dialog = new FontDialog;
    open = dialog;
    placeOver(dialog, over);
    // The order matters: the dialog is shown and painted with its notice, and only then does
    // build() start the slow work.
    dialog->show();
    // Building the font cache may take a while: the dialog says so first.
    toolkit::flushDisplay(dialog);
    dialog->build();
    return dialog;
}

FontDialog *fontDialog()
{
    return openFontDialog();
}

} // namespace kelvo::diffwin
