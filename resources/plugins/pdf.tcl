##Kelvo Plugin : Compare text from PDF files. (needs pdftotext)
#
# Compares the text of two PDF files, as the external tool pdftotext extracts it.
# The plugin must be run with -pluginallow, since it runs a program. Anything given in
# -plugininfo is passed as parameters to pdftotext, for example:
#   kelvo -plugin pdf -pluginallow -plugininfo "-layout" a.pdf b.pdf
#
# The host calls PreProcess once for each side, with
#   side   "left" or "right": which of the two files this is
#   chin   a channel reading the original file (not used: pdftotext reads the file itself)
#   chout  a channel writing the processed file
# The result 1 means the processed file is used both for comparing and for display.

# The pdftotext to use: the one on the search path, else one beside this plugin file or in
# the directory above it.
proc FindPdfToText {} {
    set found [auto_execok pdftotext]
    if {$found ne ""} {
        return [lindex $found 0]
    }
    set dir [file dirname $::WhoAmIFull]
    foreach candidate [list $dir/pdftotext [file dirname $dir]/pdftotext] {
        foreach name [list $candidate $candidate.exe] {
            if {[file exists $name]} {
                return $name
            }
        }
    }
    return ""
}

# A word that exec would take as a redirection, a pipe or a background marker rather than as
# an argument of the program.
proc IsExecSyntax {word} {
    return [regexp {^(\||<|>|2>|&)} $word]
}

proc PreProcess {side chin chout} {
    if {[info commands exec] eq ""} {
        puts $chout "PDF plugin must be run with privilege to be able\
                to execute pdftotext"
        return 1
    }
    set tool [FindPdfToText]
    if {$tool eq ""} {
        puts $chout "PDF plugin needs external tool 'pdftotext' to run"
        return 1
    }
    if {[catch {llength $::Info}]} {
        puts $chout "PDF plugin needs -plugininfo parameter to be a list"
        return 1
    }
    foreach word $::Info {
        if {[IsExecSyntax $word]} {
            puts $chout "PDF plugin cannot pass \"$word\" to pdftotext"
            return 1
        }
    }
    set file $::File($side)
    # A relative name that starts like exec syntax is made explicit.
    if {[file pathtype $file] eq "relative"} {
        set file ./$file
    }
    if {[catch {exec $tool {*}$::Info $file - >@ $chout 2>@ $chout}]} {
        puts $chout [string repeat * 38]
        puts $chout "PDF plugin got an error from pdftotext"
    }
    return 1
}
