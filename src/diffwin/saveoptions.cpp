/*
 * Saves the preferences and reports the outcome in a dialog. A request from a diff window first
 * goes through a size question: the pixels the left text pane gained or lost are turned into
 * characters and lines, and a yes puts these into the shared preferences object. The file is
 * formatted from that same object afterwards, so the question has to come before the writing.
 */
#include "diffwin/saveoptions.h"

#include "diffwin/diffwindow.h"
#include "startup/preferences.h"
#include "toolkit/dialogs.h"
#include "toolkit/textpane.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <string>

namespace kelvo::diffwin {

using toolkit::Dialogs;

// Integer division rounding towards minus infinity (a pane made smaller loses whole
// characters).
static int floorDiv(int a, int b)
{
    // C++ division truncates towards zero, so a remainder with operands of opposite sign needs one
    // step down: -7 / 8 gives 0, which becomes -1.
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::optional<PaneChars> resizedPaneChars(const toolkit::TextPane &pane)
{
    const QSize requested = pane.sizeHint();
    const QSize actual = pane.size();
    if (requested == actual)
        return std::nullopt;
    // At least 1, because both metrics are used as divisors below.
    const int charWidth = std::max(1, pane.fontMetrics().horizontalAdvance(QLatin1Char('0')));
    const int lineSpacing = std::max(1, pane.lineHeight());
    const int chrome = 2 * pane.frameWidth();
    // The configured size is what the requested size was made from.
    const int configuredWidth =
        int(std::lround(double(requested.width() - chrome - 2 * pane.padX()) / charWidth));
    // With 8 pixel characters, a requested text width of 640 is 80 characters; an actual width 17
    // pixels smaller adds floorDiv(-17, 8) = -3 and gives 77.
    const int configuredLines = int(std::lround(double(requested.height() - chrome) / lineSpacing));
    return PaneChars{configuredWidth + floorDiv(actual.width() - requested.width(), charWidth),
                     configuredLines + floorDiv(actual.height() - requested.height(), lineSpacing)};
}

static void askWindowSize(DiffWindow &window)
{
    toolkit::TextPane *pane = window.widgets().wDiff1;
    if (!pane || window.isTableView())
        return;
    const std::optional<PaneChars> now = resizedPaneChars(*pane);
    if (!now)
        return;
    startup::Preferences &prefs = startup::Pref();
    const std::string oldWidth = prefs.get("linewidth");
    const std::string oldLines = prefs.get("lines");
    // Compared as text with the stored values: a resize that still comes to the same characters
    // and lines asks nothing.
    if (std::to_string(now->width) == oldWidth && std::to_string(now->lines) == oldLines)
        return;
    const QString text =
        QString("Should I save the current window size with the preferences?\n"
                "Current: %1 x %2  Old: %3 x %4")
            .arg(now->width)
            .arg(now->lines)
            .arg(QString::fromStdString(oldWidth), QString::fromStdString(oldLines));
    const QString answer = Dialogs::instance().ask(
        &window, Dialogs::Icon::Question, "Save Preferences", text, Dialogs::Buttons::YesNo);
    // This changes the preferences in memory only; writeFile puts them on disk. Any other answer
    // leaves the old size, and the file is written all the same.
    if (answer == "yes") {
        prefs.set("linewidth", std::to_string(now->width));
        prefs.set("lines", std::to_string(now->lines));
    }
}

static void writeFile(QWidget *parent)
{
    startup::Preferences &prefs = startup::Pref();
    const std::string path = startup::preferencesFilePath();
    std::string error;
    if (!startup::Preferences::writePreferencesFile(path, prefs.formatPreferencesFile(), &error)) {
        Dialogs::instance().ask(parent, Dialogs::Icon::Error, "File error",
                                "Error when trying to save preferences:\n" +
                                    QString::fromStdString(error),
                                Dialogs::Buttons::Ok);
        return;
    }
    const QString full =
        QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    Dialogs::instance().ask(parent, Dialogs::Icon::Info, "Saved", "Preferences saved to:\n" + full,
                            Dialogs::Buttons::Ok);
}

void saveOptions(DiffWindow &window)
{
    askWindowSize(window);
    writeFile(&window);
}

void saveOptions(QWidget *parent)
{
    // A diff window passed as a plain widget still gets the size question; a null parent fails the
    // cast and goes straight to writing.
    if (auto *w = qobject_cast<DiffWindow *>(parent)) {
        saveOptions(*w);
        return;
    }
    writeFile(parent);
}

} // namespace kelvo::diffwin
