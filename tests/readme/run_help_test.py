#!/usr/bin/env python3
"""./scripts/run --help prints its usage and does nothing else: exit status 0,
no file written (in the checkout, nor in the folder it is started from), no
program started; piped into `head -3`, nothing is left running either.

The script runs from a copy of scripts/ in an empty checkout with
OSTREL_RUN_NO_BUILD=1, so that a script that does not stop at --help fails
here without building or touching the source tree.

  run_help_test.py SOURCE
"""
import os
import shutil
import subprocess
import sys
import tempfile


def files_below(top):
    return sorted(os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs + _)


def marked(mark):
    """The processes whose environment holds the mark."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            environ = open('/proc/%s/environ' % entry, 'rb').read().split(b'\0')
            state = open('/proc/%s/stat' % entry).read().rsplit(')', 1)[1].split()[0]
        except OSError:
            continue
        if mark in environ and state != 'Z':
            found.append(int(entry))
    return found


def main():
    source = os.path.abspath(sys.argv[1])
    top = tempfile.mkdtemp(prefix='ostrel-run-help-')
    failures = []
    try:
        checkout = os.path.join(top, 'checkout')
        here = os.path.join(top, 'here')
        os.makedirs(os.path.join(checkout, 'scripts'))
        os.makedirs(here)
        shutil.copy2(os.path.join(source, 'scripts', 'run'), os.path.join(checkout, 'scripts', 'run'))
        mark = 'OSTREL_RUN_HELP_TEST=%d' % os.getpid()
        env = dict(os.environ, OSTREL_RUN_NO_BUILD='1', OSTREL_RUN_HELP_TEST=str(os.getpid()))
        before = files_below(top)
        for args in (['--help'], ['-h'], ['-f', '--help']):
            done = subprocess.run([os.path.join(checkout, 'scripts', 'run')] + args, cwd=here, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            out = done.stdout.decode('latin-1')
            if done.returncode != 0:
                failures.append('%s: exit status %d: %s' % (args, done.returncode, out + done.stderr.decode()))
            if 'OSTREL_ROOT=DIR' not in out or 'OSTREL_USER_PORT' not in out:
                failures.append('%s: no usage printed: %s' % (args, out))
            if 'Talk to port' in out:
                failures.append('%s: started the receiver: %s' % (args, out))
        piped = subprocess.run(['bash', '-c', '"$0" --help | head -3', os.path.join(checkout, 'scripts', 'run')],
                               cwd=here, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if piped.returncode != 0 or len(piped.stdout.decode().splitlines()) != 3:
            failures.append('--help | head -3: status %d, %r' % (piped.returncode, piped.stdout))
        after = files_below(top)
        if after != before:
            failures.append('files written: %s' % sorted(set(after) - set(before)))
        left = marked(mark.encode())
        if left:
            failures.append('left running: %s' % left)
            for pid in left:
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print('FAILED: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
