##Kelvo Plugin : Ignore $Keywords$
#
# Ignores expanded revision keywords such as "$Revision: 1.4 $" or "$Id: ... $": they are
# removed (dollar signs and keyword name included) from the text that is compared, while the
# original file is shown.
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The result 0 means the processed file is used for comparing only, while the original is
# displayed; it must therefore keep the original's lines. A keyword never spans lines, so
# removing it keeps them.
#
# In directory comparison the host calls FileCompare with two channels and an info record
# for each file ({name <path> size <bytes>}). It answers 0 (not equal), 1 (equal) or 2
# (equal so far: the host compares the rest itself, from where the channels were left).

proc PreProcess {side chin chout} {
    while {![eof $chin]} {
        set chunk [read $chin 100000]
        regsub -all {\$\w+:[^\$\n]*\$} $chunk {} chunk
        puts -nonewline $chout $chunk
    }
    return 0
}

# All keywords are assumed to lie in the first block.
proc FileCompare {ch1 ch2 info1 info2} {
    set bs 65536
    set f1 [read $ch1 $bs]
    set f2 [read $ch2 $bs]
    regsub -all {\$\w+:[^\$]*\$} $f1 {} f1
    regsub -all {\$\w+:[^\$]*\$} $f2 {} f2
    # Keep the two channels in step for the host's comparison of the rest.
    set l1 [string length $f1]
    set l2 [string length $f2]
    if {$l1 < $l2} {
        append f1 [read $ch1 [expr {$l2 - $l1}]]
    } elseif {$l2 < $l1} {
        append f2 [read $ch2 [expr {$l1 - $l2}]]
    }
    if {$f1 ne $f2} {
        return 0
    }
    return 2
}
