#include <stdio.h>
#include <string.h>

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

/* Removes the line end of a line read by fgets. */
static void chomp(char *line)
{
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
}

int main(int argc, char **argv)
{
    char line[1024];
    long total = 0;
    (void)argv;
    while (fgets(line, sizeof line, stdin)) {
        chomp(line);
        total += countWords(line);
    }
    printf("%ld words in %d file(s)\n", total, argc > 1 ? argc - 1 : 1);
    return 0;
}
