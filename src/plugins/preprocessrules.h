#pragma once

// Preprocessing rule sets as stored in the preference "preprocessn": a flat list of pairs
// <name> <record>, the record a dictionary with keys "preprocess" (a flat list of triples
// <regexp> <substitution> <side>, side "left", "right" or empty for both), "active" and "save".

#include <string>
#include <vector>

namespace kelvo::plugins {

struct PreprocessRule
{
    std::string regexp;
    std::string substitution;
    std::string side; // "left", "right" or empty for both
};

struct PreprocessSet
{
    std::string name;
    std::vector<PreprocessRule> rules;
    bool active = false;
    bool save = false;
};

// Reads a "preprocessn" value; malformed parts are skipped.
std::vector<PreprocessSet> parsePreprocessSets(const std::string &preprocessn);
std::string formatPreprocessSets(const std::vector<PreprocessSet> &sets);

// Appends a set holding one rule, active and not saved; returns the new preference value.
std::string addPreprocess(const std::string &preprocessn, const std::string &name,
                          const std::string &regexp, const std::string &substitution,
                          const std::string &side);

// The rules of all active sets, in order.
std::vector<PreprocessRule> getActivePreprocess(const std::string &preprocessn);

// What the preferences file stores: the sets marked for saving, each made inactive.
std::string getPreprocessSave(const std::string &preprocessn);

} // namespace kelvo::plugins
