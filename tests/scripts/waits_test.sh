#!/usr/bin/env bash
# scripts/waits against each form of a blocking call put into a service file.
# A copy of the checker, layers.txt, net/GsmTask.cpp and that file's allowed
# lines passes as it is; each form below, put into the copy's
# net/GsmTask.cpp, makes it fail and name that line. So do a second copy of
# an allowed line (a line allows one occurrence) and an allowed line taken
# out of the source; a form in a comment passes.
#
#   tests/scripts/waits_test.sh [SOURCE]   (SOURCE: the checkout, by default this one's)
set -euo pipefail
source=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/net"
cp "$source/layers.txt" "$tree/"
cp "$source/scripts/waits" "$tree/scripts/"
cp "$source/net/GsmTask.cpp" "$tree/net/GsmTask.cpp.orig"
awk -F'\t' '$1 == "net/GsmTask.cpp"' "$source/scripts/waits-allowed.txt" > "$tree/scripts/waits-allowed.txt"
file=$tree/net/GsmTask.cpp
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs the checker on the tree; its output in $out, its status in $rc.
check() {
  rc=0
  out=$("$tree/scripts/waits" 2>&1) || rc=$?
}

cp "$file.orig" "$file"
check
[ "$rc" -eq 0 ] || fail "the copy as it is: status $rc, expected 0: $out"
allowedCount=$(wc -l < "$tree/scripts/waits-allowed.txt")
[ "$allowedCount" -gt 0 ] || fail "net/GsmTask.cpp has no allowed line to copy"

# Every form, each a line of its own at the file's end (the checker reads
# line by line): it fails and names each of them, and nothing else.
cp "$file.orig" "$file"
forms=()
while IFS= read -r form; do
  [ -n "$form" ] || continue
  forms+=("$form")
done <<'FORMS'
std::this_thread::sleep_for(std::chrono::milliseconds(10));
std::this_thread::sleep_until(deadline);
sleep(1);
usleep(1000);
::nanosleep(&ts, nullptr);
SleepMs(10);
::connect(fd, address, length);
connect(fd, address, length);
::poll(fds, 1, 100);
poll(fds, 1, 100);
::ppoll(fds, 1, &ts, nullptr);
select(n + 1, &readable, nullptr, nullptr, &tv);
::select(n + 1, &readable, nullptr, nullptr, &tv);
epoll_wait(epoll, events, 8, 100);
const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
recvfrom(fd, buffer, sizeof buffer, 0, nullptr, nullptr);
const int client = ::accept(fd, nullptr, nullptr);
::send(fd, buffer, n, MSG_NOSIGNAL);
sendto(fd, buffer, n, 0, address, length);
worker.join();
m_worker->join();
const int answer = future.get();
std::future<int> answer = std::async(std::launch::async, Dial);
sem_wait(&semaphore);
sem_timedwait(&semaphore, &ts);
pthread_cond_wait(&condition, &mutex);
pthread_join(thread, nullptr);
slots.acquire();
done.arrive_and_wait();
changed.wait(guard);
changed.wait_for(guard, std::chrono::seconds(1));
m_event->Wait(100);
mailbox->Receive(*mail, 100);
waitpid(child, &status, 0);
std::ifstream in("/dev/ttyS0");
std::FILE* file = fopen(path, "r");
const int fd = open(path, O_RDONLY);
const int fd = ::open(path, O_RDONLY);
const ssize_t n = read(fd, buffer, sizeof buffer);
const ssize_t n = ::read(fd, buffer, sizeof buffer);
poll(fds, 1, 100); // the answer
FORMS
first=$(($(wc -l < "$file") + 1))
printf '  %s\n' "${forms[@]}" >> "$file"
check
[ "$rc" -eq 1 ] || fail "status $rc with every form in, expected 1"
for i in "${!forms[@]}"; do
  grep -qF "net/GsmTask.cpp:$((first + i)): blocks outside the one wait: ${forms[i]}" <<< "$out" ||
    fail "not caught: ${forms[i]}"
done
named=$(grep -c "blocks outside the one wait" <<< "$out" || true)
[ "$named" -eq "${#forms[@]}" ] || fail "$named lines named for ${#forms[@]} forms: $out"

# A second copy of an allowed line: one line allows one occurrence.
cp "$file.orig" "$file"
allowedText=$(head -n 1 "$tree/scripts/waits-allowed.txt" | cut -f2)
printf '  %s\n' "$allowedText" >> "$file"
line=$(wc -l < "$file")
check
if [ "$rc" -ne 1 ] || ! grep -qF "net/GsmTask.cpp:$line: blocks outside the one wait: $allowedText" <<< "$out"; then
  fail "a second copy of an allowed line passed (status $rc): $out"
fi
# Allowed twice, the two copies pass.
cp "$tree/scripts/waits-allowed.txt" "$tree/allowed.orig"
head -n 1 "$tree/allowed.orig" >> "$tree/scripts/waits-allowed.txt"
check
[ "$rc" -eq 0 ] || fail "two copies allowed by two lines: status $rc: $out"
# An allowed line whose occurrence is gone.
cp "$file.orig" "$file"
check
if [ "$rc" -ne 1 ] || ! grep -qF "allowed in scripts/waits-allowed.txt but no longer there: $allowedText" <<< "$out"; then
  fail "an allowed line without its occurrence passed (status $rc): $out"
fi
cp "$tree/allowed.orig" "$tree/scripts/waits-allowed.txt"

# Comments are no calls: a comment line, and a form after a line's code.
cp "$file.orig" "$file"
printf '  // poll(fds, 1, 100); sleep(1); worker.join();\n  x = 1;  // then connect(fd, a, n) and ::recv(fd, b, n, 0)\n' >> "$file"
printf '  const char* url = "http://host/";  // std::ifstream in(path);\n' >> "$file"
check
[ "$rc" -eq 0 ] || fail "forms in comments taken for calls: status $rc: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of scripts/waits failed"
  exit 1
fi
echo "scripts/waits: every form caught"
