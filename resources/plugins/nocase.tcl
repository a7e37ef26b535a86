##Kelvo Plugin : Case insensitive matching
#
# Compares the files without regard to letter case: the text that is compared is written in
# lower case, while the original file is shown.
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The result 0 means the processed file is used for comparing only, while the original is
# displayed; it keeps the original's lines.

proc PreProcess {side chin chout} {
    while {![eof $chin]} {
        puts -nonewline $chout [string tolower [read $chin 100000]]
    }
    return 0
}
