#!/usr/bin/env bash
# The window's figures on a virtual display against the local stand-in service:
#  - time from the start of the process to the window shown with its home page loaded,
#    median of 5 runs (build/app/chengyi_screenshots reports it);
#  - resident memory of the window's process (and of the web engine's helper processes) at
#    idle and after a batch of 1000 files (build/tests/app/close_during_batch runs the batch).
# Usage: bench/app_figures.sh [build dir], after scripts/build build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
standin=$build/tools/chengyi_standin
port=$(sed -n 's/^STANDIN_PORT:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$standin" --port "$port" >"$work/standin.log" 2>&1 &
pids+=($!)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$work/display" ] && grep -q '^listening' "$work/standin.log" && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb

echo "Start to window shown with the home page loaded (5 runs):"
times=()
for run in 1 2 3 4 5; do
  line=$("$build/app/chengyi_screenshots" "$work/shots" 2>/dev/null | grep '^window shown')
  ms=$(echo "$line" | grep -o '[0-9]* ms' | cut -d' ' -f1)
  echo "  run $run: $ms ms"
  times+=("$ms")
done
echo "  median: $(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p) ms"

# Resident memory in KiB of a process and of all its descendants.
rss() {
  local own total=0 pid
  own=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status")
  for pid in $(pgrep -g "$(ps -o pgid= "$1" | tr -d ' ')" || true); do
    total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo "window process ${own} KiB, with the web engine's processes ${total} KiB"
}

mkdir -p "$work/in" "$work/out"
for i in $(seq 1000); do
  printf '第%d篇文章。这是用于测量的文本。\r\n第二段。\r\n' "$i" >"$work/in/file$i.txt"
done
coproc window { exec setsid "$build/tests/app/close_during_batch" "http://127.0.0.1:$port/api.php" \
  "$work/out" "$work"/in/*.txt 2>/dev/null; }
window_pid=$window_PID
pids+=("$window_pid")
read -r started <&"${window[0]}"
[ "$started" = started ]
for _ in $(seq 600); do
  [ "$(ls "$work/out" | wc -l)" -ge 1000 ] && break
  sleep 0.1
done
echo "Outputs written: $(ls "$work/out" | wc -l)"
sleep 2
echo "After a batch of 1000 files: $(rss "$window_pid")"
echo close >&"${window[1]}"
wait "$window_pid" || true

coproc idle { exec setsid "$build/tests/app/close_during_batch" "http://127.0.0.1:$port/api.php" \
  "$work/out" 2>/dev/null; }
idle_pid=$idle_PID
pids+=("$idle_pid")
read -r started <&"${idle[0]}"
sleep 5
echo "At idle (window shown, no batch): $(rss "$idle_pid")"
echo close >&"${idle[1]}"
wait "$idle_pid" || true
