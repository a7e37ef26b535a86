##Kelvo Plugin : Compare set of words
#
# Compares which words occur in the files, whatever their order and number: each file is
# replaced by its set of words (runs of letters, digits and underscores), sorted, one per
# line. With the preference "Ignore case" on, words are compared in lower case.
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The result 1 means the processed file is used both for comparing and for display.

proc PreProcess {side chin chout} {
    set nocase [expr {[info exists ::Pref(nocase)] && [string is true -strict $::Pref(nocase)]}]
    array set seen {}
    # Large chunks, each ended at a line end: a word never spans lines.
    while {![eof $chin]} {
        set chunk [read $chin 1000000]
        append chunk [gets $chin]
        if {$nocase} {
            set chunk [string tolower $chunk]
        }
        # What is left between the non-word runs are words, which need no quoting as a list.
        foreach w [regsub -all {\W+} $chunk " "] {
            set seen($w) 1
        }
    }
    foreach w [lsort -dictionary [array names seen]] {
        puts $chout $w
    }
    return 1
}
