#pragma once

// The one application object of a test binary, made on first use and kept to the end
// (GoogleTest owns main). A binary uses one kind:
// - guiApplication(): a QApplication, for tests with widgets (in a target linked with
//   Qt6::Widgets); GuiTest is a fixture that makes it, fixedFont() a font for exact layouts;
// - coreApplication(): a QCoreApplication, for tests that need only an event loop.

#include <QCoreApplication>

namespace kelvo::test {

namespace detail {
inline int argc = 1;
inline char name[] = "kelvo-test";
inline char *argv[] = {name, nullptr};
} // namespace detail

inline QCoreApplication &coreApplication()
{
    if (QCoreApplication *existing = QCoreApplication::instance())
        return *existing;
    static QCoreApplication *app = new QCoreApplication(detail::argc, detail::argv);
    return *app;
}

} // namespace kelvo::test

#ifdef QT_WIDGETS_LIB

#include <QApplication>
#include <QFontDatabase>

#include <gtest/gtest.h>

namespace kelvo::test {

inline QApplication &guiApplication()
{
    static QApplication *app = new QApplication(detail::argc, detail::argv);
    return *app;
}

// The system's fixed font at 10 points.
inline QFont fixedFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(10);
    return f;
}

class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override { guiApplication(); }
};

} // namespace kelvo::test

#endif // QT_WIDGETS_LIB
