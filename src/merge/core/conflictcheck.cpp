/*
 * Scans a conflict file line by line for the first marker that breaks the order of a block, and
 * tells separately whether the file's text lacks a final line end. checkConflictText drives a
 * three-state machine through forEachLine and goes over the text a second time only to number the
 * last line when a block is left open. Both checks recognise a marker by its first six characters,
 * whatever follows them.
 */
#include "merge/core/conflictcheck.h"

#include <vector>

namespace kelvo::merge {

namespace {

bool startsWithRun(std::string_view line, char c, size_t count = 6)
{
    if (line.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (line[i] != c)
            return false;
    return true;
}

// Lines as the split reads them: "\n", "\r\n" and "\r" end a line.
template<typename F>
void forEachLine(std::string_view text, F f)
{
    size_t start = 0;
    int number = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            f(++number, text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        f(++number, text.substr(start));
}

} // namespace

std::optional<ConflictProblem> checkConflictText(std::string_view content)
{
    // The state names the side whose text is being read: Right after the start marker, Left after
    // the separator, Both outside a block.
    enum class State { Both, Right, Left };
    State state = State::Both;
    int opened = 0; // line of the "<<<<<<<" of the open block
    std::optional<ConflictProblem> problem;
    auto report = [&](int line, std::string message) {
        if (!problem)
            problem = ConflictProblem{line, std::move(message)};
    };
    forEachLine(content, [&](int number, std::string_view line) {
        // forEachLine cannot be stopped, so the lines after the first problem are passed over
        // here.
        if (problem)
            return;
        // All four tests look at the first character, so at most one of them is true for a line.
        const bool open = startsWithRun(line, '<'), middle = startsWithRun(line, '=');
        const bool close = startsWithRun(line, '>'), base = startsWithRun(line, '|');
        switch (state) {
        case State::Both:
            if (open) {
                state = State::Right;
                opened = number;
            } else if (close) {
                report(number, "an end marker \">>>>>>>\" without a block before it");
            }
            break;
        case State::Right:
            if (open)
                report(number, "a start marker \"<<<<<<<\" inside the block opened on line " +
                                   std::to_string(opened));
            else if (base)
                report(number, "a marker \"|||||||\" of the base version (three-part "
                               "conflict style), which cannot be merged here");
            else if (middle)
                state = State::Left;
            else if (close)
                report(number, "an end marker \">>>>>>>\" before the separator \"=======\" of the "
                               "block opened on line " + std::to_string(opened));
            break;
        case State::Left:
            if (open)
                report(number, "a start marker \"<<<<<<<\" inside the block opened on line " +
                                   std::to_string(opened));
            else if (middle)
                report(number, "a second separator \"=======\" in the block opened on line " +
                                   std::to_string(opened));
            else if (base)
                report(number, "a marker \"|||||||\" after the separator of the block opened on "
                               "line " + std::to_string(opened));
            else if (close)
                state = State::Both;
            break;
        }
    });
    // An open block means at least one line was read, so the problem lands on an existing line,
    // the last one.
    if (!problem && state != State::Both) {
        int lines = 0;
        forEachLine(content, [&](int number, std::string_view) { lines = number; });
        report(lines, "the block opened on line " + std::to_string(opened) +
                          " is not closed by \">>>>>>>\"");
    }
    return problem;
}

bool conflictEndsUnterminated(std::string_view content)
{
    if (content.empty() || content.back() == '\n' || content.back() == '\r')
        return false;
    // The last line is what follows the last CR or LF, or the whole content when there is none:
    // "x\nabc" gives true, a final ">>>>>>> b" gives false.
    const size_t start = content.find_last_of("\r\n");
    const std::string_view last =
        start == std::string_view::npos ? content : content.substr(start + 1);
    // In a well-formed file only a closing marker can end it outside the text.
    return !startsWithRun(last, '>');
}

} // namespace kelvo::merge
