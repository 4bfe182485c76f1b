# Bars for bench/compare: flood, DCC receive and idle memory, Tavlo next to
# each peer and the ceiling. Called as
#   gnuplot -e "dir='DATA_DIR'; out='FILE.svg'" bench/chart.gp
# DATA_DIR holds flood.dat, dcc.dat and mem.dat: one '"label" value' a line.
set terminal svg size 1100,380 dynamic font "sans,12" background rgb "white"
set output out
set multiplot layout 1,3 title "Tavlo next to its peers on 127.0.0.1 (bench/compare; medians)"
set style fill solid 0.85 border -1
set boxwidth 0.6
set yrange [0:*]
set grid ytics lc rgb "#dddddd"
set xtics rotate by -30 nomirror
set ytics nomirror
unset key
bar(label) = (label eq "Tavlo" ? 0x2b6cb0 : (strstrt(label, "plain") > 0 ? 0x9aa5b1 : 0xe07b39))
set title "Flood: million lines/s (higher is better)"
plot dir."/flood.dat" using 0:2:(bar(strcol(1))):xtic(1) with boxes lc rgb variable, \
     "" using 0:2:(sprintf("%.2f", $2)) with labels offset 0,0.7
set title "DCC receive: MB/s (higher is better)"
plot dir."/dcc.dat" using 0:2:(bar(strcol(1))):xtic(1) with boxes lc rgb variable, \
     "" using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.7
set title "Idle connection: KiB resident (lower is better)"
plot dir."/mem.dat" using 0:2:(bar(strcol(1))):xtic(1) with boxes lc rgb variable, \
     "" using 0:2:(sprintf("%.1f", $2)) with labels offset 0,0.7
unset multiplot
