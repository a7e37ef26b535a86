##Kelvo Plugin : Compare comma separated value (CSV) files
## Option -csvignore : A list of columns to ignore
## Option -csvkey    : A list of columns to sort on before comparison
## Flag   -csvheader : First line is a header line defining names of columns
#
# Compares table files: columns can be left out of the comparison, and rows can be sorted on
# key columns first, so that rows that only moved do not count as changes. Columns are given
# by number (from 0) or by name; names come from the first line, which then stays first. For
# example:
#   kelvo -plugin csv -csvignore "head3 head5" -csvkey head2 -sep , \
#       examples/dir*/csv1.txt
# The separator is the program's -sep value ("\t" for a tab; "," when none is given). Fields
# may be quoted with double quotes, and a quoted field may hold separators, line breaks and
# doubled quotes. -plugininfo may hold options and values as well, for example
# "-csvkey 2 -sep ;", which override the command line.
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

# The next record of the file: one line, or several while a quoted field is open. Returns
# -1 at the end of the file.
proc ReadRecord {chin recordVar} {
    upvar 1 $recordVar record
    if {[gets $chin record] < 0} {
        return -1
    }
    while {[regexp -all {"} $record] % 2 == 1 && [gets $chin more] >= 0} {
        append record \n $more
    }
    return 0
}

# The fields of a record as they are written, quotes included.
proc SplitRecord {record sep} {
    if {[string first \" $record] < 0 && [string length $sep] == 1} {
        return [split $record $sep]
    }
    set fields {}
    set n [string length $sep]
    set i 0
    while 1 {
        set from $i
        if {[string index $record $i] eq "\""} {
            # A quoted field ends at a quote that is not doubled.
            set i [expr {$i + 1}]
            while 1 {
                set q [string first \" $record $i]
                if {$q < 0} {
                    set i [string length $record]
                    break
                }
                if {[string index $record [expr {$q + 1}]] eq "\""} {
                    set i [expr {$q + 2}]
                    continue
                }
                set i [expr {$q + 1}]
                break
            }
        }
        set end [string first $sep $record $i]
        if {$end < 0} {
            lappend fields [string range $record $from end]
            return $fields
        }
        lappend fields [string range $record $from [expr {$end - 1}]]
        set i [expr {$end + $n}]
    }
}

# A field's value: without its quotes, doubled quotes made single.
proc FieldValue {field} {
    if {[string index $field 0] eq "\"" && [string length $field] > 1 &&
            [string index $field end] eq "\""} {
        return [string map {{""} {"}} [string range $field 1 end-1]]
    }
    return $field
}

# Column numbers of a list of numbers or names.
proc Columns {columns names} {
    set numbers {}
    foreach c $columns {
        if {[string is integer -strict $c]} {
            lappend numbers $c
            continue
        }
        set i [lsearch -glob $names $c]
        if {$i < 0} {
            error "CSV Plugin Error: No such heading '$c'"
        }
        lappend numbers $i
    }
    return $numbers
}

proc PreProcess {side chin chout} {
    set sep [OptionValue -sep ,]
    set ignore [OptionValue -csvignore {}]
    set key [OptionValue -csvkey {}]
    set header [expr {"-csvheader" in $::argv}]
    if {[catch {llength $::Info}]} {
        puts $chout "CSV plugin needs -plugininfo parameter to be a list"
        return 1
    }
    foreach {name value} $::Info {
        switch -- $name {
            -sep       {set sep $value}
            -csvignore {set ignore $value}
            -csvkey    {set key $value}
            -csvheader {set header [string is true -strict $value]}
        }
    }
    set sep [subst -nocommands -novariables $sep]
    if {$sep eq ""} {
        set sep ,
    }
    if {[catch {llength $ignore}] || [catch {llength $key}]} {
        puts $chout "CSV plugin needs -csvignore and -csvkey to be lists"
        return 1
    }
    foreach c [concat $ignore $key] {
        if {![string is integer -strict $c]} {
            set header 1
        }
    }

    set names {}
    if {$header} {
        # An empty file has no names to look up, and nothing to write.
        if {[ReadRecord $chin record] < 0} {
            return 1
        }
        puts $chout $record
        foreach field [SplitRecord $record $sep] {
            lappend names [FieldValue $field]
        }
    }
    set ignore [lsort -integer -unique [Columns $ignore $names]]
    set key [Columns $key $names]

    # Each row: its fields as written, and the values its keys are compared by. Fields a
    # short row does not have count as empty.
    set rows {}
    while {[ReadRecord $chin record] >= 0} {
        set fields [SplitRecord $record $sep]
        foreach c $ignore {
            if {$c < [llength $fields]} {
                lset fields $c ""
            }
        }
        set values {}
        foreach c $key {
            lappend values [FieldValue [lindex $fields $c]]
        }
        lappend rows [list $fields $values]
    }
    # One stable sort per key, the last key first: rows end ordered by the first key, ties by
    # the second, and so on.
    for {set k [expr {[llength $key] - 1}]} {$k >= 0} {incr k -1} {
        set rows [lsort -index [list 1 $k] $rows]
    }
    foreach row $rows {
        puts $chout [join [lindex $row 0] $sep]
    }
    return 1
}
