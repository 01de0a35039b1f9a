"""The processes that carry a mark in their environment: what the README's
tests start carries one of its own, so that what is left of it can be found
and ended, and nothing else is touched.

A process in the middle of an exec shows no environment for a moment (the new
program's is not set up yet), nor does one that is ending; on a loaded
machine that moment can last. A process of ours that shows none is looked at
again until it shows one or has ended, so that a program just started is
never missed."""
import os
import signal
import time

PF_KTHREAD = 0x00200000  # /proc/<pid>/stat flags: a kernel thread, which has no environment


def _look(pid):
    """(environment entries, command line), or None once the process has
    ended (or is a zombie, a kernel thread, or not ours to read)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            stat = f.read()
        with open('/proc/%d/environ' % pid, 'rb') as f:
            environ = f.read()
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            cmd = f.read().replace(b'\0', b' ').decode('latin-1').strip()
    except OSError:
        return None
    fields = stat[stat.rindex(')') + 2:].split()
    if fields[0] in ('Z', 'X') or int(fields[6]) & PF_KTHREAD:
        return None
    return environ.split(b'\0') if environ else [], cmd


def marked(entry, bound=30.0):
    """The processes but zombies and this one whose environment holds `entry`
    ("NAME=value"), as (pid, command line). One that shows no environment is
    asked again (up to `bound` seconds) until it shows one or has ended."""
    want = entry.encode()
    found = []
    unsure = []
    for name in os.listdir('/proc'):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        seen = _look(int(name))
        if seen is None:
            continue
        if not seen[0]:
            unsure.append(int(name))
        elif want in seen[0]:
            found.append((int(name), seen[1]))
    end = time.monotonic() + bound
    while unsure and time.monotonic() < end:
        time.sleep(0.005)
        still = []
        for pid in unsure:
            seen = _look(pid)
            if seen is None:
                continue
            if not seen[0]:
                still.append(pid)
            elif want in seen[0]:
                found.append((pid, seen[1]))
        unsure = still
    return sorted(found)


def end_marked(entry):
    """Ends (SIGKILL) the processes that carry `entry`; returns what it found."""
    found = marked(entry)
    for pid, _ in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return found
