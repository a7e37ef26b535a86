#include "startup/startup.h"

namespace kelvo::startup {

int run(int, char **) { return 0; }

} // namespace kelvo::startup
