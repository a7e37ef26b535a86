##Kelvo Plugin : Swap sides of contents
#
# Shows the right file's text on the left and the left file's text on the right. A test and
# an example of yielding: each side reads its input and yields; the host resumes the left side
# first, once both have read, and each then writes the other side's text.
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file
#   chout  a channel writing the processed file
# The two calls run as coroutines, so a yield lets the other side go on.
# The result 1 means the processed file is used both for comparing and for display.

proc PreProcess {side chin chout} {
    if {[info commands yield] eq ""} {
        puts $chout "Swap plugin must be run with Tcl 8.6 or newer"
        return 1
    }
    set ::swapText($side) [read $chin]
    yield
    set other [expr {$side eq "left" ? "right" : "left"}]
    # The text goes out as it came in, ended by a line break.
    set text $::swapText($other)
    if {[string index $text end] eq "\n"} {
        puts -nonewline $chout $text
    } else {
        puts $chout $text
    }
    return 1
}
