#!/usr/bin/env python3
"""What a ./scripts/run ended by kill -9 leaves is named by the next run, and
the command it prints stops that and nothing else.

A ./scripts/run runs on ./device of a checkout laid out as the README's
examples have it (readme_examples.py), another beside it, started from
another folder on OSTREL_ROOT="./my root": its talk line must name that root,
absolute, as one shell word. The
first script is ended with SIGKILL: its tq5, board simulator and socat lines
run on. Then:
- ./scripts/run on ./device must end with status 1, start nothing, name tq5
  by its process id and print the command that stops what is left;
- that command, pasted into a shell in another folder, must end with status
  0, and tq5, the simulator and the socats of ./device must be gone, with
  the port lines the first run made; the other receiver must run on,
  still answering $PQRVQ,RID;
- the command again says that nothing is left (status 0), and a new
  ./scripts/run on ./device starts and ends on Ctrl-C with status 0.

  leftover_test.py --source DIR --build DIR --testdata DIR
"""
import os
import re
import signal
import subprocess
import sys

from readme_examples import BOUND, Failure, ScriptRun, runner_test

PORT_LINES = ['port-A', 'port-B', 'port-F']


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def check(example, failures):
    # The other receiver: started from another folder, on a root named
    # from there, with a space in its name. Its talk line names that root
    # in full, one shell word.
    elsewhere = os.path.join(example.top, 'elsewhere')
    os.makedirs(elsewhere)
    other = ScriptRun(elsewhere, dict(example.env, OSTREL_ROOT='./my root'), '../checkout/scripts/run')
    example.scripts['elsewhere'] = other
    if not other.output.wait_for(re.escape('Ctrl-C here stops everything.')):
        raise Failure('./scripts/run from another folder printed no line to talk to its user port')
    other.user_port = example.printed_port(other.output)
    if other.user_port != os.path.join(os.path.realpath(elsewhere), 'my root', 'port-A'):
        raise Failure('the talk line names %s, not the root where the user stands' % other.user_port)
    if not other.output.wait_for(r'nc -C \S+ \d+|Port I: cannot listen on \S+ port \d+|Port I does not listen'):
        raise Failure('./scripts/run from another folder printed no line about port I')
    example.start_script([])
    first = example.script
    left = first.left_running()
    # The script's own subshells aside.
    programs = {pid: cmd.split()[0] for pid, cmd in left
                if cmd.split() and os.path.basename(cmd.split()[0]) in ('tq5', 'gnss-board-sim', 'socat')}
    tq5 = [pid for pid, name in programs.items() if name.endswith('/tq5')]
    if len(tq5) != 1 or sorted(os.path.basename(n) for n in programs.values()) != [
            'gnss-board-sim', 'socat', 'socat', 'socat', 'tq5']:
        raise Failure('the first run does not run tq5, the simulator and three socats: %s' % left)
    os.kill(first.pid, signal.SIGKILL)
    if not first.wait_exit():
        raise Failure('./scripts/run did not end on SIGKILL')
    if not all(alive(pid) for pid in programs):
        raise Failure('the programs did not outlive the script: %s' % programs)
    # The next run on the root names what is left and how to stop it.
    done = subprocess.run(['./scripts/run'], cwd=example.cwd, env=example.env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=BOUND)
    err = done.stderr.decode('latin-1')
    if done.returncode != 1 or 'tq5 (process %d)' % tq5[0] not in err:
        raise Failure('the next run: status %d (not 1), and does it name tq5 (process %d)? %s%s'
                      % (done.returncode, tq5[0], done.stdout.decode('latin-1'), err))
    m = re.search(r'^  (OSTREL_ROOT=.* --stop)$', err, re.M)
    if m is None:
        raise Failure('the next run printed no command to stop what is left: %s' % err)
    if not all(alive(pid) for pid in programs):
        raise Failure('the refused run stopped something: %s' % programs)
    # Pasted as printed, in another folder.
    done = subprocess.run(['bash', '-c', m.group(1)], cwd=example.top, env=example.env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=3 * BOUND)
    said = done.stdout.decode('latin-1') + done.stderr.decode('latin-1')
    example.log('$ %s\n%s' % (m.group(1), said))
    if done.returncode != 0:
        failures.append('%s: status %d: %s' % (m.group(1), done.returncode, said))
    # The stop ends once they have ended.
    if any(alive(pid) for pid in programs):
        raise Failure('still running after the stop: %s'
                      % {pid: name for pid, name in programs.items() if alive(pid)})
    kept = [name for name in PORT_LINES if os.path.lexists(os.path.join(example.cwd, 'device', name))]
    if kept:
        failures.append('the stop left the port lines %s' % kept)
    # Nothing else: the receiver beside it runs on.
    if not other.running() or not any(cmd.startswith('build/release/tq5/tq5 ') for _, cmd in other.left_running()):
        failures.append('the other receiver was stopped too')
    example.open_port(other.user_port)
    example.port_line('$PQRVQ,RID   # $PQRVR,RID')
    done = subprocess.run(['bash', '-c', m.group(1)], cwd=example.top, env=example.env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=BOUND)
    if done.returncode != 0 or 'Nothing' not in done.stdout.decode('latin-1'):
        failures.append('the stop again: status %d: %s%s' % (done.returncode, done.stdout.decode('latin-1'),
                                                             done.stderr.decode('latin-1')))
    # The root takes a new run.
    example.scripts.pop(os.path.normpath('./device'), None)
    example.start_script([])
    example.open_port(example.script.user_port)
    example.port_line('$PQRVQ,RID   # $PQRVR,RID')
    example.stop_scripts()


def main():
    return runner_test('leftover', check)


if __name__ == '__main__':
    sys.exit(main())
