#include "script/safeload.h"

#include "script/tclinterp.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvo::script {

namespace {
constexpr int kMaxCommands = 1'000'000;
constexpr std::chrono::milliseconds kMaxTime{2000};
} // namespace

SafeLoadResult safeLoad(const std::string &file, const std::vector<SafeLoadTarget> &targets)
{
    SafeLoadResult result;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.ok = false;
        result.error = "couldn't read file \"" + file + "\": " + std::strerror(errno);
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();

    Interp interp(Interp::Kind::Safe);
    const EvalResult r = interp.evalLimited(text.str(), kMaxCommands, kMaxTime);
    if (!r.ok) {
        result.ok = false;
        result.error = r.value;
    }
    for (const SafeLoadTarget &t : targets) {
        if (t.array) {
            for (const std::string &key : interp.arrayNames(t.name)) {
                auto it = t.array->find(key);
                if (it == t.array->end())
                    continue;
                if (auto v = interp.getElement(t.name, key))
                    it->second = *v;
            }
        } else if (t.scalar) {
            if (auto v = interp.getVar(t.name))
                *t.scalar = *v;
        }
    }
    return result;
}

} // namespace kelvo::script
