# Reads a CLI11 help text of kelvra-cli and prints one record per line,
# fields apart by the unit separator (\037, never in a help text): KIND NAMES VALUES DESCRIPTION.
#   usage   the usage line without "Usage: "  (in NAMES)
#   job     a job of the top-level help: its name and description
#   option  NAMES "-o --output", VALUES the value names ("START END")
#   arg     a positional: its name; VALUES "..." when it repeats
#   note    "Exactly one of the following" before a group of options
# A help line is "  FORM  DESCRIPTION", the two parts apart by 2+ blanks.
/^Usage: / { sub(/^Usage: /, ""); print "usage\037" $0 "\037\037"; next }
/^[^ ].*:$/ { section = $0; next }
/^ *\[Exactly 1 of/ { print "note\037\037\037Exactly one of the following"; next }
/^ *\[/ { next }
/^ +/ {
  line = $0
  sub(/^ +/, "", line)
  # CLI11 writes what an option needs or excludes after its value names;
  # those are no values.
  gsub(/ (Needs|Excludes):( --?[^ ]+)+/, "", line)
  if (pending != "") {
    # CLI11 puts the description of a name as wide as its column on the
    # next line.
    form = pending
    desc = line
    pending = ""
  } else if (match(line, /   */)) {
    form = substr(line, 1, RSTART - 1)
    desc = substr(line, RSTART + RLENGTH)
  } else if (line !~ /^-/) {
    next  # a group's heading or description
  } else {
    # One blank only (the name nearly fills its column) or none (the
    # description follows on the next line): value names are in capitals,
    # the description is what follows them.
    n = split(line, word, " ")
    form = word[1]
    for (i = 2; i <= n && word[i] ~ /^([A-Z][A-Z0-9_.]*|\.\.\.)$/; i++) form = form " " word[i]
    desc = ""
    for (; i <= n; i++) desc = desc (desc == "" ? "" : " ") word[i]
    if (desc == "") { pending = form; next }
  }
  n = split(form, word, " ")
  values = ""
  required = 0
  for (i = 2; i <= n; i++)
    if (word[i] == "REQUIRED") required = 1
    else values = values (values == "" ? "" : " ") word[i]
  if (section == "Subcommands:") { print "job\037" word[1] "\037\037" desc; next }
  if (word[1] ~ /^-/) {
    names = word[1]
    gsub(/,/, " ", names)
    if (names == "-h --help") values = ""
    if (required) desc = desc " (required)"
    print "option\037" names "\037" values "\037" desc
  } else if (word[1] ~ /^[A-Z]/) {
    print "arg\037" word[1] "\037" values "\037" desc
  }
}
