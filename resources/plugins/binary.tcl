##Kelvo Plugin : Compare binary files, in hex
## Option -binsep : A set of chars to be used as "newline"
#
# Shows binary files as hexadecimal bytes so that they can be compared like text. The data
# is cut into lines after every run of separator bytes; each byte is written as two
# hexadecimal digits and a blank.
# The separators are a list of character codes, by default "0 10 13" (NUL, line feed and
# carriage return). A -plugininfo value replaces the default, the option -binsep replaces
# both, for example:
#   kelvo -plugin binary -binsep "0 10 13 32" f1 f2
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
    set codes {0 10 13}
    if {$::Info ne ""} {
        set codes $::Info
    }
    set codes [OptionValue -binsep $codes]
    if {[catch {llength $codes}]} {
        puts $chout "Binary plugin needs parameter to be a list"
        return 1
    }
    set chars ""
    foreach code $codes {
        if {![string is integer -strict $code] || $code < 0 || $code > 255} {
            puts $chout "Binary plugin needs character codes from 0 to 255, not \"$code\""
            return 1
        }
        set c [format %c $code]
        if {[regexp {\w} $c]} {
            append chars $c
        } else {
            append chars \\ $c
        }
    }
    # Any number of other bytes, then any number of separators.
    if {$chars eq ""} {
        set re {.+}
    } else {
        set re "\[^$chars\]*\[$chars\]*"
    }
    fconfigure $chin -translation binary
    set data [read $chin]
    foreach piece [regexp -all -inline -- $re $data] {
        if {$piece eq ""} {
            continue
        }
        binary scan $piece H* hex
        puts $chout [regsub -all {..} [string toupper $hex] {& }]
    }
    return 1
}
