/*
 * Edits the preference "preprocessn", a list of named sets of regular-expression substitutions, in
 * two dialogs. The first shows one row per set and works on a parsed copy; the second, opened from
 * a row, edits that row's rules and runs them live on two example texts. Accepted rules go from
 * the second dialog into the first one's copy, and only the first one's apply() writes that copy
 * to the preference. Sets are addressed by their position, counted from 1. The live results come
 * from applyRegsubRows, which also tells whether the rules can be accepted.
 */
#include "diffwin/preprocessdialog.h"

#include "diffwin/diffwindow.h"
#include "plugins/preprocessrules.h"
#include "script/encoding.h"
#include "script/regexp.h"
#include "startup/preferences.h"
#include "toolkit/balloon.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvo::diffwin {

using plugins::PreprocessRule;
using plugins::PreprocessSet;
using startup::Pref;

RegsubOutcome applyRegsubRows(const std::vector<RegsubRow> &rows, const std::string &text,
                              bool leftSide)
{
    std::u16string current = script::utf8ToUtf16(text);
    // The rows form a chain, each working on the result of those before it: "ab" with the rows a
    // to b and b to c becomes "bb" and then "cc". Reordering the rows can therefore change the
    // result.
    for (size_t i = 0; i < rows.size(); ++i) {
        const RegsubRow &r = rows[i];
        // A skipped row is not compiled either, so a bad pattern on a row for the right side goes
        // unnoticed while the left side is processed. Callers that want all rows checked have to
        // run both sides.
        if (r.regexp.empty() || !(leftSide ? r.left : r.right))
            continue;
        std::string error;
        const auto re = script::RegExp::compile(script::utf8ToUtf16(r.regexp), false, &error);
        // The first bad row ends the run and its message takes the place of the text. The number
        // is the row's position with skipped rows counted: if row 2 is empty and row 3 is bad, the
        // message starts with "3 ERROR: ".
        if (!re)
            return {false, std::to_string(i + 1) + " ERROR: " + error};
        std::u16string out;
        // `out` is taken over only when the call reports true; otherwise the text goes on to the
        // next row as it was.
        if (re->substituteAll(current, script::utf8ToUtf16(r.substitution), out))
            current.swap(out);
    }
    return {true, script::utf16ToUtf8(current)};
}

namespace {

constexpr const char *kExampleText = "An example TextString FOR_REGSUB /* Comment */";

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

void balloon(QWidget *w, const char *text)
{
    toolkit::Balloon::instance().addBalloon(w, QString::fromUtf8(text));
}

QLineEdit *entryOfWidth(int chars, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    // The width is measured in the entry's own font as that of `chars` zeros, and it is a minimum,
    // so the layout may still stretch the field.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QString(chars, u'0')));
    return e;
}

class PreprocessDialog : public QDialog
{
public:
    PreprocessDialog(QWidget *parent, const QString &window, DiffSession &session)
        : QDialog(parent), m_session(session)
    {
        setObjectName(window + QStringLiteral(".prefpreprocess"));
        setWindowTitle(QStringLiteral("Preferences: Preprocess"));
        setAttribute(Qt::WA_DeleteOnClose);
        m_sets = plugins::parsePreprocessSets(Pref().get("preprocessn"));
        // An empty preference still gives one blank row to fill in.
        if (m_sets.empty())
            m_sets.emplace_back();

        auto *layout = new QVBoxLayout(this);
        auto *rowsFrame = new QWidget(this);
        m_grid = new QGridLayout(rowsFrame);
        layout->addWidget(rowsFrame);
        // addRowWidgets numbers the new row from m_rows and reads the set at that position, so
        // each set must exist before its widgets, and m_grid before both.
        for (size_t i = 0; i < m_sets.size(); ++i)
            addRowWidgets();
        auto *add = new QPushButton(QStringLiteral("Add"), this);
        add->setObjectName(QStringLiteral("add"));
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this] {
            // The set is appended first because addRowWidgets shows its values at once. It stays
            // in the working copy until Ok or Apply.
            m_sets.emplace_back();
            addRowWidgets();
        });
        layout->addWidget(add, 0, Qt::AlignLeft);

        auto *buttons = new QHBoxLayout;
        auto button = [&](const char *label) {
            auto *b = new QPushButton(QString::fromLatin1(label), this);
            b->setObjectName(QString::fromLatin1(label).toLower());
            b->setAutoDefault(false);
            buttons->addWidget(b);
            return b;
        };
        connect(button("Ok"), &QPushButton::clicked, this, [this] {
            apply();
            close();
        });
        connect(button("Apply"), &QPushButton::clicked, this, [this] { apply(); });
        connect(button("Cancel"), &QPushButton::clicked, this, &QDialog::close);
        layout->addLayout(buttons);
    }

    int rowCount() const { return static_cast<int>(m_sets.size()); }
    // Rows count from 1 and the vector from 0. A row outside 1 to rowCount() makes at() throw
    // instead of reading beyond the vector.
    PreprocessSet &set(int row) { return m_sets.at(static_cast<size_t>(row - 1)); }
    DiffSession &session() { return m_session; }

    // The row's widgets show its working copy again.
    void refreshRow(int row)
    {
        const PreprocessSet &s = set(row);
        Row &r = m_rows.at(static_cast<size_t>(row - 1));
        // Blocked signals keep the row's handlers from writing into the very set that is being
        // shown.
        const QSignalBlocker b1(r.name), b2(r.active), b3(r.save);
        r.name->setText(qs(s.name));
        r.active->setChecked(s.active);
        r.save->setChecked(s.save);
    }

    // Ok and Apply: the rows, in their shown order, become the preference.
    void apply() { Pref().set("preprocessn", plugins::formatPreprocessSets(m_sets)); }

private:
    struct Row
    {
        QLineEdit *name;
        QCheckBox *active, *save;
    };

    void addRowWidgets()
    {
        const int row = static_cast<int>(m_rows.size()) + 1;
        const QString suffix = QString::number(row);
        auto *name = new QLineEdit(this);
        name->setObjectName(QStringLiteral("name") + suffix);
        balloon(name, "Name of preprocess item (optional)");
        auto *active = new QCheckBox(QStringLiteral("Active"), this);
        active->setObjectName(QStringLiteral("active") + suffix);
        balloon(active, "Activate item for this session");
        auto *save = new QCheckBox(QStringLiteral("Save"), this);
        save->setObjectName(QStringLiteral("save") + suffix);
        balloon(save, "Save item when preferences are saved");
        auto *edit = new QPushButton(QStringLiteral("Edit"), this);
        edit->setObjectName(QStringLiteral("edit") + suffix);
        edit->setAutoDefault(false);
        balloon(edit, "Edit the associated list of regexps");
        auto *up = new QToolButton(this);
        up->setObjectName(QStringLiteral("up") + suffix);
        up->setArrowType(Qt::UpArrow);
        balloon(up, "Move item up in list");
        // The widgets have to be in m_rows before refreshRow looks them up, and the signals are
        // connected only after the first fill.
        m_rows.push_back({name, active, save});
        refreshRow(row);

        // The handlers capture the row number, not a reference to the set: adding a row can move
        // the vector's elements, and "up" exchanges their contents.
        connect(name, &QLineEdit::textChanged, this,
                [this, row](const QString &t) { set(row).name = t.toStdString(); });
        connect(active, &QCheckBox::toggled, this, [this, row](bool on) { set(row).active = on; });
        connect(save, &QCheckBox::toggled, this, [this, row](bool on) { set(row).save = on; });
        connect(edit, &QPushButton::clicked, this, [this, row] { EditPrefRegsub(this, row); });
        connect(up, &QToolButton::clicked, this, [this, row] {
            if (row == 1)
                return;
            // Only the contents change places; the widgets and their numbers stay. With the sets A
            // and B, "up" on row 2 leaves B in row 1 and A in row 2, and both rows are then shown
            // afresh. Row 1 has nothing above it and is left alone.
            std::swap(set(row), set(row - 1));
            refreshRow(row);
            refreshRow(row - 1);
        });
        int column = 0;
        for (QWidget *w : std::initializer_list<QWidget *>{name, active, save, edit, up})
            m_grid->addWidget(w, row - 1, column++);
    }

    DiffSession &m_session;
    std::vector<PreprocessSet> m_sets; // the working copy, one per row
    std::vector<Row> m_rows;
    QGridLayout *m_grid = nullptr;
};

class RegsubDialog : public QDialog
{
public:
    RegsubDialog(PreprocessDialog *owner, int row) : QDialog(owner), m_owner(owner), m_row(row)
    {
        setObjectName(owner->objectName() + QStringLiteral(".prefregsub"));
        setWindowTitle(QStringLiteral("Preferences: Preprocess item"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(this);
        auto *add = new QPushButton(QStringLiteral("Add"), this);
        add->setObjectName(QStringLiteral("add"));
        add->setAutoDefault(false);
        layout->addWidget(add, 0, Qt::AlignLeft);
        m_ruleBox = new QVBoxLayout;
        layout->addLayout(m_ruleBox);
        connect(add, &QPushButton::clicked, this, [this] {
            addRule({});
            EditPrefRegsubUpdate();
        });

        const std::vector<PreprocessRule> &rules = owner->set(row).rules;
        // An empty side means both: "" ticks Left and Right, "left" ticks only Left, "right" only
        // Right. EditPrefRegsubOk does the reverse when it stores the rules.
        for (const PreprocessRule &r : rules)
            addRule({r.regexp, r.substitution, r.side != "right", r.side != "left"});
        // A set without rules starts with one blank row, which is dropped again on Ok if its
        // pattern stays empty.
        if (rules.empty())
            addRule({});

        auto *result = new QGroupBox(QStringLiteral("Preprocessing result"), this);
        auto *grid = new QGridLayout(result);
        for (int e = 0; e < 2; ++e) {
            const QString n = QString::number(e + 1);
            std::string &text = example(e);
            auto *entry = entryOfWidth(60, result);
            entry->setObjectName(QStringLiteral("example") + n);
            // The text is set before the handler is connected, because the handler updates result
            // labels and buttons that do not all exist yet.
            entry->setText(qs(text));
            connect(entry, &QLineEdit::textChanged, this, [this, e](const QString &t) {
                example(e) = t.toStdString();
                EditPrefRegsubUpdate();
            });
            // Each example takes two grid rows, its entry in row 2e and its results in row 2e + 1:
            // rows 0 and 1 for the first, 2 and 3 for the second.
            grid->addWidget(new QLabel(QStringLiteral("Example %1:").arg(n), result), 2 * e, 0);
            grid->addWidget(entry, 2 * e, 1);
            grid->addWidget(new QLabel(QStringLiteral("Result %1:").arg(n), result), 2 * e + 1, 0,
                            Qt::AlignTop);
            auto *results = new QVBoxLayout;
            for (int side = 0; side < 2; ++side) {
                auto *label = new QLabel(result);
                label->setObjectName(QStringLiteral("result%1%2").arg(n, side == 0 ? "left" : "right"));
                // A result may contain text that looks like HTML, which a label would otherwise
                // detect and render.
                label->setTextFormat(Qt::PlainText);
                m_results[e][side] = label;
                results->addWidget(label);
            }
            grid->addLayout(results, 2 * e + 1, 1);
        }
        layout->addWidget(result);

        auto *buttons = new QHBoxLayout;
        auto button = [&](const char *label) {
            auto *b = new QPushButton(QString::fromLatin1(label), this);
            b->setObjectName(QString::fromLatin1(label).toLower());
            b->setAutoDefault(false);
            buttons->addWidget(b);
            return b;
        };
        m_ok = button("Ok");
        m_apply = button("Apply");
        connect(m_ok, &QPushButton::clicked, this, [this] {
            if (EditPrefRegsubOk())
                close();
        });
        // Apply goes one step further than Ok: it also has the owner write all its rows to the
        // preference. After Ok the rules wait in the owner's working copy until that dialog is
        // applied, and its Cancel discards them.
        connect(m_apply, &QPushButton::clicked, this, [this] {
            if (EditPrefRegsubOk())
                m_owner->apply();
        });
        connect(button("Cancel"), &QPushButton::clicked, this, &QDialog::close);
        layout->addLayout(buttons);
        // Has to come last, as it uses all four result labels and both buttons.
        EditPrefRegsubUpdate();
    }

private:
    struct RuleWidgets
    {
        QLineEdit *regexp, *subst;
        QCheckBox *left, *right;
    };

    // The example texts belong to the owning window and outlive the dialog.
    std::string &example(int e)
    {
        auto &state = m_owner->session().dialogState;
        const std::string key = "prefregsub,example" + std::to_string(e + 1);
        // The test is for the key and not for an empty text, so an example the user has cleared
        // stays cleared the next time.
        if (!state.count(key))
            state[key] = kExampleText;
        return state[key];
    }

    void addRule(const RegsubRow &r)
    {
        // Numbers continue from the rows already present, so the object names match the row
        // numbers in error messages.
        const QString n = QString::number(m_rules.size() + 1);
        auto *frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        auto *row = new QHBoxLayout(frame);
        auto *regexp = entryOfWidth(60, frame);
        regexp->setObjectName(QStringLiteral("regexp") + n);
        regexp->setText(qs(r.regexp));
        auto *subst = new QLineEdit(qs(r.substitution), frame);
        subst->setObjectName(QStringLiteral("subst") + n);
        auto *left = new QCheckBox(QStringLiteral("Left"), frame);
        left->setObjectName(QStringLiteral("left") + n);
        left->setChecked(r.left);
        balloon(left, "Apply to left file");
        auto *right = new QCheckBox(QStringLiteral("Right"), frame);
        right->setObjectName(QStringLiteral("right") + n);
        right->setChecked(r.right);
        balloon(right, "Apply to right file");
        row->addWidget(new QLabel(QStringLiteral("Regexp:"), frame));
        row->addWidget(regexp);
        row->addWidget(new QLabel(QStringLiteral("Subst:"), frame));
        row->addWidget(subst);
        row->addWidget(left);
        row->addWidget(right);
        m_ruleBox->addWidget(frame);
        m_rules.push_back({regexp, subst, left, right});
        // Connected after the fields are filled: the constructor adds the stored rules before
        // m_ok, m_apply and the result labels exist, and an update at that point would use null
        // pointers.
        auto update = [this] { EditPrefRegsubUpdate(); };
        connect(regexp, &QLineEdit::textChanged, this, update);
        connect(subst, &QLineEdit::textChanged, this, update);
        connect(left, &QCheckBox::toggled, this, update);
        connect(right, &QCheckBox::toggled, this, update);
    }

    std::vector<RegsubRow> rows() const
    {
        std::vector<RegsubRow> out;
        // Blank rows are kept, in their shown order, so that the row number in an error message is
        // the one the user sees.
        for (const RuleWidgets &w : m_rules)
            out.push_back({w.regexp->text().toStdString(), w.subst->text().toStdString(),
                           w.left->isChecked(), w.right->isChecked()});
        return out;
    }

    // The live example; an invalid rule shows its error and blocks Ok and Apply.
    void EditPrefRegsubUpdate()
    {
        const std::vector<RegsubRow> rules = rows();
        bool ok = true;
        // Both sides are run, since a rule for one side only is compiled only there. The first
        // failure ends both loops: its message stands in that label, and labels not reached keep
        // their earlier text until the rule is corrected.
        for (int side = 0; side < 2 && ok; ++side) {
            for (int e = 0; e < 2 && ok; ++e) {
                const RegsubOutcome r = applyRegsubRows(rules, example(e), side == 0);
                m_results[e][side]->setText(qs(r.text));
                ok = r.ok;
            }
        }
        m_ok->setEnabled(ok);
        m_apply->setEnabled(ok);
    }

    // Ok and Apply: the rules into the dialog's working copy of the row, which becomes active.
    // Nothing happens when a rule cannot be applied.
    bool EditPrefRegsubOk()
    {
        std::vector<RegsubRow> kept;
        std::vector<PreprocessRule> rules;
        for (const RegsubRow &r : rows()) {
            // A rule that applies to neither side or has no pattern would have no effect, so it is
            // not stored and is gone when the dialog is opened again.
            if ((!r.left && !r.right) || r.regexp.empty())
                continue;
            kept.push_back(r);
            // The filter above leaves at least one side ticked, so the last case can only mean
            // right.
            rules.push_back({r.regexp, r.substitution,
                             r.left && r.right ? "" : (r.left ? "left" : "right")});
        }
        // One example is enough here, because whether a pattern compiles does not depend on the
        // text. Both sides are needed for the rules that apply to one side only.
        for (bool left : {true, false})
            if (!applyRegsubRows(kept, example(0), left).ok)
                return false;
        if (m_row > m_owner->rowCount())
            return false;
        PreprocessSet &set = m_owner->set(m_row);
        set.rules = std::move(rules);
        set.active = true;
        // The owner's "Active" box is brought up to date, as setting the field alone would leave
        // it showing the old state.
        m_owner->refreshRow(m_row);
        return true;
    }

    QPointer<PreprocessDialog> m_owner;
    int m_row;
    QVBoxLayout *m_ruleBox = nullptr;
    std::vector<RuleWidgets> m_rules;
    // Indexed by example first and side second, where side 0 is left and side 1 is right.
    QLabel *m_results[2][2] = {};
    QPushButton *m_ok = nullptr, *m_apply = nullptr;
};

} // namespace

QDialog *EditPrefPreprocess(QWidget *parent, const QString &window, DiffSession &session)
{
    const QString name = window + QStringLiteral(".prefpreprocess");
    // The old dialog goes with its working copy, so changes not applied there are dropped and the
    // new one starts from the stored preference. An open rule dialog is its child and goes too.
    if (parent)
        if (auto *old = parent->findChild<QDialog *>(name, Qt::FindDirectChildrenOnly))
            delete old;
    auto *dialog = new PreprocessDialog(parent, window, session);
    dialog->show();
    return dialog;
}

QDialog *EditPrefPreprocess(DiffWindow &window)
{
    return EditPrefPreprocess(&window, window.name(), window.session());
}

QDialog *EditPrefRegsub(QDialog *preprocessDialog, int row)
{
    // Callers hold a plain QDialog because the real class is local to this source. Another kind of
    // dialog, a null pointer or a row outside 1 to rowCount() gives nullptr, and a rule dialog
    // that is already open stays.
    auto *owner = dynamic_cast<PreprocessDialog *>(preprocessDialog);
    if (!owner || row < 1 || row > owner->rowCount())
        return nullptr;
    const QString name = owner->objectName() + QStringLiteral(".prefregsub");
    // The name carries no row number, so each list dialog has one rule dialog at a time; opening
    // another row replaces it, and its unaccepted edits are lost.
    if (auto *old = owner->findChild<QDialog *>(name, Qt::FindDirectChildrenOnly))
        delete old;
    auto *dialog = new RegsubDialog(owner, row);
    dialog->show();
    return dialog;
}

} // namespace kelvo::diffwin
