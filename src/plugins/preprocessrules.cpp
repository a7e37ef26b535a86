/*
 * Converts the nested list text that holds preprocessing rule sets into structures and back.
 * Adding a set, collecting the active rules and filtering for saving all parse the whole text
 * first; adding and filtering then write it anew, so whatever the parser skipped is gone from the
 * result. No state is kept between calls.
 */
#include "plugins/preprocessrules.h"

#include "script/tcllist.h"

namespace kelvo::plugins {

using script::mergeList;
using script::splitList;

std::vector<PreprocessSet> parsePreprocessSets(const std::string &preprocessn)
{
    std::vector<PreprocessSet> sets;
    const auto flat = splitList(preprocessn);
    if (!flat)
        return sets;
    // A name left over at the end without a record is ignored.
    for (size_t i = 0; i + 1 < flat->size(); i += 2) {
        PreprocessSet set;
        set.name = (*flat)[i];
        // A record that is not a list drops its set, name included, but the sets after it are
        // still read.
        const auto record = splitList((*flat)[i + 1]);
        if (!record)
            continue;
        for (size_t k = 0; k + 1 < record->size(); k += 2) {
            const std::string &key = (*record)[k];
            const std::string &value = (*record)[k + 1];
            // Only the exact text 1 switches a flag on. Unknown keys are ignored, so a later
            // rewrite loses them.
            if (key == "active")
                set.active = value == "1";
            else if (key == "save")
                set.save = value == "1";
            else if (key == "preprocess") {
                const auto rules = splitList(value);
                if (!rules)
                    continue;
                // One or two elements left over after the last full triple are ignored.
                for (size_t r = 0; r + 2 < rules->size(); r += 3)
                    set.rules.push_back({(*rules)[r], (*rules)[r + 1], (*rules)[r + 2]});
            }
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

static std::string formatRules(const std::vector<PreprocessRule> &rules)
{
    std::vector<std::string> flat;
    for (const PreprocessRule &r : rules) {
        flat.push_back(r.regexp);
        flat.push_back(r.substitution);
        flat.push_back(r.side);
    }
    return mergeList(flat);
}

std::string formatPreprocessSets(const std::vector<PreprocessSet> &sets)
{
    std::vector<std::string> flat;
    for (const PreprocessSet &s : sets) {
        flat.push_back(s.name);
        // An active, unsaved set A with the rule x, y, left becomes A {preprocess {x y left}
        // active 1 save 0}.
        flat.push_back(mergeList({"preprocess", formatRules(s.rules), "active",
                                  s.active ? "1" : "0", "save", s.save ? "1" : "0"}));
    }
    return mergeList(flat);
}

std::string addPreprocess(const std::string &preprocessn, const std::string &name,
                          const std::string &regexp, const std::string &substitution,
                          const std::string &side)
{
    std::vector<PreprocessSet> sets = parsePreprocessSets(preprocessn);
    // An existing set of the same name is neither replaced nor merged; both stay, in order.
    sets.push_back({name, {{regexp, substitution, side}}, true, false});
    return formatPreprocessSets(sets);
}

std::vector<PreprocessRule> getActivePreprocess(const std::string &preprocessn)
{
    std::vector<PreprocessRule> rules;
    for (const PreprocessSet &s : parsePreprocessSets(preprocessn))
        if (s.active)
            rules.insert(rules.end(), s.rules.begin(), s.rules.end());
    return rules;
}

std::string getPreprocessSave(const std::string &preprocessn)
{
    std::vector<PreprocessSet> kept;
    for (PreprocessSet s : parsePreprocessSets(preprocessn)) {
        if (!s.save)
            continue;
        s.active = false;
        kept.push_back(std::move(s));
    }
    return formatPreprocessSets(kept);
}

} // namespace kelvo::plugins
