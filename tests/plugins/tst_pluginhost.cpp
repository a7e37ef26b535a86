// The plugin host: instances, the safe interpreter and its limits, the preprocessing protocol
// with its two coroutines, and FileCompare.

#include "plugintest.h"

#include "plugins/pluginfiles.h"
#include "plugins/pluginhost.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace kelvo::plugins;
using kelvo::test::PluginInput;
using kelvo::test::readWholeFile;
using kelvo::test::runPreprocess;
using kelvo::test::TempDir;

namespace {

// Put in front of every body that make() writes, so a test's script need not repeat it.
const std::string kMarker = "##Kelvo Plugin : test plugin\n\n";

// Each test gets a new fixture, so the directory starts empty and the counter at 0. The first
// plugin of a test is therefore plugin0.tcl, a name one test below compares with. The input and
// output files of runPreprocess go to the same directory.
class PluginHost : public ::testing::Test
{
protected:
    // A plugin file in the test's directory, created by absolute path.
    std::shared_ptr<PluginInstance> make(const std::string &body, bool allow = false,
                                         const std::string &info = {})
    {
        const std::string file = m_dir.write("plugin" + std::to_string(m_count++) + ".tcl",
                                             kMarker + body);
        // Creation already runs the script's top level, so an error or an endless loop there
        // throws from this call and not from the first run.
        return createPluginInterp(file, info, allow);
    }
    TempDir m_dir;
    int m_count = 0;
};

// The message of the PluginError a call throws, or "no error".
template<typename F>
std::string errorOf(F f)
{
    try {
        f();
    } catch (const PluginError &e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST_F(PluginHost, ASafePluginReachesNoFilesProcessesOrNetwork)
{
    struct Case
    {
        const char *name;
        const char *code; // run inside PreProcess; ::File(left) is a file the host protects
        const char *error;
    };
    // The messages are matched as fragments. For most commands the interpreter must not know the
    // name at all; chan still exists, since plugins configure channels with it, and just its close
    // part has to be refused.
    static constexpr Case kCases[] = {
        {"exec", "exec rm $::File(left)", "invalid command name \"exec\""},
        {"open", "open $::File(left) w", "invalid command name \"open\""},
        {"file delete", "file delete $::File(left)", "invalid command name \"file\""},
        {"socket", "socket localhost 22", "invalid command name \"socket\""},
        {"load", "load libc.so.6", "invalid command name \"load\""},
        {"source", "source $::File(left)", "invalid command name \"source\""},
        {"exit", "exit 3", "invalid command name \"exit\""},
        {"close of a given channel", "close $in", "invalid command name \"close\""},
        {"chan close", "chan close $out", "close"},
        {"hidden commands", "interp invokehidden {} exec rm $::File(left)",
         "not allowed to invoke hidden commands from safe interpreter"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The return is reached only if the command went through. The run then yields "no error",
        // which does not contain the expected fragment.
        auto p = make(std::string("proc PreProcess {side in out} {\n") + c.code +
                      "\nreturn 1\n}\n");
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->capabilities().allow);
        const std::string error =
            errorOf([&] { runPreprocess(*p, m_dir, {"keep me\n", "right\n"}); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The error text alone does not prove that nothing happened, so the inputs are read back.
    // Their names begin with "left" and have no extension; the plugin's outputs end in .out and
    // are skipped.
    for (const auto &entry : fs::directory_iterator(m_dir.path())) {
        if (entry.path().filename().string().rfind("left", 0) == 0 &&
            entry.path().extension() != ".out") {
            EXPECT_EQ(readWholeFile(entry.path().string()), "keep me\n") << entry.path();
        }
    }
}

TEST_F(PluginHost, ASafePluginMayConfigureItsChannelsAndWriteToStandardOutput)
{
    // Binary translation keeps the carriage returns, which the script makes visible as CR: "a\r\n"
    // comes out as "aCR\n". Were line ends translated on reading, there would be nothing left to
    // map.
    auto p = make("proc PreProcess {side in out} {\n"
                  "  fconfigure $in -translation binary\n"
                  "  chan configure $out -translation lf\n"
                  "  puts -nonewline $out [string map {\\r CR} [read $in]]\n"
                  "  puts \"plugin says $side\"\n"
                  "  return 1\n"
                  "}\n");
    testing::internal::CaptureStdout();
    const auto r = runPreprocess(*p, m_dir, {"a\r\nb\r\n", "c\n"});
    // Text still in the C library's buffer has to reach the captured stream before it is taken.
    std::fflush(stdout);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.left, "aCR\nbCR\n");
    EXPECT_EQ(r.right, "c\n");
    // Neither side yields, so the left side's line comes directly before the right's. A search is
    // used because other output may surround them.
    EXPECT_NE(said.find("plugin says left\nplugin says right\n"), std::string::npos) << said;
}

TEST_F(PluginHost, AnEndlessLoopEndsWithAnErrorAndTheInstanceLivesOn)
{
    struct Case
    {
        const char *name;
        PluginLimits limits;
        const char *code;
        const char *error;
    };
    using std::chrono::milliseconds;
    // The limits are the command count, the time, and extra time for larger input. Each case
    // leaves one limit tight: a billion commands against 300 ms, or 10,000 commands against a
    // minute. In the yielding case each resumption is brief, so the time has to be counted over
    // the whole run. The child interpreter's loop must count against the plugin that started it.
    const Case cases[] = {
        {"busy loop, time", {1'000'000'000, milliseconds(300), milliseconds(0)}, "while 1 {}",
         "time limit exceeded"},
        {"busy loop, commands", {10'000, milliseconds(60'000), milliseconds(0)}, "while 1 {incr x}",
         "command count limit exceeded"},
        {"sleeping", {1'000'000'000, milliseconds(300), milliseconds(0)}, "after 600000", "limit exceeded"},
        {"waiting for an event", {1'000'000'000, milliseconds(300), milliseconds(0)}, "vwait ::forever",
         "limit exceeded"},
        {"yielding forever", {1'000'000'000, milliseconds(300), milliseconds(0)}, "while 1 {yield}",
         "time limit exceeded"},
        {"a child interpreter", {1'000'000'000, milliseconds(300), milliseconds(0)},
         "interp create x; x eval {while 1 {}}", "limit exceeded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first call loops; the instance must serve the next run.
        auto p = make(std::string("proc PreProcess {side in out} {\n"
                                  "  if {![info exists ::looped]} {\n"
                                  "    set ::looped 1\n") +
                      c.code + "\n  }\n  puts $out ok\n  return 1\n}\n");
        // Set after creation, so the script's top level ran under the default limits and these
        // apply to the runs.
        p->setLimits(c.limits);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = errorOf([&] { runPreprocess(*p, m_dir, {"a\n", "b\n"}); });
        // The bound is generous for slow machines, yet far below the ten minutes that the sleeping
        // case asks for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The same instance runs again under the same limits, so what the first run used up must
        // not count against this one. The global set before the loop has survived the aborted
        // call, which is why neither side loops now.
        const auto again = runPreprocess(*p, m_dir, {"a\n", "b\n"});
        EXPECT_EQ(again.left, "ok\n");
        EXPECT_EQ(again.right, "ok\n");
    }
    // The script's own top level runs under the limits too.
    setDefaultPluginLimits({1'000'000'000, std::chrono::milliseconds(300), {}});
    const std::string error = errorOf([&] { make("while 1 {}\n"); });
    // The defaults outlive this test and would govern plugins created by later ones. The reset is
    // reached because errorOf has already caught the PluginError.
    setDefaultPluginLimits({});
    EXPECT_NE(error.find("time limit exceeded"), std::string::npos) << error;
}

// Commands and traces a plugin may redefine or add run when the host touches them; they run
// under the limits too, so that the host is never held longer than a call may take.
TEST_F(PluginHost, PluginCodeTheHostSetsOffRunsUnderTheLimitsToo)
{
    // The scripts put a loop behind something the host may use: a command it may call, a global it
    // sets or clears, the coroutine command, and a variable it reads through global().
    static constexpr const char *kScripts[] = {
        "proc ::tcl::info::cmdcount {} {while 1 {}}",
        "set ::WhoAmI x\ntrace add variable ::WhoAmI unset {apply {args {while 1 {}}}}",
        "set ::argv x\ntrace add variable ::argv unset {apply {args {while 1 {}}}}",
        "set ::File(left) x\ntrace add variable ::File unset {apply {args {while 1 {}}}}",
        "rename coroutine {}\nproc coroutine args {while 1 {}}",
        "set ::v 1\ntrace add variable ::v read {apply {args {while 1 {}}}}",
    };
    setDefaultPluginLimits({1'000'000'000, std::chrono::milliseconds(300), {}});
    for (const char *script : kScripts) {
        SCOPED_TRACE(script);
        const auto start = std::chrono::steady_clock::now();
        // Creation, the run and the read of the global share one check, because each script is set
        // off at a different one of these points.
        const std::string error = errorOf([&] {
            auto p = make(std::string(script) + "\nproc PreProcess {side in out} {return 1}\n");
            runPreprocess(*p, m_dir, {"a\n", "b\n"});
            p->global("v");
        });
        // Several steps may each use up their 300 ms, so the bound is wider than a single limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Two outcomes are fine: the host never touched the trap and all went through, or a limit
        // ended it. Any other message is a failure.
        if (error != "no error") {
            EXPECT_NE(error.find("limit exceeded"), std::string::npos) << error;
        }
    }
    setDefaultPluginLimits({});
}

TEST_F(PluginHost, LargerInputsEarnMoreTime)
{
    auto p = make("proc PreProcess {side in out} {\n"
                  "  after 400\n"
                  "  return 1\n"
                  "}\n");
    // The small run has about 300 ms, too little for even one sleep of 400 ms. With 1 MiB of input
    // the third limit has to make up the difference.
    p->setLimits({1'000'000'000, std::chrono::milliseconds(300), std::chrono::milliseconds(1000)});
    EXPECT_NE(errorOf([&] { runPreprocess(*p, m_dir, {"small\n", "small\n"}); })
                  .find("limit exceeded"),
              std::string::npos);
    const std::string mebibyte(1 << 20, 'x');
    EXPECT_EQ(errorOf([&] { runPreprocess(*p, m_dir, {mebibyte, "small\n"}); }), "no error");
}

TEST_F(PluginHost, APrivilegedPluginHasAFullInterpreter)
{
    // These are the kinds of command the safe interpreter refuses. The first line written is 1,
    // since File holds the path of an input that exists on disk; exec drops the final newline of
    // echo, and puts adds one.
    auto p = make("proc PreProcess {side in out} {\n"
                  "  puts $out [file exists $::File($side)]\n"
                  "  puts $out [exec echo run]\n"
                  "  return 1\n"
                  "}\n",
                  true);
    EXPECT_TRUE(p->capabilities().allow);
    const auto r = runPreprocess(*p, m_dir, {"a\n", "b\n"});
    EXPECT_EQ(r.left, "1\nrun\n");
}

TEST_F(PluginHost, BothSidesRunAsInterleavedCoroutines)
{
    struct Case
    {
        const char *name;
        const char *leftYields, *rightYields;
        const char *order;
    };
    // The host resumes the sides in turn, left first, and goes on with one alone when the other
    // has returned. With 3 and 0 yields the right side ends at R0, so L1, L2 and L3 follow without
    // a gap.
    static constexpr Case kCases[] = {
        {"both yield twice", "2", "2", "L0 R0 L1 R1 L2 R2"},
        {"left returns at once", "0", "2", "L0 R0 R1 R2"},
        {"right returns at once", "3", "0", "L0 R0 L1 L2 L3"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The preferences carry the number of yields for each side. Both sides append to one
        // global list, which works because they run in the same interpreter, and the list then
        // shows the order in which they ran.
        auto p = make("proc PreProcess {side in out} {\n"
                      "  set n [expr {$side eq \"left\" ? $::Pref(l) : $::Pref(r)}]\n"
                      "  set tag [string toupper [string index $side 0]]\n"
                      "  lappend ::order ${tag}0\n"
                      "  for {set i 1} {$i <= $n} {incr i} { yield $i; lappend ::order $tag$i }\n"
                      "  puts $out [info coroutine]\n"
                      "  return [expr {$side eq \"right\"}]\n"
                      "}\n");
        PluginInput in{"a\n", "b\n"};
        in.prefs = {{"l", c.leftYields}, {"r", c.rightYields}};
        const auto r = runPreprocess(*p, m_dir, in, ".diff3");
        EXPECT_EQ(p->global("order").value_or("unset"), c.order);
        // The coroutine's name is built from the side, 1 for left and 2 for right, and the window,
        // so runs for different windows do not share names.
        EXPECT_EQ(r.left, "::__plugin_cr1.diff3\n");
        EXPECT_EQ(r.right, "::__plugin_cr2.diff3\n");
        // The value of the last resumption is the procedure's own result.
        EXPECT_FALSE(r.leftReplaces);
        // In the first case the left side yields 1 before it returns 0; taking a yielded value for
        // the result would set leftReplaces.
        EXPECT_TRUE(r.rightReplaces);
    }
}

TEST_F(PluginHost, AYieldingPluginReadsBothSidesBeforeWritingEither)
{
    // Each side stores its own text, yields, and then writes the other's. Were the left side run
    // to its end first, ::text(right) would not exist yet and the script would fail.
    auto p = make("proc PreProcess {side in out} {\n"
                  "  set ::text($side) [read $in]\n"
                  "  yield\n"
                  "  puts -nonewline $out [string toupper $::text([expr {$side eq \"left\" ? \"right\" : \"left\"}])]\n"
                  "  return 1\n"
                  "}\n");
    const auto r = runPreprocess(*p, m_dir, {"left text\n", "right text\n"});
    EXPECT_EQ(r.left, "RIGHT TEXT\n");
    EXPECT_EQ(r.right, "LEFT TEXT\n");
}

TEST_F(PluginHost, TheInstanceKeepsItsStateAndSeesTheHostsGlobals)
{
    auto p = make("set ::atTop [info exists ::WhoAmI]\n"
                  "proc PreProcess {side in out} {\n"
                  "  incr ::runs($side)\n"
                  "  puts $out [list $::WhoAmI [llength $::argv] [lindex $::argv 1] $::Info]\n"
                  "  puts $out [list $::File($side) [array get ::Pref]]\n"
                  "  return 0\n"
                  "}\n",
                  false, "some info");
    ASSERT_TRUE(p);
    // The file capability stands for a PreProcess procedure and dir for FileCompare; this script
    // defines just the first.
    EXPECT_TRUE(p->capabilities().file);
    EXPECT_FALSE(p->capabilities().dir);
    EXPECT_EQ(p->global("atTop"), "0"); // the script runs before the globals are set
    EXPECT_EQ(p->global("WhoAmIFull"), p->file());
    PluginInput in{"a\n", "b\n"};
    in.argv = {"-sep", "a b", "-mykey", "x"};
    in.prefs = {{"first", "1"}};
    auto r = runPreprocess(*p, m_dir, in);
    // WhoAmI is the file's name without .tcl. The arguments arrive as a real Tcl list of 4
    // elements, so "a b" stays one element and is printed in braces.
    EXPECT_EQ(r.left.substr(0, r.left.find('\n')), "plugin0 4 {a b} {some info}");
    in.prefs = {{"second", "2"}};
    r = runPreprocess(*p, m_dir, in);
    // Preferences set before and not present now stay.
    EXPECT_NE(r.right.find("first 1"), std::string::npos) << r.right;
    EXPECT_NE(r.right.find("second 2"), std::string::npos) << r.right;
    EXPECT_NE(r.right.find("/right"), std::string::npos) << r.right;
    // Two runs with one call for each side make 2. The count would start again at 1 if the
    // interpreter were rebuilt between runs.
    EXPECT_EQ(p->global("runs", "left"), "2");
    EXPECT_EQ(p->global("runs", "right"), "2");
    EXPECT_FALSE(r.leftReplaces);
}

TEST_F(PluginHost, ErrorsOfPluginCodeReachTheCaller)
{
    struct Case
    {
        const char *name;
        const char *body;
        const char *error;
    };
    // Both bodies fail while the file is being loaded, inside make(), and the message has to
    // mention the plugin file as well as Tcl's own error.
    static constexpr Case kCases[] = {
        {"syntax error", "proc PreProcess {side in out} {\n  return 1\n",
         "missing close-brace"},
        {"error at the top level", "set x 1\nerror \"no good\"\n", "no good"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string error = errorOf([&] { make(c.body); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find("plugin file"), std::string::npos) << error;
    }

    struct RunCase
    {
        const char *name;
        const char *result;
        const char *error;
    };
    // These scripts load without error and fail when run. The plugin's own error text comes
    // through; a result that Tcl cannot read as a boolean is reported with its value and side.
    // Left is named because that side runs first.
    static constexpr RunCase kRunCases[] = {
        {"a raised error", "[error {CSV Plugin Error: No such heading 'x'}]",
         "CSV Plugin Error: No such heading 'x'"},
        {"a result that is no truth value", "maybe",
         "PreProcess returned \"maybe\" for the left side"},
        {"no result", "{}", "PreProcess returned \"\" for the left side"},
    };
    for (const RunCase &c : kRunCases) {
        SCOPED_TRACE(c.name);
        auto p = make(std::string("proc PreProcess {side in out} {\n  return ") + c.result +
                      "\n}\n");
        const std::string error = errorOf([&] { runPreprocess(*p, m_dir, {"a\n", "b\n"}); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(PluginHost, APluginWithoutPreProcessCannotPreprocess)
{
    // A script without either procedure still loads; it merely has no capabilities, and trying to
    // preprocess with it is an error.
    auto p = make("set x 1\n");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->capabilities().file);
    EXPECT_EQ(capabilityRecord(p->capabilities()),
              (std::map<std::string, std::string>{{"allow", "0"}, {"dir", "0"}, {"file", "0"}}));
    EXPECT_NE(errorOf([&] { runPreprocess(*p, m_dir, {"a\n", "b\n"}); }), "no error");
}

TEST_F(PluginHost, PluginsAreFoundByNameOrNotAtAll)
{
    // A plugin that cannot be found gives a null pointer, whereas one that is found but broken
    // throws.
    EXPECT_EQ(createPluginInterp(m_dir.path() + "/nosuch", "", false), nullptr);
    // The marker without " :" is enough for use by name.
    const std::string bare = m_dir.write("bare.tcl", "##Kelvo Plugin\n"
                                                     "proc PreProcess {a b c} {return 1}\n");
    // The path is given without .tcl, and file() then returns the full name that was found.
    auto p = createPluginInterp(m_dir.path() + "/bare", "", false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file(), bare);
    EXPECT_EQ(p->global("WhoAmI"), "bare");
    // Being usable by path does not put a plugin on the list.
    EXPECT_EQ(listPlugins().count("bare"), 0u);
    // The standard plugins come with the program.
    auto csv = createPluginInterp("csv", "", false);
    ASSERT_TRUE(csv);
    EXPECT_TRUE(csv->capabilities().file);
    // Standard plugins are found without a directory, and the extension may be given or left out.
    auto keyword = createPluginInterp("keyword.tcl", "", false);
    ASSERT_TRUE(keyword);
    EXPECT_TRUE(keyword->capabilities().dir);
}

TEST_F(PluginHost, FileCompareAnswersAndLeavesTheChannelsWhereItStopped)
{
    // The script records what it was handed, then reads a different number of characters from each
    // channel, so that the two offsets cannot be mistaken for each other.
    auto p = make("proc FileCompare {c1 c2 i1 i2} {\n"
                  "  set ::seen [list [lindex [split [dict get $i1 name] /] end] [dict get $i1 size] "
                  "[dict get $i2 size] $::argv]\n"
                  "  read $c1 3\n"
                  "  read $c2 1\n"
                  "  return $::Pref(answer)\n"
                  "}\n");
    ASSERT_TRUE(p->capabilities().dir);
    const std::string a = m_dir.write("a.txt", "x\r\nyz\n");
    const std::string b = m_dir.write("b.txt", "x\r\nyz\n");
    struct Case
    {
        const char *name;
        bool binary;
        const char *answer;
        FileCompareResult::State state;
        long long offset1, offset2;
    };
    // The answers 0, 1 and 2 mean not equal, equal and equal so far. Offsets count bytes: in text
    // mode three characters of "x\r\nyz\n" are x, the line end and y, which is 4 bytes; in binary
    // mode they are x, \r and \n, which is 3.
    static constexpr Case kCases[] = {
        {"text mode: a line end counts as one character", false, "2",
         FileCompareResult::EqualSoFar, 4, 1},
        {"binary", true, "2", FileCompareResult::EqualSoFar, 3, 1},
        {"not equal", true, "0", FileCompareResult::NotEqual, 3, 1},
        {"equal", true, "1", FileCompareResult::Equal, 3, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The second file is really 6 bytes long but is announced with 7, so the value seen by the
        // script shows that sizes come from the caller.
        const auto r = p->fileCompare({a, 6}, {b, 7}, c.binary, {"-x", "1"},
                                      {{"answer", c.answer}});
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.offset1, c.offset1);
        EXPECT_EQ(r.offset2, c.offset2);
    }
    EXPECT_EQ(p->global("seen"), "a.txt 6 7 {-x 1}");
    // An answer outside 0 to 2 is an error that names the value, not a silent "not equal".
    const std::string error =
        errorOf([&] { p->fileCompare({a, 6}, {b, 7}, true, {}, {{"answer", "3"}}); });
    EXPECT_NE(error.find("FileCompare returned \"3\""), std::string::npos) << error;
}

TEST_F(PluginHost, FileCompareOnReadersTakesNoMoreThanThePluginReads)
{
    auto p = make("proc FileCompare {c1 c2 i1 i2} {\n"
                  "  set ::got [list [read $c1 3] [gets $c2] [dict get $i2 size]]\n"
                  "  return 2\n"
                  "}\n");
    // A reader over a text, as the directory comparison's own readers are.
    struct TextReader
    {
        std::string text;
        size_t at = 0;
        size_t read(char *buf, size_t n)
        {
            n = std::min(n, text.size() - at);
            text.copy(buf, n, at);
            at += n;
            return n;
        }
    };
    struct Case
    {
        const char *name;
        std::string a, b;
        bool binary;
        const char *got;
        size_t at1, at2; // where each reader stands afterwards
    };
    // Positions are in bytes. The first three characters of the second case take 2 + 1 + 2 = 5
    // bytes, and its line "x\n" takes 2. In the last case the line of 100,000 characters and its
    // newline leave the reader at 100,001.
    const Case cases[] = {
        {"binary", "abcdef", "one\ntwo\n", true, "abc one 8", 3, 4},
        {"text with a multi-byte character", "\xc3\xa9t\xc3\xa9s", "x\ny", false,
         "\xc3\xa9t\xc3\xa9 x 3", 5, 2},
        {"a line longer than any buffer", "xyz", std::string(100000, 'q') + "\nrest", false,
         nullptr, 3, 100001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The readers are new for each case and are captured by reference below, so their
        // positions can still be inspected after the call.
        TextReader r1{c.a}, r2{c.b};
        const auto r = p->fileCompare(
            {"a", 6, [&](char *buf, size_t n) { return r1.read(buf, n); }},
            {"b", static_cast<long long>(c.b.size()),
             [&](char *buf, size_t n) { return r2.read(buf, n); }},
            c.binary, {}, {});
        EXPECT_EQ(r.state, FileCompareResult::EqualSoFar);
        // A null entry skips this check, as the long line is too big to spell out in the table.
        if (c.got) {
            EXPECT_EQ(p->global("got"), c.got);
        }
        EXPECT_EQ(r1.at, c.at1);
        EXPECT_EQ(r2.at, c.at2);
        // The reported offset has to agree with the reader's own position, so a caller can go on
        // reading from either.
        EXPECT_EQ(r.offset1, static_cast<long long>(c.at1));
        EXPECT_EQ(r.offset2, static_cast<long long>(c.at2));
    }
    // What a reader throws reaches the caller as it was.
    struct ReadFailure : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    // The return type must be written out: a body that does nothing but throw would be deduced as
    // void and not fit the reader's signature.
    auto failing = [](char *, size_t) -> size_t { throw ReadFailure("disk gone"); };
    auto empty = [](char *, size_t) -> size_t { return 0; };
    // ReadFailure is not a PluginError, so the check holds only if the exception keeps its type on
    // the way through the interpreter and is not turned into a script error.
    EXPECT_THROW(p->fileCompare({"a", 1, failing}, {"b", 0, empty}, true, {}, {}), ReadFailure);
}
