#pragma once

// The colour and font dialogs of the Options menu. Each works on a scratch copy of the
// preferences it changes and writes it back only when the user applies; applying changes
// every open diff window at once (applyColor, chFont), and "Save default" then saves the new
// values with the other preferences. Each dialog exists at most once: opening it again
// replaces the open one.
//
// Colours are colour names (the X11 names, "dark green", "gray94", ...) or "#rgb" forms, read
// by the same resolver as the rest of the program; empty means the pane's own colour. A value
// that does not name a colour is put back to the applied one by "Test" and "Apply".

#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::diffwin {

// The colour keys of the dialog with the tag each one colours.
struct ColourRow
{
    const char *sample; // "Changed text", ...
    const char *tag;    // "change", ...
    const char *foreground, *background;
};
const std::vector<ColourRow> &colourRows();

class ColourDialog : public QWidget
{
    Q_OBJECT
public:
    explicit ColourDialog(QWidget *parent = nullptr);

    // The dialog's actions.
    void applyPref();
    void testColor();
    void selColor(const std::string &key);
    void ValidateNewColors();

    QLineEdit *entry(const std::string &key) const { return m_entries.at(key); }
    toolkit::TextPane *sample(const std::string &tag) const { return m_samples.at(tag); }
    std::string scratch(const std::string &key) const { return m_tmp.at(key); }

private:
    void setScratch(const std::string &key, const std::string &value);
    void showSamples();

    std::map<std::string, std::string> m_tmp; // TmpPref: the colour keys being edited
    std::map<std::string, QLineEdit *> m_entries;
    std::map<std::string, toolkit::TextPane *> m_samples;
};

// One family the system offers.
struct FontFamily
{
    QString name;
    bool fixed = false;
};
// FontCache: every family of the system in dictionary order, made the first time the font
// dialog opens; and how often it was made.
const std::vector<FontFamily> &fontCache();
int fontCacheBuilds();
// Dictionary order: letters without regard to case (case only breaks ties), digit runs as
// numbers.
bool dictionaryLess(const QString &a, const QString &b);

class FontDialog : public QWidget
{
    Q_OBJECT
public:
    explicit FontDialog(QWidget *parent = nullptr);

    void UpdateFontBox();
    void exampleFont();
    void applyFont();

    QListWidget *families() const { return m_list; }
    QSpinBox *size() const { return m_size; }
    QCheckBox *fixed() const { return m_fixed; }
    QLabel *example() const { return m_example; }
    QStringList shownFamilies() const;
    // The dialog beyond its "Searching for fonts..." line, once that has been shown.
    void build();

private:
    QListWidget *m_list = nullptr;
    QSpinBox *m_size = nullptr;
    QCheckBox *m_fixed = nullptr;
    QLabel *m_example = nullptr;
    QLabel *m_searching = nullptr;
    QFont m_tmpfont;
    std::string m_tmpFamily;
    std::string m_tmpSize; // TmpPref(fontsize)
};

// makePrefWin and makeFontWin: open the dialog (closing an open one first) and return it.
ColourDialog *makePrefWin(QWidget *over = nullptr);
FontDialog *makeFontWin(QWidget *over = nullptr);
// The open dialogs, or nullptr.
ColourDialog *colourDialog();
FontDialog *fontDialog();

} // namespace kelvo::diffwin
