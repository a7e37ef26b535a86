/*
 * Keeps the table of known options, each with its kind, value, documentation and callbacks. The
 * add functions for flags and options create an entry; docFlag(), addValidator(), addFilter(),
 * addSideEffect() and addSource() then complete it and so must come later. The callbacks are only
 * stored here: optSet() in commandline.cpp runs them and does the writing to preferences or window
 * defaults.
 */
#include "startup/options.h"

#include "script/tcllist.h"

#include <algorithm>
#include <fnmatch.h>

namespace kelvo::startup {

// Starts from a blank entry even when the name exists, so registering an option twice drops its
// earlier value, text and callbacks.
Option &OptionTable::entry(const std::string &name)
{
    Option &o = m_options[name];
    o = Option{};
    return o;
}

void OptionTable::addFlags(std::initializer_list<std::string> names)
{
    for (const std::string &name : names) {
        Option &o = entry(name);
        o.flag = true;
        o.value = "0";
    }
}

// The value counts as "0" until the flag is given. What goes to elem is held apart in fixed, so
// "-char" can be given and still store "0".
void OptionTable::addFixedFlag(const std::string &name, OptionType type, const std::string &elem,
                               const std::string &value)
{
    Option &o = entry(name);
    o.flag = true;
    o.value = "0";
    o.type = type;
    o.elem = elem;
    o.fixed = value;
}

void OptionTable::addPrefFlag(const std::string &name, const std::string &elem,
                              const std::string &value)
{
    addFixedFlag(name, OptionType::Pref, elem, value);
}

void OptionTable::addOptsFlag(const std::string &name, const std::string &elem,
                              const std::string &value)
{
    addFixedFlag(name, OptionType::Opts, elem, value);
}

void OptionTable::addOpt(const std::string &name, const std::string &defaultValue)
{
    Option &o = entry(name);
    o.value = defaultValue;
}

// No initial value is set, so optGet() says nothing about the preference's current setting until
// the option is given.
void OptionTable::addPrefOpt(const std::string &name, const std::string &elem,
                             Validator validator)
{
    Option &o = entry(name);
    o.type = OptionType::Pref;
    o.elem = elem;
    o.validator = std::move(validator);
}

void OptionTable::addOptsOpt(const std::string &name, const std::string &elem,
                             Validator validator)
{
    Option &o = entry(name);
    o.type = OptionType::Opts;
    o.elem = elem;
    o.validator = std::move(validator);
}

void OptionTable::addMultOpt(const std::string &name)
{
    Option &o = entry(name);
    o.multi = true;
}

// An unknown name is silently ignored, here and in the add functions below, so a misspelt name
// shows up only as a missing text or callback.
void OptionTable::docFlag(const std::string &name, const std::string &text)
{
    if (Option *o = find(name))
        o->shortdescr = text;
}

void OptionTable::addValidator(const std::string &name, Validator validator)
{
    if (Option *o = find(name))
        o->validator = std::move(validator);
}

void OptionTable::addFilter(const std::string &name,
                            std::function<std::string(const std::string &)> f)
{
    if (Option *o = find(name))
        o->filter = std::move(f);
}

void OptionTable::addSideEffect(const std::string &name, std::function<void()> action)
{
    if (Option *o = find(name))
        o->sideeffect = std::move(action);
}

void OptionTable::addSource(const std::string &name, const std::string &plugin)
{
    if (Option *o = find(name))
        o->source = plugin;
}

// The pattern is a shell wildcard, not a prefix: "-print*" finds -print and -printFont, "-print"
// only itself.
std::vector<std::string> OptionTable::allOpts(const std::string &pattern) const
{
    std::vector<std::string> names;
    for (const auto &[name, o] : m_options)
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            names.push_back(name);
    std::sort(names.begin(), names.end(), script::dictionaryLess);
    return names;
}

bool OptionTable::optIsFlag(const std::string &name) const
{
    const Option *o = find(name);
    return o && o->flag;
}

bool OptionTable::optIsGiven(const std::string &name, std::string *value) const
{
    const Option *o = find(name);
    if (!o)
        return false;
    // Filled in for any known option, given or not, so the caller can receive a default. For an
    // unknown name it is left untouched.
    if (value)
        *value = o->value;
    return o->given;
}

std::string OptionTable::optGet(const std::string &name) const
{
    const Option *o = find(name);
    return o ? o->value : std::string();
}

const std::vector<std::string> &OptionTable::optValues(const std::string &name) const
{
    // Static, so that the reference returned for an unknown name stays valid after the call.
    static const std::vector<std::string> none;
    const Option *o = find(name);
    return o ? o->values : none;
}

// Skips validator, filter, side effect and the write to preferences or window defaults; only the
// table entry changes.
void OptionTable::markGiven(const std::string &name, const std::string &value)
{
    if (Option *o = find(name)) {
        o->given = true;
        o->value = value;
    }
}

const Option *OptionTable::find(const std::string &name) const
{
    auto it = m_options.find(name);
    return it == m_options.end() ? nullptr : &it->second;
}

// The pointer leads into the table itself, so changes made through it last. A null result means
// the name is not registered.
Option *OptionTable::find(const std::string &name)
{
    auto it = m_options.find(name);
    return it == m_options.end() ? nullptr : &it->second;
}

} // namespace kelvo::startup
