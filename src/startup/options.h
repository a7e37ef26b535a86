#pragma once

// The command-line option table: one entry per option name with its current value and the
// attributes that say where an occurrence goes and how it is checked.

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::startup {

// Thrown wherever the command line ends the process: usage, query, listings, bad arguments.
// `output` goes to standard output as it stands; `status` is the exit status.
struct CommandLineExit
{
    int status = 0;
    std::string output;
};

// The status for a bad command line. Errors end the process with 2 so scripts see them.
constexpr int kBadCommandLine = 2;

enum class OptionType { None, Pref, Opts };

struct Option
{
    std::string value;               // current value ("0" for an unseen flag)
    std::vector<std::string> values; // every occurrence of a multi option, in order
    bool flag = false;
    bool given = false;
    bool multi = false;
    OptionType type = OptionType::None;
    std::string elem;                     // target key for Pref and Opts options
    std::optional<std::string> fixed;     // fixed value stored by Pref and Opts flags
    std::function<void(const std::string &name, const std::string &value)> validator;
    std::function<std::string(const std::string &)> filter;
    std::function<void()> sideeffect;
    std::string shortdescr; // "_" hides the option from the usage listing
    std::string source;     // plugin that declared the option
};

class OptionTable
{
public:
    using Validator = std::function<void(const std::string &, const std::string &)>;

    void addFlags(std::initializer_list<std::string> names);
    void addPrefFlag(const std::string &name, const std::string &elem,
                     const std::string &value = "1");
    void addOptsFlag(const std::string &name, const std::string &elem,
                     const std::string &value = "1");
    void addOpt(const std::string &name, const std::string &defaultValue = "");
    void addPrefOpt(const std::string &name, const std::string &elem, Validator validator = {});
    void addOptsOpt(const std::string &name, const std::string &elem, Validator validator = {});
    void addMultOpt(const std::string &name);
    void docFlag(const std::string &name, const std::string &text);
    void addValidator(const std::string &name, Validator validator);
    void addFilter(const std::string &name, std::function<std::string(const std::string &)> f);
    void addSideEffect(const std::string &name, std::function<void()> action);
    void addSource(const std::string &name, const std::string &plugin);

    // Names matching a glob pattern, in dictionary order.
    std::vector<std::string> allOpts(const std::string &pattern = "*") const;
    bool has(const std::string &name) const { return m_options.count(name) != 0; }
    bool optIsFlag(const std::string &name) const;
    // Whether the option was given; hands back its current value.
    bool optIsGiven(const std::string &name, std::string *value = nullptr) const;
    std::string optGet(const std::string &name) const;
    const std::vector<std::string> &optValues(const std::string &name) const;

    // Marks an option as given without an occurrence of its own (for -conflict's -foreach).
    void markGiven(const std::string &name, const std::string &value = "1");

    const Option *find(const std::string &name) const;
    Option *find(const std::string &name);

private:
    Option &entry(const std::string &name);
    // A flag that stores a fixed value at a preference or a per-window default.
    void addFixedFlag(const std::string &name, OptionType type, const std::string &elem,
                      const std::string &value);
    std::map<std::string, Option> m_options;
};

} // namespace kelvo::startup
