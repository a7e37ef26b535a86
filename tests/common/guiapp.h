#pragma once

// The one QApplication of a GUI test binary, made on first use.

#include <QApplication>

namespace kelvo::test {

inline QApplication &guiApplication()
{
    static int argc = 1;
    static char name[] = "kelvo-test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

} // namespace kelvo::test
