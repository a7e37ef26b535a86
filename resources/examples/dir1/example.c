#include <stdio.h>
#include <string.h>

/* Removes the line end of a line read by fgets. */
static void chomp(char *line)
{
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
}

/* Counts the words of a line. */
static int countWords(const char *line)
{
    int words = 0, inWord = 0;
    for (; *line; ++line) {
        if (*line == ' ' || *line == '\t') {
            inWord = 0;
        } else if (!inWord) {
            inWord = 1;
            ++words;
        }
    }
    return words;
}

int main(void)
{
    char line[1024];
    int total = 0;
    while (fgets(line, sizeof line, stdin)) {
        chomp(line);
        total += countWords(line);
    }
    printf("%d words\n", total);
    return 0;
}
