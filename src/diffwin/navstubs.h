#pragma once
// Temporary: the change list and navigation operations the fill calls.
#include <string>
namespace kelvo::diffwin {
class DiffWindow;
void clearMap(DiffWindow &w);
void addChange(DiffWindow &w, int length, const std::string &type, int line1, int n1, int line2,
               int n2);
void addMapLines(DiffWindow &w, int n);
void drawMap(DiffWindow &w, int newHeight);
void highLightChange(DiffWindow &w, int n);
void showDiff(DiffWindow &w, int n);
void nextHighlight(DiffWindow &w);
int &HighLightCount();
} // namespace kelvo::diffwin
