#!/bin/sh
# Writes a program's manual page from its --help with help2man, adding the
# sections in debian/man/NAME.h2m. The programs print "usage:" where
# help2man looks for "Usage:", and a tool with verbs gets each verb's --help
# as a subsection.
#   manpage.sh OUT_DIR PROGRAM "WHAT IT DOES" [VERB...]
set -eu

if [ "$1" = --help-text ]; then  # help2man runs this through the wrapper below
    program=$2
    shift 2
    # Usage lines: "usage:" as help2man's "Usage:", another form of the
    # command as its "or:", a wrapped line joined to the line it continues.
    "$program" --help | awk -v name="$(basename "$program")" '
        NR == 1 { sub(/^usage:/, "Usage:"); usage = $0; next }
        in_usage && $1 == name { print usage; usage = "   or: " $0; sub(/or: +/, "or: ", usage); next }
        in_usage && /^ +\[/ { sub(/^ +/, " "); usage = usage $0; next }
        { if (usage != "") print usage; usage = ""; in_usage = 0; print }
        BEGIN { in_usage = 1 }
        END { if (usage != "") print usage }'
    for verb in "$@"; do
        printf '\n%s:\n' "$verb"
        # The verb's usage lines as an indented block, its text after a blank line.
        "$program" "$verb" --help |
            sed -e '/^usage:/,/^[^ ]/{/^usage:/{s/^usage: */  /;b};/^ /{b};s/^/\n/}'
    done
    exit 0
fi

out=$1 program=$2 what=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$program")
version=$(dpkg-parsechangelog -l "$here/changelog" -S Version)
wrapper_dir=$(mktemp -d)
trap 'rm -rf "$wrapper_dir"' EXIT
printf '#!/bin/sh\nexec "%s" --help-text "%s" %s\n' "$here/manpage.sh" "$program" "$*" \
    >"$wrapper_dir/$name"
chmod +x "$wrapper_dir/$name"
include=""
[ -f "$here/man/$name.h2m" ] && include="--include=$here/man/$name.h2m"
LC_ALL=C.UTF-8 help2man --no-info --version-string="$version" --name="$what" $include \
    --output="$out/$name.1" "$wrapper_dir/$name"
