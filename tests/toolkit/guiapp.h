#pragma once

// One QApplication for the whole test binary, made on first use (GoogleTest owns main).

#include <QApplication>
#include <QFontDatabase>

#include <gtest/gtest.h>

namespace kelvo::toolkit::test {

inline QApplication *app()
{
    static int argc = 1;
    static char name[] = "tst_toolkit";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return a;
}

inline QFont fixedFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(10);
    return f;
}

class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override { app(); }
};

} // namespace kelvo::toolkit::test
