/*
 * Starts the program with a callback that builds the window host.
 */
#include "app/host.h"
#include "startup/startup.h"

int main(int argc, char **argv)
{
    return kelvo::startup::run(argc, argv,
                               [argv] { return kelvo::app::makeWindowHost(argv); });
}
