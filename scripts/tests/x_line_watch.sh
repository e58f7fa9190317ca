# Sourced by the X checks that time their input against the drive's exchanges: a watch of the
# drive's transcript that notes when each line came. The simulated drive files a command in
# its transcript when it answers it, `turnaround` ms after the command's end (its
# --turnaround): the exchange of a line filed at time S ran from at least S - turnaround to S.
# The caller has sourced x_session.sh and sets `transcript` (the drive's transcript file).
# The watch follows the file as it grows (tail -F) and looks every few milliseconds without
# starting a process, so its times hold on a busy machine. Times are milliseconds of the
# system clock, as `lw_now` gives them.
#   lw_start            starts the watch (stopped at exit)
#   lw_count            lines filed so far
#   lw_seen N           when line N was seen; lw_before N: the watch's last look before it,
#                       when it was not there yet (it was filed between the two)
#   lw_text N           line N
#   lw_wait_count N [S] waits (at most S seconds, 20 when not given) until N lines are filed
#   lw_quiet MS         true when no line has been filed for MS ms
export LC_NUMERIC=C
lw_log="$work/line-watch.log"
lw_watch_pid="" lw_tail_pid=""

lw_now() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

lw_follow() {
  local c=0 last=0 t line buf=""
  while :; do
    if IFS= read -r -t 0.003 line; then
      t=${EPOCHREALTIME/./}
      t=$((t / 1000))
      line=$buf$line buf=""
      c=$((c + 1))
      printf '%s %s %s %s\n' "$t" "$c" "$last" "$line" >>"$lw_log"
    else
      [ $? -gt 128 ] || return 0
      buf=$buf$line
      t=${EPOCHREALTIME/./}
      t=$((t / 1000))
    fi
    last=$t
  done
}

lw_stop() {
  local pid
  for pid in $lw_watch_pid $lw_tail_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  lw_watch_pid="" lw_tail_pid=""
}

lw_start() {
  : >"$lw_log"
  mkfifo "$work/line-watch.fifo"
  tail -n +1 -F "$transcript" >"$work/line-watch.fifo" 2>/dev/null &
  lw_tail_pid=$!
  lw_follow <"$work/line-watch.fifo" &
  lw_watch_pid=$!
  trap 'lw_stop; [ -n "${TUNEDECK_X_KEEP:-}" ] && cp "$lw_log" "$TUNEDECK_X_KEEP.lw"; x_cleanup' EXIT
}

lw_count() { local n; n=$(tail -1 "$lw_log" 2>/dev/null | cut -d' ' -f2); echo "${n:-0}"; }
lw_field() { awk -v n="$1" -v f="$2" '$2 == n { print $f; exit }' "$lw_log"; }
lw_seen() { lw_field "$1" 1; }
lw_before() { lw_field "$1" 3; }
lw_text() { awk -v n="$1" '$2 == n { $1 = $2 = $3 = ""; sub(/^ +/, ""); print; exit }' "$lw_log"; }
lw_more_than() { [ "$(lw_count)" -gt "$1" ]; }
lw_wait_count() { until_ok "${2:-20}" lw_more_than $(($1 - 1)); }
lw_quiet() {
  local last
  last=$(tail -1 "$lw_log" 2>/dev/null | cut -d' ' -f1)
  [ -n "$last" ] && [ $(($(lw_now) - last)) -ge "$1" ]
}
