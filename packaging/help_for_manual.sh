#!/bin/sh
# Runs the program given with the other arguments, for help2man: the usage
# lines of --help come out in the form help2man reads as the synopsis, one
# "or:" line for each way to call the program, each on one line.
program=$1
shift
"$program" "$@" | awk '
    NR == 1 && /^Usage: / { usage = 1; line = $0; next }
    usage && /^ +tarnwick / { print line; sub(/^ +/, ""); line = "  or:  " $0; next }
    usage && /^ / { sub(/^ +/, ""); line = line " " $0; next }
    usage { print line; print ""; usage = 0 }
    { print }
    END { if (usage) print line }'
