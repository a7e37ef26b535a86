/*
 * Walks the compare tree recursively and writes it as plain text, each row before the rows below
 * it.
 */
#include "dirdiff/treereport.h"

namespace kelvo::dirdiff {

namespace {

void addRows(const Node &n, const std::string &prefix, std::string &out)
{
    // The prefix carries its slash: a directory src passes on "src/", so its file a.c comes out as
    // "src/a.c".
    for (const auto &c : n.children) {
        const std::string path = prefix + c->name + (c->isDirectory ? "/" : "");
        out += std::string("  row ") + statusName(c->status) + " " + path + "\n";
        addRows(*c, path, out);
    }
}

} // namespace

std::string treeReport(const CompareTree &tree)
{
    std::string out = "window .dirdiff\n";
    out += "  leftDir " + tree.leftDir() + "\n";
    out += "  rightDir " + tree.rightDir() + "\n";
    if (const Node *top = tree.top()) {
        out += std::string("  status ") + statusName(top->status) + "\n";
        addRows(*top, "", out);
    }
    return out;
}

} // namespace kelvo::dirdiff
