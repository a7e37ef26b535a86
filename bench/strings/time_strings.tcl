# Times diffStrings on one pair of single-line files and writes its result.
# usage: kelvo-engine time_strings.tcl FILE1 FILE2 OUT ?option ...?
# Prints the seconds of the fastest of up to three calls (one when a call takes over a
# second); OUT gets the piece list, for comparing builds.
lassign $argv file1 file2 out
set opts [lrange $argv 3 end]
# The bytes decoded at once: the interpreter's channels decode a character of four bytes
# that falls across two of their buffers into other characters.
proc slurp {name} {
    set f [open $name rb]
    set s [encoding convertfrom utf-8 [read $f]]
    close $f
    return $s
}
set a [slurp $file1]
set b [slurp $file2]
set best {}
for {set run 0} {$run < 3} {incr run} {
    set t0 [clock microseconds]
    set r [diffStrings {*}$opts $a $b]
    set dt [expr {([clock microseconds] - $t0) / 1e6}]
    if {$best eq {} || $dt < $best} { set best $dt }
    if {$dt > 1.0} break
}
set f [open $out wb]
fconfigure $f -encoding utf-8 -translation lf
puts -nonewline $f $r
close $f
puts [format "%.4f %d" $best [llength $r]]
