/*
 * Runs a window's input files through a plugin before a comparison, and lets the user choose,
 * configure and read plugins. preparePlugin hands the session's files and two temporary outputs to
 * the plugin and then points the session at those outputs; cleanupPlugin undoes this, so the two
 * belong around a run as a pair. The plugin dialog edits copies held in the session's dialogState
 * and moves them into the real plugin fields only on Ok or Apply, where it also creates the
 * instance that the next preparePlugin call uses. The source viewer stands apart and needs only a
 * plugin name.
 */
#include "diffwin/plugindialogs.h"

#include "archive/appfiles.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "plugins/pluginhost.h"
#include "script/tcllist.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/balloon.h"
#include "toolkit/dialogs.h"
#include "toolkit/panefont.h"
#include "toolkit/scrolled.h"
#include "toolkit/textpane.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QVBoxLayout>

namespace kelvo::diffwin {

using startup::globals;
using startup::Pref;

// ---- a run's inputs ------------------------------------------------------------------------

void preparePlugin(DiffSession &s, const std::string &window)
{
    if (!s.plugin)
        throw plugins::PluginError("No plugin is set for this window.");
    plugins::PreprocessRun run;
    run.window = window;
    run.leftFile = s.leftFile.value_or("");
    run.rightFile = s.rightFile.value_or("");
    // Input preparation has already put "-sep" and the separator into the arguments.
    run.argv = globals().argv;
    // The window's own arguments follow the program's: argv {"-sep", ";"} with pluginargv {"-x"}
    // gives {"-sep", ";", "-x"}. run.argv is a copy, so the global arguments do not grow from run
    // to run.
    if (s.pluginargv)
        run.argv.insert(run.argv.end(), s.pluginargv->begin(), s.pluginargv->end());
    run.prefs = Pref().values();
    run.leftOutput = session::tmpFile();
    run.rightOutput = session::tmpFile();
    // The session has not been written up to here, which is why an exception from the plugin
    // leaves its file fields untouched. Keep every assignment to the session below this call.
    const plugins::PreprocessResult r = s.plugin->preprocess(run);
    // Each side is decided on its own, so one pane may show plugin output while the other still
    // shows the user's file. The backup has to be taken before leftFile is overwritten, because
    // cleanupPlugin has no other source for the user's name.
    if (r.leftReplaces) {
        s.leftFileBak = s.leftFile;
        s.leftFile = run.leftOutput;
    } else {
        s.leftFileDiff = run.leftOutput;
    }
    if (r.rightReplaces) {
        s.rightFileBak = s.rightFile;
        s.rightFile = run.rightOutput;
    } else {
        s.rightFileDiff = run.rightOutput;
    }
}

void preparePlugin(DiffWindow &window)
{
    // The provider hook is optional; without it both edit fields are set to -1 here. Either way
    // this happens before the plugin runs, so it stays in effect when the call below throws.
    if (providers().editing.forbidEditing) {
        providers().editing.forbidEditing(window);
    } else {
        window.session().leftEdit = -1;
        window.session().rightEdit = -1;
    }
    preparePlugin(window.session(), window.nameString());
}

void cleanupPlugin(DiffSession &s)
{
    // Only a side with a backup is restored, so a second call, or one without a preceding
    // preparePlugin, leaves the file names alone. The backups are cleared afterwards, as one left
    // behind would make a later cleanup bring back an outdated name.
    if (s.leftFileBak)
        s.leftFile = s.leftFileBak;
    if (s.rightFileBak)
        s.rightFile = s.rightFileBak;
    s.leftFileBak.reset();
    s.rightFileBak.reset();
    s.leftFileDiff.reset();
    s.rightFileDiff.reset();
}

void cleanupPlugin(DiffWindow &window)
{
    cleanupPlugin(window.session());
}

void adoptDefaultPlugin(DiffWindow &window)
{
    DiffSession &s = window.session();
    const auto &plugin = globals().defaultPlugin;
    // An instance already in the session wins over the command line's. The session must also name
    // the same plugin; an unset name is compared as an empty string and so does not match a plugin
    // that has a name.
    if (!plugin || s.plugin || s.pluginname.value_or("") != plugin->name())
        return;
    s.plugin = plugin;
    // pluginpinfo describes the instance in `plugin`, so whoever changes one has to change the
    // other with it, as EditPrefPluginsOk does too.
    s.pluginpinfo = plugins::capabilityRecord(plugin->capabilities());
}

DiffSession &dirdiffPluginSession()
{
    // Built on the first call and shared by every later one. The default plugin is read at that
    // moment only, so the command line has to be handled before the first call; a default set
    // afterwards does not reach this record.
    static DiffSession s = [] {
        DiffSession d;
        session::initDiffData(d);
        d.plugin = globals().defaultPlugin;
        if (d.plugin)
            d.pluginpinfo = plugins::capabilityRecord(d.plugin->capabilities());
        return d;
    }();
    return s;
}

std::vector<std::string> pluginArguments(const std::vector<plugins::PluginOption> &declared,
                                         const std::map<std::string, std::string> &values)
{
    std::vector<std::string> argv;
    // With a flag "-x" and an option "-y" declared, the values {"-x": "1", "-y": "3"} give {"-x",
    // "-y", "3"}, while {"-x": "0", "-y": ""} gives an empty list. A name missing from `values`
    // counts as empty and is left out, and values for undeclared names are ignored.
    for (const plugins::PluginOption &o : declared) {
        const auto it = values.find(o.name);
        const std::string value = it == values.end() ? std::string() : it->second;
        if (o.flag && value == "1") {
            argv.push_back(o.name);
        } else if (!o.flag && !value.empty()) {
            argv.push_back(o.name);
            argv.push_back(value);
        }
    }
    return argv;
}

// ---- the plugin dialog ---------------------------------------------------------------------

namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

void balloon(QWidget *w, const char *text)
{
    toolkit::Balloon::instance().addBalloon(w, QString::fromUtf8(text));
}

// The widget of `parent` (or of its children) with that object name.
template<typename T>
T *findNamed(QWidget *parent, const QString &name)
{
    // Only direct children are searched, so a widget of the same name deeper in the tree is not
    // mistaken for this parent's own. Without a parent nothing is found and the callers create a
    // new widget.
    if (!parent)
        return nullptr;
    return parent->findChild<T *>(name, Qt::FindDirectChildrenOnly);
}

// The working copies of an open dialog are kept in the session under "edit,<field>".
class PluginDialog : public QDialog
{
public:
    PluginDialog(QWidget *parent, const QString &window, DiffSession &session, bool dirMode)
        : QDialog(parent), m_session(session)
    {
        setObjectName(window + QStringLiteral(".prefplugin"));
        setWindowTitle(QStringLiteral("Preferences: Plugins"));
        setAttribute(Qt::WA_DeleteOnClose);
        // The three fields get defaults because the lines below dereference them. The defaults
        // stay in the session even when the dialog is cancelled.
        if (!m_session.pluginname)
            m_session.pluginname = "";
        if (!m_session.plugininfo)
            m_session.plugininfo = "";
        if (!m_session.pluginallow)
            m_session.pluginallow = "0";
        // These three copies start from the session each time, which overwrites whatever a
        // cancelled dialog left in them.
        edit("pluginname") = *m_session.pluginname;
        edit("plugininfo") = *m_session.plugininfo;
        edit("pluginallow") = *m_session.pluginallow;
        // The values of the current plugin's own options, from the arguments last applied.
        if (m_session.pluginargv) {
            const std::vector<std::string> &a = *m_session.pluginargv;
            for (const plugins::PluginOption &o :
                 plugins::LocatePlugin(*m_session.pluginname).opts) {
                // The reverse of pluginArguments: from {"-x", "-y", "3"} the flag "-x" gets "1"
                // and the option "-y" gets "3". An option that is the last argument has no value
                // after it and gets an empty string.
                const auto it = std::find(a.begin(), a.end(), o.name);
                if (it == a.end())
                    continue;
                edit(o.name) = o.flag ? "1" : (it + 1 != a.end() ? *(it + 1) : "");
            }
        }

        auto *layout = new QVBoxLayout(this);
        layout->addWidget(buildSelect(dirMode));
        layout->addWidget(buildGeneric());
        m_specific = new QGroupBox(QStringLiteral("Specific Configuration"), this);
        m_specific->setObjectName(QStringLiteral("specific"));
        // UpdateSpecificPluginConf casts this box's layout to QGridLayout without a check, so the
        // layout type must not change here alone.
        new QGridLayout(m_specific);
        layout->addWidget(m_specific);
        UpdateSpecificPluginConf();

        auto *buttons = new QHBoxLayout;
        for (const char *label : {"Ok", "Apply", "Cancel"}) {
            auto *b = new QPushButton(QString::fromLatin1(label), this);
            b->setObjectName(QString::fromLatin1(label).toLower());
            // Keeps Return in one of the line edits from pressing a button of the dialog.
            b->setAutoDefault(false);
            buttons->addWidget(b);
            if (std::string_view(label) == "Ok")
                connect(b, &QPushButton::clicked, this, [this] {
                    // The dialog stays open when the plugin could not be created, so the settings
                    // can be corrected and tried again.
                    if (EditPrefPluginsOk())
                        close();
                });
            else if (std::string_view(label) == "Apply")
                connect(b, &QPushButton::clicked, this, [this] { EditPrefPluginsOk(); });
            else
                connect(b, &QPushButton::clicked, this, &QDialog::close);
        }
        layout->addLayout(buttons);
    }

private:
    std::string &edit(const std::string &field)
    {
        // A missing field is created as an empty string, so an option nobody has set yet reads as
        // switched off or without a value. Writing through the reference changes the session's
        // dialogState directly.
        return m_session.dialogState["edit," + field];
    }

    QGroupBox *buildSelect(bool dirMode)
    {
        auto *box = new QGroupBox(QStringLiteral("Select"), this);
        auto *grid = new QGridLayout(box);
        auto *group = new QButtonGroup(box);
        int row = 0;
        const plugins::PluginList list = plugins::listPlugins();
        if (list.empty())
            grid->addWidget(new QLabel(QStringLiteral("No plugins found."), box), row++, 0, 1, 2);
        // Fills column 0 of the current row and leaves `row` as it is; the caller puts something
        // into column 1 and then advances.
        auto addChoice = [&](const std::string &name, const QString &label,
                             const QString &objectName) {
            auto *radio = new QRadioButton(label, box);
            radio->setObjectName(objectName);
            // The initial state is set before toggled is connected. The constructor creates
            // m_specific only after this box, and the handler would reach for it through
            // UpdateSpecificPluginConf.
            radio->setChecked(edit("pluginname") == name);
            group->addButton(radio);
            connect(radio, &QRadioButton::toggled, this, [this, name](bool on) {
                // Choosing another button toggles two of them, the old one off and the new one on;
                // only the one going on may set the name.
                if (!on)
                    return;
                edit("pluginname") = name;
                UpdateSpecificPluginConf();
            });
            grid->addWidget(radio, row, 0);
            return radio;
        };
        for (const auto &[name, entry] : list) {
            if (dirMode && !entry.dir)
                continue;
            addChoice(name, qs(name), qs("plugin:" + name));
            grid->addWidget(new QLabel(qs(entry.descr), box), row++, 1);
        }
        // The empty name stands for no plugin: EditPrefPluginsOk then creates no instance and the
        // session ends up without one.
        addChoice("", QStringLiteral("No Plugin"), QStringLiteral("noPlugin"));
        auto *show = new QPushButton(QStringLiteral("Show"), box);
        show->setObjectName(QStringLiteral("show"));
        show->setAutoDefault(false);
        balloon(show, "Show plugin source code.");
        // The viewer is opened on the dialog's parent, so it stays when the dialog closes. It
        // shows the plugin selected at the time of the click, applied or not.
        connect(show, &QPushButton::clicked, this,
                [this] { ShowPlugin(parentWidget(), edit("pluginname")); });
        grid->addWidget(show, row++, 1, Qt::AlignLeft);
        return box;
    }

    QGroupBox *buildGeneric()
    {
        auto *box = new QGroupBox(QStringLiteral("Generic Configuration"), this);
        auto *grid = new QGridLayout(box);
        auto *label = new QLabel(QStringLiteral("Info"), box);
        balloon(label, "Info passed to plugin. Plugin specific.");
        auto *info = new QLineEdit(qs(edit("plugininfo")), box);
        info->setObjectName(QStringLiteral("info"));
        connect(info, &QLineEdit::textChanged, this,
                [this](const QString &t) { edit("plugininfo") = t.toStdString(); });
        auto *privilege = new QCheckBox(QStringLiteral("Privilege"), box);
        privilege->setObjectName(QStringLiteral("privilege"));
        privilege->setChecked(edit("pluginallow") == "1");
        balloon(privilege, "Run plugin with raised privileges");
        connect(privilege, &QCheckBox::toggled, this,
                [this](bool on) { edit("pluginallow") = on ? "1" : "0"; });
        grid->addWidget(label, 0, 0);
        grid->addWidget(info, 0, 1);
        grid->addWidget(privilege, 1, 0, 1, 2, Qt::AlignLeft);
        return box;
    }

    // The selected plugin's own options, each bound to its working copy.
    void UpdateSpecificPluginConf()
    {
        auto *grid = static_cast<QGridLayout *>(m_specific->layout());
        // Deleting a widget also deletes what it contains, so a recursive list would run into
        // pointers already freed. The deleted widgets leave the grid as well, and the rows can be
        // filled from 0 again.
        for (QWidget *child : m_specific->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            delete child;
        // m_opts has to change together with the selected name, because EditPrefPluginsOk collects
        // the option values by it.
        m_opts = plugins::LocatePlugin(edit("pluginname")).opts;
        std::vector<std::string> flat;
        for (const plugins::PluginOption &o : m_opts) {
            flat.push_back(o.name);
            flat.push_back(o.flag ? "1" : "0");
            flat.push_back(o.description);
        }
        // Three elements per option: a flag "-x" described as "Trim" and an option "-y" described
        // as "Width" become the list "-x 1 Trim -y 0 Width".
        edit("opts") = script::mergeList(flat);
        int row = 0;
        for (const plugins::PluginOption &o : m_opts) {
            auto *label = new QLabel(qs(o.name), m_specific);
            toolkit::Balloon::instance().addBalloon(label, qs(o.description));
            grid->addWidget(label, row, 0);
            // The handlers capture this copy of the name, since `o` refers into m_opts, which is
            // replaced at the next selection.
            const std::string name = o.name;
            if (o.flag) {
                auto *on = new QCheckBox(QStringLiteral("On"), m_specific);
                on->setObjectName(qs("opt:" + name));
                on->setChecked(edit(name) == "1");
                connect(on, &QCheckBox::toggled, this,
                        [this, name](bool v) { edit(name) = v ? "1" : "0"; });
                grid->addWidget(on, row++, 1, Qt::AlignLeft);
            } else {
                auto *entry = new QLineEdit(qs(edit(name)), m_specific);
                entry->setObjectName(qs("opt:" + name));
                connect(entry, &QLineEdit::textChanged, this,
                        [this, name](const QString &t) { edit(name) = t.toStdString(); });
                grid->addWidget(entry, row++, 1);
            }
        }
        if (m_opts.empty())
            grid->addWidget(new QLabel(QStringLiteral("No specific configuration"), m_specific),
                            0, 0);
    }

    // Applies the working copies; false (and the session unchanged) when the plugin's script
    // fails.
    bool EditPrefPluginsOk()
    {
        const std::string name = edit("pluginname");
        const std::string info = edit("plugininfo");
        const std::string allow = edit("pluginallow");
        std::shared_ptr<plugins::PluginInstance> instance;
        if (!name.empty()) {
            try {
                // Creation comes before any write to the session; this order keeps the session
                // unchanged when it throws. Each Ok or Apply with a plugin name creates a new
                // instance, even if no setting was altered.
                instance = plugins::createPluginInterp(name, info, allow == "1");
            } catch (const plugins::PluginError &e) {
                toolkit::Dialogs::instance().ask(this, toolkit::Dialogs::Icon::Error,
                                                 QStringLiteral("Kelvo Error"), qs(e.what()),
                                                 toolkit::Dialogs::Buttons::Ok);
                return false;
            }
        }
        m_session.pluginname = name;
        m_session.plugininfo = info;
        m_session.pluginallow = allow;
        m_session.plugin = instance;
        m_session.pluginpinfo =
            instance ? plugins::capabilityRecord(instance->capabilities())
                     : std::map<std::string, std::string>{};
        std::map<std::string, std::string> values;
        // The values are read from the working copies, not from the widgets, which is enough
        // because every edit is written there at once.
        for (const plugins::PluginOption &o : m_opts)
            values[o.name] = edit(o.name);
        m_session.pluginargv = pluginArguments(m_opts, values);
        return true;
    }

    DiffSession &m_session;
    QGroupBox *m_specific = nullptr;
    std::vector<plugins::PluginOption> m_opts;
};

// TextViewTcl: a line whose first non-blank character is "#" is a comment; so is the part of
// a line from the last "#" that follows a semicolon and optional white space.
void TextViewTcl(toolkit::TextPane &pane, const std::string &source)
{
    // In "set a 1 ; # x" the match "; #" ends at index 11, so the comment starts at index 10, on
    // the "#" itself.
    static const QRegularExpression trailing(QStringLiteral(";\\s*#"));
    const QStringList lines = qs(source).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        // A source that ends with a newline splits into one extra empty piece; without this the
        // pane would show a blank line too many. An empty source adds nothing.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        const QStringList comment{QStringLiteral("comment")};
        if (line.trimmed().startsWith(u'#')) {
            pane.append(line + u'\n', comment);
            continue;
        }
        qsizetype from = -1;
        // Each match overwrites `from`, so the last one decides: in "a;#b;#c" only "#c" is
        // coloured.
        for (auto it = trailing.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            from = m.capturedEnd() - 1;
        }
        if (from < 0) {
            pane.append(line + u'\n');
        } else {
            pane.append(QStringView(line).left(from));
            pane.append(QStringView(line).mid(from), comment);
            pane.append(u"\n");
        }
    }
}

} // namespace

QDialog *EditPrefPlugins(QWidget *parent, const QString &window, DiffSession &session,
                         bool directoryMode)
{
    // Deleted at once instead of closed, so that two dialogs do not share the same "edit," fields
    // and the object name is free for the new one.
    if (auto *old = findNamed<QDialog>(parent, window + QStringLiteral(".prefplugin")))
        delete old;
    auto *dialog = new PluginDialog(parent, window, session, directoryMode);
    dialog->show();
    return dialog;
}

QDialog *EditPrefPlugins(DiffWindow &window)
{
    return EditPrefPlugins(&window, window.name(), window.session(), false);
}

QWidget *ShowPlugin(QWidget *parent, const std::string &name)
{
    const plugins::PluginDescriptor d = plugins::LocatePlugin(name);
    if (d.src.empty())
        return nullptr;
    // The source is read before any window is touched, so a failure leaves an open viewer with its
    // old text.
    const std::optional<std::string> source = archive::readFile(d.src);
    if (!source)
        return nullptr;
    const QString windowName = (parent ? parent->objectName() : QString()) + QStringLiteral(".plugin");
    QWidget *top = findNamed<QWidget>(parent, windowName);
    toolkit::TextPane *pane = top ? top->findChild<toolkit::TextPane *>() : nullptr;
    // Closing the viewer destroys it, so a later call builds a new one here. Deleting a null `top`
    // does nothing; a window found without a text pane is replaced.
    if (!top || !pane) {
        delete top;
        top = new QWidget(parent, Qt::Window);
        top->setObjectName(windowName);
        top->setAttribute(Qt::WA_DeleteOnClose);
        pane = new toolkit::TextPane;
        pane->setWidthInChars(80);
        pane->setHeightInLines(30);
        pane->setWrap(false);
        pane->setPolicy(toolkit::TextPane::Policy::None);
        pane->setFont(toolkit::myfont());
        pane->setTagForeground(QStringLiteral("comment"), QColor(QStringLiteral("#b22222")));
        toolkit::followPaneFont(pane, [pane](const QFont &f) { pane->setFont(f); });
        const toolkit::Scrolled scrolled = toolkit::Scroll(QStringLiteral("both"), pane, top);
        auto *layout = new QVBoxLayout(top);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scrolled.frame);
        auto *selectAll = new QShortcut(QKeySequence(QStringLiteral("Ctrl+A")), top);
        QObject::connect(selectAll, &QShortcut::activated, pane, [pane] { pane->selectAll(); });
    } else {
        // Brings back a viewer that was minimised.
        top->showNormal();
    }
    top->setWindowTitle(qs("Plugin: " + name));
    // A reused viewer may still hold another plugin's text, and TextViewTcl only appends.
    pane->clear();
    TextViewTcl(*pane, *source);
    top->show();
    top->raise();
    return top;
}

} // namespace kelvo::diffwin
