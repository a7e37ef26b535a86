##Kelvo Plugin : Compare files after sorting lines
#
# Sorts the lines of both files (dictionary order) before they are compared, so that lines
# count as equal wherever they stand. Words of -plugininfo are further sort switches:
# -increasing, -decreasing, -unique, -nocase, -ascii, -dictionary, -integer, -real, and
# -index or -stride with their value. For example:
#   kelvo -plugin sort -plugininfo "-decreasing -unique" f1 f2
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The result 1 means the processed file is used both for comparing and for display.

# The switches of ::Info that only change the order. Anything else (a command to run for
# each comparison, for one) is refused.
proc SortSwitches {} {
    set allowed {-increasing -decreasing -unique -nocase -ascii -dictionary -integer -real}
    set switches {}
    set words $::Info
    for {set i 0} {$i < [llength $words]} {incr i} {
        set w [lindex $words $i]
        if {$w in $allowed} {
            lappend switches $w
        } elseif {$w in {-index -stride}} {
            incr i
            if {$i >= [llength $words]} {
                error "Sort plugin: switch $w needs a value"
            }
            lappend switches $w [lindex $words $i]
        } else {
            error "Sort plugin: \"$w\" is not a sort switch"
        }
    }
    return $switches
}

proc PreProcess {side chin chout} {
    set data [read $chin]
    set final [expr {[string index $data end] eq "\n"}]
    if {$final} {
        set data [string range $data 0 end-1]
    }
    set lines [lsort -dictionary {*}[SortSwitches] [split $data \n]]
    puts -nonewline $chout [join $lines \n]
    if {$final} {
        puts $chout ""
    }
    return 1
}
