#pragma once

// Running a comparison in a diff window and filling its four panes: equal lines side by side,
// change blocks marked, and inside changed pairs the changed characters or words.
//
// The fill walks both files once with the change records. Every display line exists in all
// four panes (line numbers and text of each side); the line numbers of change block k carry
// the tag "hl<k>", and each block becomes one entry of the change list. The fill decides which
// rows to show (analysis, context, limit); a PaneWriter (panewriter.h) writes them.
//
// A run that fails (inputs that cannot be prepared, compared or read, or any other exception)
// shows the message in the left pane; every run, however it ends, undoes the preparation of
// its inputs and puts the normal cursor back. Nothing is thrown out of doDiff.

#include "diffwin/sessiontypes.h"
#include "engine/strings.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::diffwin {

class DiffWindow;


// One comparison run with the window's session record and the current preferences.
void doDiff(DiffWindow &window);

// Inputs of at least this many bytes (8 MiB unless set) are not copied into the text panes as
// a whole: the panes read their equal lines back from the files, which stay open while shown.
void setReadBackMinimum(std::uint64_t bytes);

// The engine options of a run, in their fixed order: whitespace, case, empty lines, pivot,
// gzip, alignment pairs, range, preprocessing rules, digits.
std::vector<std::string> engineOptions(const DiffSession &session);

// A line number as the line-number panes show it: "%3d: " and a line feed for an integer,
// anything else unchanged with a line feed.
std::string myFormL(const std::string &number);
std::string myFormL(int number);

// Compares two lines column by column, the columns cut by the separator (a regular
// expression), so that a difference never spans a separator: the separators always end up in
// equal pieces. The result is a piece list as diffStrings gives it.
std::vector<std::u16string> diffWithSeparator(const std::u16string &separator,
                                              const std::u16string &line1,
                                              const std::u16string &line2,
                                              const engine::StringOptions &options);

// The inline options from the preferences ignore, nocase and lineparsewords.
engine::StringOptions inlineOptions();

class PaneWriter;

// Change blocks shown the way a comparison shows them (lines paired, changes marked inline,
// under the same preferences), for a view that finds its blocks itself rather than asking the
// engine: the patch view. The blocks count as display lines and never enter the change list
// (the view suppresses that with mapNoChange); the line numbers of all rows written carry the
// block tag of the number that `block` gives.
class BlockFill
{
public:
    BlockFill(DiffWindow &window, std::function<int()> block);
    ~BlockFill();
    BlockFill(const BlockFill &) = delete;
    BlockFill &operator=(const BlockFill &) = delete;

    // The writer for the rows around the blocks.
    PaneWriter &writer();
    // A change block: the old lines from line1 on, the new ones from line2 on.
    void showBlocks(const QStringList &block1, const QStringList &block2, int line1, int line2);

private:
    struct Rows;
    std::unique_ptr<Rows> m_rows;
};

} // namespace kelvo::diffwin
