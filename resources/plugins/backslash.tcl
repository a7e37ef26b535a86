##Kelvo Plugin : Compare with backslash-newline removed
#
# Joins lines continued with a backslash at their end into one line before the files are
# compared, so that re-wrapping a long continued line does not show as a change.
# A continued line loses its backslash and gets one blank instead of the line break; the
# line after it loses its leading white space.
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The result 1 means the processed file is used both for comparing and for display; 0 would
# mean it is used for comparing only while the original is shown.

proc PreProcess {side chin chout} {
    set continued 0
    while {[gets $chin line] >= 0} {
        if {$continued} {
            set line [string trimleft $line]
        }
        if {[string index $line end] eq "\\"} {
            puts -nonewline $chout "[string range $line 0 end-1] "
            set continued 1
        } else {
            puts $chout $line
            set continued 0
        }
    }
    # A file that ends inside a continued line still ends its last line.
    if {$continued} {
        puts $chout ""
    }
    return 1
}
