/*
 * Turns the program's arguments into option values, preferences, per-window defaults and a list of
 * file paths. parseOptions() fills the table through buildOptionTable(), then hands file names to
 * cmdLineAddFile() and options to optSet(), which runs the option's validator, filter and side
 * effect before storing the value. All of them work on one CommandLine object, and callbacks kept
 * in its table point back to it. The scan goes left to right and the table can grow on the way,
 * since -plugin registers the options its plugin declares. Errors, usage and query answers leave
 * by throwing CommandLineExit.
 */
#include "startup/commandline.h"

#include "pdf/paper.h"
#include "plugins/pluginfiles.h"
#include "script/tcllist.h"
#include "script/tclvalues.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace kelvo::startup {

namespace {

// Nothing is printed here: the text and the status travel in the exception to whoever catches it.
// Validators rely on this never returning, so reaching their end means the value was accepted.
[[noreturn]] void fail(const std::string &message)
{
    throw CommandLineExit{kBadCommandLine, message + "\n"};
}

std::string argumentMessage(const std::string &name, const std::string &what)
{
    return "Argument " + name + " " + what;
}

// Works on the text of the path alone, without asking the file system: with cwd "/home/u",
// "../x/a.txt" becomes "/home/x/a.txt". An absolute value ignores cwd but is still normalised.
std::string absoluteFrom(const std::string &cwd, const std::string &value)
{
    fs::path p(value);
    if (p.is_relative())
        p = fs::path(cwd) / p;
    return p.lexically_normal().string();
}

// Tcl's "file normalize": an absolute path with "." and ".." resolved and the directories
// along it resolved through symbolic links; the last component is kept as written.
std::string normalizePath(const std::string &cwd, const std::string &arg)
{
    fs::path p = fs::path(absoluteFrom(cwd, arg));
    std::error_code ec;
    std::string name = p.filename().string();
    fs::path parent = p.parent_path();
    // Only the parent is resolved, so a file that is itself a link keeps its own name. If
    // "/home/x" links to "/data/x", "/home/x/a.txt" gives "/data/x/a.txt". The weak form accepts
    // directories that don't exist; cmdLineAddFile() tests for existence afterwards.
    fs::path canonicalParent = fs::weakly_canonical(parent, ec);
    // The name is empty for a path that ends in a slash, such as "/home/u/"; there is then no last
    // component to split off, and the textual form is returned.
    if (ec || name.empty())
        return p.string();
    return (canonicalParent / name).string();
}

// Runs as the validator of -plugin, in the middle of the argument scan. Besides checking the name
// it adds the plugin's own options to the table, so those options are recognised only in arguments
// that come after -plugin.
void optValidatePlugin(CommandLine &cl, const std::string &, const std::string &value)
{
    if (cl.init)
        cl.init();
    const plugins::PluginDescriptor d = plugins::LocatePlugin(value);
    // An empty source means that no such plugin was found; the message then carries the list of
    // known plugins.
    if (d.src.empty()) {
        std::ostringstream out;
        out << "Bad plugin: " << value << "\n";
        plugins::printPlugins(out);
        throw CommandLineExit{kBadCommandLine, out.str()};
    }
    // The option has to be added before it is documented or given a source, because docFlag() and
    // addSource() do nothing for a name the table lacks.
    for (const plugins::PluginOption &o : d.opts) {
        if (o.flag)
            cl.table.addFlags({o.name});
        else
            cl.table.addOpt(o.name);
        cl.table.docFlag(o.name, "Plugin " + value + " : " + o.description);
        cl.table.addSource(o.name, value);
        // Set only when there is an option to register, so a plugin without options leaves the
        // earlier name in place. usageText() uses it to append that plugin's description.
        cl.optsSrc = value;
    }
}

} // namespace

void optValidatePositive(const std::string &name, const std::string &value)
{
    const auto d = script::parseDouble(value);
    // Written as !(d > 0) rather than d <= 0 so that a NaN, for which every comparison is false,
    // would be refused too.
    if (!d || !(*d > 0))
        fail(argumentMessage(name, "must be a positive number"));
}

void optValidatePivot(const std::string &name, const std::string &value)
{
    // The engine takes an integer of at least 1 that fits its int ("Max" is 2000000000).
    const auto i = script::parseInteger(value);
    // Both ends are inclusive: 1 and the largest int pass, 0 is refused.
    if (!i || *i < 1 || *i > std::numeric_limits<int>::max())
        fail(argumentMessage(name, "must be an integer from 1 to " +
                                       std::to_string(std::numeric_limits<int>::max())));
}

// Zero is accepted, so "-context 0" is valid, while -1 is refused. There is no upper limit here.
void optValidateNatural(const std::string &name, const std::string &value)
{
    const auto i = script::parseInteger(value);
    if (!i || *i < 0)
        fail(argumentMessage(name, "must be a natural number"));
}

void optValidatePdfColor(const std::string &name, const std::string &value)
{
    const auto elems = script::splitList(value);
    // Three elements are required before any is read as a number. "1.0 0.7 0.7" passes, "1.0 0.7"
    // fails on the count and "1 2 0" fails because 2 lies above 1.0.
    bool ok = elems && elems->size() == 3;
    if (ok) {
        for (const std::string &e : *elems) {
            const auto d = script::parseDouble(e);
            if (!d || !(*d >= 0.0 && *d <= 1.0))
                ok = false;
        }
    }
    if (!ok)
        fail(argumentMessage(name, "must be a list of RBG values from 0.0 to 1.0"));
}

// A refused name is answered with the full sorted list of sizes, one on each line, so the user can
// pick one from the error itself.
void optValidatePaper(const std::string &name, const std::string &value)
{
    if (pdf::getPaperSize(value))
        return;
    std::vector<std::string> names = pdf::getPaperSizeList();
    std::sort(names.begin(), names.end(), script::dictionaryLess);
    std::string message = argumentMessage(name, "must be a valid paper size") +
                          "\nValid paper sizes:";
    for (const std::string &n : names)
        message += "\n" + n;
    fail(message);
}

// Mistyped and ambiguous options end up here as well, because parseOptions() treats what it can't
// match as a file name. The error quotes the argument as typed, not the normalised path.
void cmdLineAddFile(CommandLine &cl, const std::string &arg)
{
    const std::string path = normalizePath(cl.cwd, arg);
    std::error_code ec;
    // With the error code, a path that can't be examined counts as missing and gives the usual
    // message instead of a filesystem exception.
    if (!fs::exists(path, ec))
        fail("Bad argument: " + arg);
    cl.files.push_back(path);
}

// Each option is added first and then given its text, validator, filter or side effect, since
// those calls ignore unknown names. The callbacks capture the address of cl and the value of
// cl.prefs, so cl must stay where it is while options are being set, and prefs must be assigned
// before this call.
void buildOptionTable(CommandLine &cl)
{
    OptionTable &t = cl.table;
    struct PrefFlag
    {
        const char *name, *pref, *value, *usage;
    };
    // Several flags share one preference, so the last one on the command line wins: "-w -b" leaves
    // "ignore" at "-b". The third column is what goes into the preference, while the option's own
    // value merely becomes "1".
    static constexpr PrefFlag kPrefFlags[] = {
        {"-w", "ignore", "-w", "Ignore all spaces"},
        {"-b", "ignore", "-b", "Ignore space changes (default)"},
        {"-noignore", "ignore", " ", "Don't ignore any whitespace"},
        {"-noparse", "parse", "0", "No block analysis"},
        {"-line", "parse", "1", "Line based block analysis"},
        {"-smallblock", "parse", "2", "Do block analysis on small blocks (default)"},
        {"-block", "parse", "3",
         "Full block analysis. This can be slow if there are large change blocks"},
        {"-char", "lineparsewords", "0", "Character based change view (default)"},
        {"-word", "lineparsewords", "1", "Word based change view"},
        {"-i", "nocase", "1", "Ignore case changes"},
        {"-nocase", "nocase", "1", "Ignore case changes"},
        {"-nodigit", "nodigit", "1", "Ignore digit changes"},
        {"-nokeyword", "dir,ignorekey", "1", "In directory diff, ignore $ Keywords: $"},
        {"-noempty", "noempty", "1", "Ignore empty lines initially for matching"},
        {"-fine", "finegrainchunks", "1", "Use fine grained chunks. Useful for merging"},
    };
    for (const PrefFlag &f : kPrefFlags) {
        t.addPrefFlag(f.name, f.pref, f.value);
        t.docFlag(f.name, f.usage);
    }

    using Validator = OptionTable::Validator;
    struct PrefValue
    {
        const char *name, *pref;
        Validator validator;
        const char *usage;
    };
    // The preference can differ from the option name: -printColorOld is kept under printColorNew1
    // and -printColorNew under printColorNew2. An empty validator, as for -printFont, accepts any
    // text.
    const PrefValue prefValues[] = {
        {"-pivot", "pivot", optValidatePivot, "Pivot setting for diff algorithm (100)"},
        {"-context", "context", optValidateNatural,
         "Show only differences, with <n> lines of context"},
        {"-printHeaderSize", "printHeaderSize", optValidatePositive,
         "Font size for page header (10)"},
        {"-printCharsPerLine", "printCharsPerLine", optValidatePositive,
         "Adapt font size for this line length and wrap (80)"},
        {"-printPaper", "printPaper", optValidatePaper, "Select paper size (a4)"},
        {"-printColorChange", "printColorChange", optValidatePdfColor,
         "Color for change (1.0 0.7 0.7)"},
        {"-printColorOld", "printColorNew1", optValidatePdfColor,
         "Color for old text (0.7 1.0 0.7)"},
        {"-printColorNew", "printColorNew2", optValidatePdfColor,
         "Color for new text (0.8 0.8 1.0)"},
        {"-printFont", "printFont", {},
         "Select font to use in PDF, afm or ttf. If <fontfile> is given as \"Courier\", PDF "
         "built in font is used"},
    };
    for (const PrefValue &v : prefValues) {
        t.addPrefOpt(v.name, v.pref, v.validator);
        t.docFlag(v.name, v.usage);
    }

    struct OptsFlag
    {
        const char *name, *elem, *value, *usage;
    };
    // These end up in cl.opts instead of the preferences, so they act as defaults for windows and
    // don't change user settings.
    static constexpr OptsFlag kOptsFlags[] = {
        {"-table", "view", "table", "Run in table mode"},
        {"-conflict", "mode", "conflict",
         "Treat file as a merge conflict file and enter merge mode"},
        {"-gz", "gz", "1", "Uncompress input files with gunzip"},
    };
    for (const OptsFlag &f : kOptsFlags) {
        t.addOptsFlag(f.name, f.elem, f.value);
        t.docFlag(f.name, f.usage);
    }
    struct OptsValue
    {
        const char *name, *elem, *usage;
    };
    // -print and -printpdf fill the same element. The usage text "_" keeps an option out of the
    // usage listing, though queryAnswer() still reports it.
    static constexpr OptsValue kOptsValues[] = {
        {"-limit", "limitlines", "Do not process more than <lines> lines"},
        {"-maxwidth", "maxwidth", "Limit column width in table mode"},
        {"-o", "mergeFile", "Specify merge result output file"},
        {"-a", "ancestorFile", "Give ancestor file for three way merge"},
        {"-sep", "separatorview", "See char <c> as separator between columns in files"},
        {"-print", "printFile", "Generate PDF and exit."},
        {"-printpdf", "printFile", "_"},
    };
    for (const OptsValue &v : kOptsValues) {
        t.addOptsOpt(v.name, v.elem);
        t.docFlag(v.name, v.usage);
    }
    const std::string cwd = cl.cwd;
    auto absolute = [cwd](const std::string &v) { return absoluteFrom(cwd, v); };
    // The filter changes what is stored in cl.opts; the option's own value in the table keeps the
    // text as typed.
    t.addFilter("-o", absolute);
    t.addFilter("-a", absolute);
    Preferences *prefs = cl.prefs;
    // Giving an ancestor file sets the same preference value as -noignore. Position matters: a -b
    // or -w after -a replaces it, one before -a is overridden.
    t.addSideEffect("-a", [prefs] {
        if (prefs)
            prefs->set("ignore", " ");
    });
    CommandLine *self = &cl;
    for (const char *print : {"-print", "-printpdf"})
        t.addSideEffect(print, [self] { self->opts["printFileCmd"] = "1"; });
    // Marks -foreach as if it had been typed, which makes dispatch() go through the files one by
    // one, each in its own window.
    t.addSideEffect("-conflict", [self] { self->table.markGiven("-foreach"); });

    struct Startup
    {
        const char *name, *usage;
    };
    // Plain switches with no preference or window default behind them; they take effect where
    // other code asks optIsGiven(). The "-" entry is there for its usage text, as parseOptions()
    // takes that argument as standard input before any table lookup.
    static constexpr Startup kStartupFlags[] = {
        {"--help", ""},
        {"-help", ""},
        {"-dir", "Start in directory diff mode. Ignores other args"},
        {"-clip", "Start in clip diff mode. Ignores other args"},
        {"-patch", "View patch file"},
        {"-", "Read patch file from standard input, to allow pipes"},
        {"-review", "View revision control tree as a patch."},
        {"-browse", "Automatically bring up file dialog after starting"},
        {"-nodiff", "Do not run diff after startup"},
        {"-server", "Set up Kelvo to be controllable from the outside"},
        {"-cvs", "Detect CVS first, if multiple version systems are used"},
        {"-svn", "Detect SVN first, if multiple version systems are used"},
        {"-debug", "Start in debug mode"},
        {"-foreach", "Open one diff window per file listed"},
        {"-close", "Close windows with no changes"},
        {"-nonewline", "Try to ignore newline changes"},
        {"-nonewline+", "Try to ignore newline changes, and don't display"},
        {"-nocdiff", "Disable the native diff engine and use the reference one (debugging)"},
        {"-pluginlist", "List known plugins"},
        {"-pluginallow", "Allow full access privilege for a plugin"},
    };
    for (const Startup &f : kStartupFlags) {
        t.addFlags({f.name});
        t.docFlag(f.name, f.usage);
    }
    static constexpr Startup kStartupValues[] = {
        {"-plugin", "Preprocess files using plugin"},
        {"-plugininfo", "Pass info to plugin (plugin specific)"},
        {"-plugindump", "Dump plugin source to stdout"},
    };
    for (const Startup &v : kStartupValues) {
        t.addOpt(v.name);
        t.docFlag(v.name, v.usage);
    }
    // The callback needs the whole CommandLine, not just the name and value, because checking a
    // plugin may run the initialisation and extend the table.
    t.addValidator("-plugin", [self](const std::string &name, const std::string &value) {
        optValidatePlugin(*self, name, value);
    });

    // These may be repeated; every occurrence is kept in order instead of replacing the one
    // before.
    static constexpr Startup kMulti[] = {
        {"-prefix", "Care mainly about words starting with \"str\""},
        {"-preprocess", "TBW <pair>"},
        {"-preprocessleft", "TBW <pair>"},
        {"-preprocessright", "TBW <pair>"},
        {"-r", "Version info for version control mode"},
    };
    for (const Startup &m : kMulti) {
        t.addMultOpt(m.name);
        t.docFlag(m.name, m.usage);
    }
}

// The steps run in a fixed order: record, validate, filter, side effect, store. A validator that
// throws therefore stops the preference or window default from being written. A name not in the
// table is ignored.
void optSet(CommandLine &cl, const std::string &name, const std::string &given)
{
    Option *o = cl.table.find(name);
    if (!o)
        return;
    if (o->multi) {
        // The separate values stay available through optValues(), while the single value is
        // rebuilt as a Tcl list of everything given so far.
        o->values.push_back(given);
        o->value = script::mergeList(o->values);
    } else {
        o->value = given;
    }
    // A fixed flag stores its registered value instead of the given one: "-noparse" arrives with
    // "1", yet the preference "parse" receives "0".
    std::string value = o->fixed ? *o->fixed : given;
    if (o->validator)
        o->validator(name, value);
    o = cl.table.find(name); // the validator may have added options
    // Filtering follows validation, so a validator sees what the user typed and only the stored
    // value is rewritten.
    if (o->filter)
        value = o->filter(value);
    if (o->sideeffect)
        o->sideeffect();
    // Side effects can reach the table too, as that of -conflict does, so the entry is looked up
    // once more before its target is read.
    o = cl.table.find(name);
    if (o->type == OptionType::Pref && cl.prefs)
        cl.prefs->set(o->elem, value);
    else if (o->type == OptionType::Opts)
        cl.opts[o->elem] = value;
    o->given = true;
}

// An exact name answers only itself: "-print" gives "-print" and not "-printpdf". Without a match
// the answer is a bare newline.
std::string queryAnswer(const OptionTable &table, const std::string &prefix)
{
    std::vector<std::string> names = table.allOpts();
    // Left in, "-" would match the query "-" exactly and be the whole answer, and the completion
    // line shown in the usage text would offer nothing else.
    names.erase(std::remove(names.begin(), names.end(), "-"), names.end());
    std::vector<std::string> answer;
    if (std::find(names.begin(), names.end(), prefix) != names.end()) {
        answer.push_back(prefix);
    } else {
        for (const std::string &n : names)
            if (n.compare(0, prefix.size(), prefix) == 0)
                answer.push_back(n);
    }
    std::string line;
    for (const std::string &n : answer)
        line += (line.empty() ? "" : " ") + n;
    return line + "\n";
}

// Text made up of blanks alone gives an empty string; the early return also keeps the length
// calculation below from running without a last character.
static std::string trimBlanks(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\n\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\n\r") - b + 1);
}

std::string usageText(const CommandLine &cl)
{
    std::string out =
        "Usage: kelvo [options] [files...]\n"
        "  [options]  See below.\n"
        "  [files...] Files to be compared\n"
        "\n"
        "  If no files are given, the program is started anyway and you can select\n"
        "  files from within. If only one file is given, the program looks for version\n"
        "  control of the file, and if found, runs in version control mode.\n"
        "  If directories are given, Kelvo starts in directory diff.\n"
        "\n"
        "  To list all options matching a prefix, run 'kelvo --query prefix'.\n"
        "  In tcsh use this line to get option completion:\n"
        "  complete kelvo 'C/-/`kelvo --query -`/'\n"
        "\n"
        "  Options:\n";
    for (const std::string &name : cl.table.allOpts()) {
        const Option *o = cl.table.find(name);
        if (o->shortdescr.empty() || o->shortdescr == "_")
            continue;
        // Names are padded to 10 columns and followed by " : ", so "-w" gives an indent of 13 and
        // leaves 67 of the 80 columns for the description. Longer names push their own text to the
        // right.
        std::string prefix = name + (o->flag ? "" : " <v>");
        if (prefix.size() < 10)
            prefix.resize(10, ' ');
        prefix += " : ";
        const size_t indent = prefix.size();
        const size_t width = indent < 80 ? 80 - indent : 0;
        std::string rest = o->shortdescr;
        std::vector<std::string> chunks;
        while (rest.size() > width) {
            // Breaks at the last space between column 40 and the width, or hard at 40 when there
            // is none. The text of -block has 70 characters for a width of 67: the cut falls at
            // index 63 and "blocks" moves to a second line.
            size_t cut = 40;
            for (size_t i = width; i >= 40 && i != static_cast<size_t>(-1); --i) {
                if (rest[i] == ' ') {
                    cut = i;
                    break;
                }
            }
            // With a width below 40, the remaining text can be shorter than the default cut.
            cut = std::min(cut, rest.size());
            chunks.push_back(rest.substr(0, cut));
            rest = trimBlanks(rest.substr(cut));
        }
        chunks.push_back(rest);
        out += prefix + chunks[0] + "\n";
        for (size_t i = 1; i < chunks.size(); ++i)
            out += std::string(indent, ' ') + chunks[i] + "\n";
    }
    if (!cl.optsSrc.empty()) {
        std::ostringstream plugin;
        plugins::printPlugin(plugin, cl.optsSrc, true);
        out += "\n" + plugin.str();
    }
    return out;
}

void parseOptions(CommandLine &cl, const std::vector<std::string> &args)
{
    buildOptionTable(cl);

    // Answered before the scan, so options declared by plugins are not part of it. Only exactly
    // two arguments count as a query.
    if (args.size() == 2 && args[0] == "--query")
        throw CommandLineExit{0, queryAnswer(cl.table, args[1])};

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string name;
        std::string value;
        bool glued = false;
        if (arg.empty() || arg[0] != '-') {
            cmdLineAddFile(cl, arg);
            continue;
        }
        if (arg == "-") {
            cl.files.push_back("-");
            continue;
        }
        // A revision may be attached to its option: "-r1.2" gives the name "-r" and the value
        // "1.2". This comes before the table lookup, so -review has to be excepted by name.
        if (arg.size() > 2 && arg.compare(0, 2, "-r") == 0 && arg != "-review") {
            name = "-r";
            value = arg.substr(2);
            glued = true;
        } else if (cl.table.has(arg)) {
            name = arg;
        } else {
            // An unambiguous beginning is enough: "-pivo" stands for -pivot. "-li" fits both
            // -limit and -line, so it is tried as a file name and normally ends in "Bad argument".
            // A full name has already matched above, which is why -print works although longer
            // names start with it.
            std::vector<std::string> matches;
            for (const std::string &n : cl.table.allOpts())
                if (n.compare(0, arg.size(), arg) == 0)
                    matches.push_back(n);
            if (matches.size() != 1) {
                cmdLineAddFile(cl, arg);
                continue;
            }
            name = matches[0];
        }
        if (!glued) {
            // An option with a value takes the next argument whatever it looks like, even with a
            // leading dash. At the end of the line its value stays empty.
            if (cl.table.optIsFlag(name))
                value = "1";
            else if (i + 1 < args.size())
                value = args[++i];
        }
        optSet(cl, name, value);
    }

    // Checked only after the whole scan, so the listing includes the options of a plugin named on
    // the line. A bad argument ends the process first, even with -help present.
    if (cl.table.optIsGiven("--help") || cl.table.optIsGiven("-help"))
        throw CommandLineExit{0, usageText(cl)};

    // The PDF must never be written over a file it shows.
    const auto print = cl.opts.find("printFile");
    if (print != cl.opts.end() && !print->second.empty()) {
        const fs::path out = absoluteFrom(cl.cwd, print->second);
        for (const std::string &file : cl.files) {
            std::error_code ec;
            // Comparing the paths catches the same spelling; equivalent() also catches another
            // route to the same file, such as a link. It returns false through ec when the output
            // doesn't exist yet, which lets a new file pass.
            if (file != "-" && (out == fs::path(file) || fs::equivalent(out, file, ec)))
                fail(argumentMessage("-print", "must not name a file that is compared: " + file));
        }
    }
}

} // namespace kelvo::startup
