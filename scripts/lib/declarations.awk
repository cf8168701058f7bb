# The one reader of the declarations: facts/fields, its input, names each
# declaration file and its fields; this reads them all, refuses what they
# do not declare, and writes them for a reader (form=shell, cmake or json).
# POSIX awk, as every kind of host has it.
#   awk -v top=TOP -v form=FORM [-v who=NAME] -f declarations.awk
# A file is deb822 paragraphs: comment lines (# in the first column), then
# "Field: value" lines, blank lines between paragraphs; a field declared
# Several may hold several words and go on in indented lines. A fault ends
# with two lines on standard error, what is wrong (FILE:LINE) and what to do,
# and status 1.

function fault(where, what) {
  printf "%s: %s: %s\n", who, where, what > "/dev/stderr"
  printf "%s: %s\n", who, "correct it (facts/fields declares each file's fields), then run this again" > "/dev/stderr"
  close("/dev/stderr")
  failed = 1
  exit 1
}

function has(list, word) { return index(" " list " ", " " word " ") > 0 }

function words(s,   n, w, i, out) {
  n = split(s, w, /[ \t]+/)
  out = ""
  for (i = 1; i <= n; i++) if (w[i] != "") out = out (out == "" ? "" : " ") w[i]
  return out
}

# Reads PATH (a name from top) into the paragraphs of NAME: for each, its
# fields, whose declaration the caller gives (allowed, several); fields
# named in ONE_OF are those of facts/fields itself.
function read_file(path, name, allowed, several, required, one,   file, line, ln, n, field, value, p, open, last, k, fs, i, got) {
  file = top "/" path
  n = 0; open = 0; last = ""; ln = 0
  while ((got = (getline line < file)) > 0) {
    ln++
    sub(/\r$/, "", line)
    if (line ~ /^#/) continue
    if (line ~ /^[ \t]*$/) { if (open) close_paragraph(path, name, n, required); open = 0; last = ""; continue }
    if (line ~ /^[ \t]/) {
      if (last == "") fault(path ":" ln, "an indented line where no field goes on")
      if (!has(several, last)) fault(path ":" ln, "an indented line under " last ", which holds one word")
      value = words(line)
      p = name SUBSEP n SUBSEP last
      val[p] = val[p] (val[p] == "" ? "" : " ") value
      continue
    }
    if (line !~ /^[A-Za-z0-9][A-Za-z0-9-]*:/) fault(path ":" ln, "a line that is not \"Field: value\": " line)
    field = line; sub(/:.*/, "", field)
    value = line; sub(/^[^:]*:/, "", value); value = words(value)
    if (!has(allowed, field)) fault(path ":" ln, "a field " field ", which facts/fields does not declare for " path " (it declares " words(allowed) ")")
    if (!open) { n++; open = 1; start[name, n] = ln }
    p = name SUBSEP n SUBSEP field
    if (p in val) fault(path ":" ln, "a second " field " in one paragraph")
    val[p] = value
    at[p] = ln
    last = field
  }
  if (got < 0) fault(path, "missing, though facts/fields declares it")
  close(file)
  if (open) close_paragraph(path, name, n, required)
  if (n == 0) fault(path, "declares nothing")
  if (one && n != 1) fault(path ":" start[name, 2], "a second paragraph, where " path " has one")
  count[name] = n
  return n
}

function close_paragraph(path, name, n, required,   k, r, i, p, w, several) {
  k = split(required, r, " ")
  for (i = 1; i <= k; i++)
    if (!((name, n, r[i]) in val)) fault(path ":" start[name, n], "a paragraph without " r[i])
  for (p in val) {
    split(p, w, SUBSEP)
    if (w[1] != name || w[2] != n) continue
    if (val[p] == "" ) fault(path ":" at[p], w[3] " with no value")
    if (!has(several_of[name], w[3]) && val[p] ~ / /) fault(path ":" at[p], w[3] " holds several words; it takes one")
  }
}

function shell_quote(s) { gsub(/'/, "'\\''", s); return "'" s "'" }
function cmake_quote(s) { gsub(/[\\"$]/, "\\\\&", s); return "\"" s "\"" }
function json_quote(s) { gsub(/[\\"]/, "\\\\&", s); return "\"" s "\"" }

BEGIN {
  if (who == "") who = "declarations"
  if (form !~ /^(shell|cmake|json)$/) { printf "%s: form=shell, cmake or json\n", who > "/dev/stderr"; failed = 1; exit 2 }
  self = "File Paragraphs Required Optional Several"
  several_of["fields"] = "Required Optional Several"
  read_file("facts/fields", "fields", self, several_of["fields"], "File Paragraphs Required", 0)
  for (i = 1; i <= count["fields"]; i++) {
    path = val["fields", i, "File"]
    name = path; sub(/.*\//, "", name)
    if (name in several_of) fault("facts/fields:" at["fields", i, "File"], "a second declaration of " name)
    if (val["fields", i, "Paragraphs"] !~ /^(one|many)$/) fault("facts/fields:" at["fields", i, "Paragraphs"], "Paragraphs is one or many")
    several_of[name] = val["fields", i, "Several"]
    files[i] = name
    paths[name] = path
  }
  nfiles = count["fields"]
  for (i = 1; i <= nfiles; i++) {
    name = files[i]
    allowed = val["fields", i, "Required"] " " val["fields", i, "Optional"]
    read_file(paths[name], name, allowed, several_of[name], val["fields", i, "Required"], val["fields", i, "Paragraphs"] == "one")
  }
  write()
  exit 0
}

# Each value under FILE N FIELD (FILE the file's name, N its paragraph):
# shell, an associative array decl and decl_count; cmake,
# TEVRASHOLDANE_DECL_FILE_N_FIELD (a list where it holds several words),
# _COUNT and _FIELDS, and TEVRASHOLDANE_DECL_FILES, the paths; json, each file a list of
# paragraphs, a Several field a list of words.
function write(   i, j, k, name, p, w, f, nf, fld, out, m, ws, sep, s) {
  if (form == "shell") print "declare -gA decl=() decl_count=()"
  if (form == "cmake") {
    out = ""
    for (i = 1; i <= nfiles; i++) out = out ";" top "/" paths[files[i]]
    print "set(TEVRASHOLDANE_DECL_FILES " cmake_quote(top "/facts/fields" out) ")"
  }
  if (form == "json") print "{"
  for (i = 1; i <= nfiles; i++) {
    name = files[i]
    if (form == "shell") print "decl_count[" name "]=" count[name]
    if (form == "cmake") {
      s = words(val["fields", i, "Required"] " " val["fields", i, "Optional"]); gsub(/ /, ";", s)
      print "set(TEVRASHOLDANE_DECL_" name "_COUNT " count[name] ")"
      print "set(TEVRASHOLDANE_DECL_" name "_FIELDS " cmake_quote(s) ")"
    }
    if (form == "json") printf "  %s: [", json_quote(name)
    for (j = 1; j <= count[name]; j++) {
      # The fields in the order of facts/fields' declaration of the file.
      nf = split(val["fields", i, "Required"] " " val["fields", i, "Optional"], fld, " ")
      if (form == "json") printf "%s\n    {", (j > 1 ? "," : "")
      sep = ""
      for (k = 1; k <= nf; k++) {
        p = name SUBSEP j SUBSEP fld[k]
        if (!(p in val)) continue
        if (form == "shell") print "decl[" name "/" j "/" fld[k] "]=" shell_quote(val[p])
        if (form == "cmake") { s = val[p]; gsub(/ /, ";", s); print "set(TEVRASHOLDANE_DECL_" name "_" j "_" fld[k] " " cmake_quote(s) ")" }
        if (form == "json") {
          if (has(several_of[name], fld[k])) {
            m = split(val[p], ws, " "); out = ""
            for (w = 1; w <= m; w++) out = out (w > 1 ? ", " : "") json_quote(ws[w])
            printf "%s%s: [%s]", sep, json_quote(fld[k]), out
          } else printf "%s%s: %s", sep, json_quote(fld[k]), json_quote(val[p])
          sep = ", "
        }
      }
      if (form == "json") printf "}"
    }
    if (form == "json") printf "\n  ]%s\n", (i < nfiles ? "," : "")
  }
  if (form == "json") print "}"
}
