##Kelvo Plugin : Compare after filtering lines
## Option -grepre : Regexp to filter on
#
# Compares only the lines that match a regular expression (Tcl's advanced syntax). The
# expression comes from the option -grepre, or from -plugininfo given as "-re <regexp>";
# without either, every non-empty line is kept. For example:
#   kelvo -plugin grep -grepre "<t>" f1 f2
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The result 1 means the processed file is used both for comparing and for display.

# The value after the first occurrence of an option in ::argv.
proc OptionValue {name default} {
    set i [lsearch -exact $::argv $name]
    if {$i < 0} {
        return $default
    }
    return [lindex $::argv [expr {$i + 1}]]
}

proc PreProcess {side chin chout} {
    if {[catch {llength $::Info}]} {
        puts $chout "Grep plugin needs -plugininfo parameter to be a list"
        return 1
    }
    set re .
    foreach {name value} $::Info {
        if {$name eq "-re"} {
            set re $value
        }
    }
    set re [OptionValue -grepre $re]
    while {[gets $chin line] >= 0} {
        if {[regexp -- $re $line]} {
            puts $chout $line
        }
    }
    return 1
}
