#!/usr/bin/env python3
"""A second ./scripts/run on a root where one runs is refused and touches
nothing of the first.

The first ./scripts/run runs on ./device of a checkout laid out as the
README's examples have it (readme_examples.py), on a terminal of its own.
Then ./scripts/run is started again on the same root, as it is and with
OSTREL_USER_PORT=F: each must end with status 1, name the
running one (the first script's process) and say how to start another
(OSTREL_ROOT), and leave the root's lines as they were: the first's port
lines and device links still there, leading where they led, and the first
still answering $PQRVQ,RID on ./device/port-A. A run on another root whose
port A device is taken (as by a radio simulator) stops before it makes its
lines, and removes none that were there. The first then ends on Ctrl-C with
status 0 and leaves nothing running.

  second_run_test.py --source DIR --build DIR --testdata DIR
"""
import os
import subprocess
import sys

from readme_examples import BOUND, Failure, runner_test

LINES = ['port-A', 'port-B', 'port-F', 'dev/GPS5', 'dev/COM5', 'dev/GPS4', 'dev/COM4']


def links(cwd):
    """Where each line of ./device leads (None: missing)."""
    found = {}
    for name in LINES:
        path = os.path.join(cwd, 'device', name)
        found[name] = os.readlink(path) if os.path.islink(path) else None
    return found


def check(example, failures):
    example.start_script([])
    first = example.script
    before = links(example.cwd)
    missing = [name for name, target in before.items() if target is None]
    if missing:
        raise Failure('the first run made no %s' % missing)
    for env_words in ([], ['OSTREL_USER_PORT=F']):
        env = dict(example.env)
        for word in env_words:
            key, value = word.split('=', 1)
            env[key] = value
        legend = ' '.join(env_words + ['./scripts/run'])
        done = subprocess.run(['./scripts/run'], cwd=example.cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=BOUND)
        err = done.stderr.decode('latin-1')
        if done.returncode != 1:
            failures.append('%s: status %d, not 1: %s%s' % (legend, done.returncode,
                                                            done.stdout.decode('latin-1'), err))
        device = os.path.join(os.path.realpath(example.cwd), 'device')
        for text in ('a receiver already runs on %s ' % device, 'process %d' % first.pid, 'OSTREL_ROOT=DIR'):
            if text not in err:
                failures.append('%s: standard error does not say "%s": %r' % (legend, text, err))
        after = links(example.cwd)
        if after != before:
            failures.append('%s: the lines changed: %s, then %s' % (legend, before, after))
    if not first.running():
        raise Failure('the first ./scripts/run ended:\n' + first.output.text[-4000:])
    # A run that stops before it makes its lines (port A's device taken,
    # as by a radio simulator) removes none that were there before it.
    other = os.path.join(example.cwd, 'other')
    os.makedirs(os.path.join(other, 'dev'))
    os.symlink('/dev/null', os.path.join(other, 'dev', 'GPS5'))
    for name in ('port-A', 'port-B', 'port-F'):
        os.symlink('/dev/null', os.path.join(other, name))
    done = subprocess.run(['./scripts/run'], cwd=example.cwd, env=dict(example.env, OSTREL_ROOT='./other'),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=BOUND)
    err = done.stderr.decode('latin-1')
    if done.returncode != 2 or 'GPS5 is taken' not in err:
        failures.append('a run on a root whose port A is taken: status %d, not 2: %s' % (done.returncode, err))
    kept = [name for name in ('port-A', 'port-B', 'port-F') if os.path.islink(os.path.join(other, name))]
    if kept != ['port-A', 'port-B', 'port-F']:
        failures.append('a run that made no lines removed some: only %s are left' % kept)
    example.port_line('$PQRVQ,RID   # $PQRVR,RID')
    example.stop_scripts()
    if any(target is not None for target in links(example.cwd).values()):
        failures.append('the first run, stopped, left lines: %s' % links(example.cwd))


def main():
    return runner_test('second-run', check)


if __name__ == '__main__':
    sys.exit(main())
