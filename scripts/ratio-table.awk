# Pivots build/bench/bench.csv (level,case,ours_ms,theirs_ms,ratio) into one
# row per case and one column per level, both in the CSV's order.
#   awk -F, -v form=md  -f scripts/ratio-table.awk bench.csv   Markdown table
#   awk -F, -v form=tsv -f scripts/ratio-table.awk bench.csv   tab-separated
# A case that runs at one level only leaves the other cells empty in the
# Markdown table and "-" in the TSV (gnuplot skips those).
NR == 1 { next }
{
  if (!($1 in seenLevel)) { seenLevel[$1] = 1; levels[++nl] = $1 }
  if (!($2 in seenCase)) { seenCase[$2] = 1; cases[++nc] = $2 }
  r[$2 "|" $1] = $5
}
END {
  if (form == "md") {
    line = "| case (our time / theirs) |"; sep = "|---|"
    for (l = 1; l <= nl; l++) { line = line " " levels[l] " |"; sep = sep "---|" }
    print line; print sep
  } else {
    line = "case"
    for (l = 1; l <= nl; l++) line = line "\t\"" levels[l] "\""
    print line
  }
  for (c = 1; c <= nc; c++) {
    line = form == "md" ? "| " cases[c] " |" : cases[c]
    for (l = 1; l <= nl; l++) {
      v = r[cases[c] "|" levels[l]]
      if (form == "md") line = line " " (v == "" ? "" : sprintf("%.2f", v)) " |"
      else line = line "\t" (v == "" ? "-" : v)
    }
    print line
  }
}
