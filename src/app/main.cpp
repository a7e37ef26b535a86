#include "startup/startup.h"

int main(int argc, char **argv) { return kelvo::startup::run(argc, argv); }
