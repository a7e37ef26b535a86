#include "diffwin/windowhost.h"
#include "startup/startup.h"

int main(int argc, char **argv)
{
    return kelvo::startup::run(argc, argv,
                               [argc, argv] { return kelvo::diffwin::makeWindowHost(argc, argv); });
}
