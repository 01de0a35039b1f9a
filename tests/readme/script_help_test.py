#!/usr/bin/env python3
"""Every script that README.md or CI names prints its usage for --help (and
-h) and does nothing else: exit status 0, the usage on standard output, no
file written (in the checkout, nor in the folder it is started from), no
program started; piped into `head -3`, nothing is left running either. An
argument a script does not take is named on standard error, with a usage line,
and gets exit status 2; nothing is done either. So is a value the script
passes on that its program would refuse (./scripts/run --clock-speed abc),
before anything is built. The error names the script as it is called
(".ci/run:", not the "run:" of another script).

The scripts run from a copy of scripts/ and .ci/ in an empty checkout, with
the programs they would start (cmake, ninja, ctest, dpkg-query, apt-get,
socat, ...) replaced on the PATH by stand-ins that note their call: a script
that does not stop at --help fails here without building or touching the
source tree.

  script_help_test.py SOURCE
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from marked import end_marked

# The script, a text its usage holds, command lines it does not take (the
# last word of each is the one named) and how its errors name it.
SCRIPTS = [
    ('scripts/run', 'OSTREL_USER_PORT',
     (['frobnicate'], ['-F'], ['--root'], ['--clock-speed', 'abc'], ['--clock-speed', '0'],
      ['--clock-speed', '2', '--spans', 'no-such-folder/spans.txt'], ['--stop', 'now']), 'scripts/run:'),
    ('scripts/test', 'OSTREL_TEST_JOBS', (['--bogus'],), 'test:'),
    ('scripts/alone', './scripts/alone [JOBS]', (['many'],), 'alone:'),
    ('scripts/layers', 'scripts/layers [BUILD_DIR]', (['no-such-build'],), 'layers:'),
    ('scripts/waits', 'scripts/waits [--table]', (['--bogus'],), 'waits:'),
    ('scripts/deps.sh', 'Installs the Debian packages', (['cmake'],), 'deps.sh:'),
    ('.ci/run', 'CI=true .ci/run', (['--bogus'],), '.ci/run:'),
]
# What a script starts when it goes on past its arguments.
STAND_INS = ['cmake', 'ninja', 'ctest', 'ccache', 'dpkg-query', 'apt-get', 'sudo', 'socat', 'nm', 'ss',
             'clang', 'clang++', 'gcc', 'g++', 'python3']


def files_below(top):
    return sorted(os.path.relpath(os.path.join(d, f), top) for d, ds, fs in os.walk(top) for f in fs + ds)


def main():
    source = os.path.abspath(sys.argv[1])
    top = tempfile.mkdtemp(prefix='ostrel-script-help-')
    failures = []
    try:
        checkout = os.path.join(top, 'checkout')
        here = os.path.join(top, 'here')
        bin_dir = os.path.join(top, 'bin')
        calls = os.path.join(top, 'calls')
        os.makedirs(here)
        os.makedirs(bin_dir)
        for folder in ('scripts', '.ci'):
            shutil.copytree(os.path.join(source, folder), os.path.join(checkout, folder))
        for name in STAND_INS:
            path = os.path.join(bin_dir, name)
            with open(path, 'w') as out:
                out.write('#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' % (name, calls))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        mark = 'OSTREL_SCRIPT_HELP_TEST=%d' % os.getpid()
        env = dict(os.environ, OSTREL_RUN_NO_BUILD='1', OSTREL_SCRIPT_HELP_TEST=str(os.getpid()),
                   PATH=bin_dir + os.pathsep + os.environ.get('PATH', ''))
        build_env = dict(env)
        del build_env['OSTREL_RUN_NO_BUILD']
        watched = lambda: files_below(checkout) + files_below(here)
        before = watched()
        for script, usage, refused, name in SCRIPTS:
            path = os.path.join(checkout, script)
            for args in (['--help'], ['-h']):
                done = subprocess.run([path] + args, cwd=here, env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                out = done.stdout.decode('latin-1')
                if done.returncode != 0:
                    failures.append('%s %s: exit status %d: %s' % (script, args, done.returncode,
                                                                  out + done.stderr.decode('latin-1')))
                if usage not in out:
                    failures.append('%s %s: no usage printed: %s' % (script, args, out))
            piped = subprocess.run(['bash', '-c', '"$0" --help | head -3', path], cwd=here, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            if piped.returncode != 0 or len(piped.stdout.decode().splitlines()) != 3:
                failures.append('%s --help | head -3: status %d, %r' % (script, piped.returncode, piped.stdout))
            for args in refused:
                word = args[-1]
                # Refused before anything is built: a build allowed or not.
                done = subprocess.run([path] + args, cwd=here, env=build_env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                err = done.stderr.decode('latin-1')
                lines = err.splitlines()
                said = [line for line in lines if not line.startswith('usage: ')]
                named = any(word in line.replace(':', ' ').replace('"', ' ').split() for line in said)
                if (done.returncode != 2 or not any(line.startswith('usage: ') for line in lines) or not named
                        or done.stdout):
                    failures.append('%s %s: status %d (not 2), standard error %r (the word named, and a usage '
                                    'line?), output %r' % (script, ' '.join(args), done.returncode, err, done.stdout))
                if not said or not all(line.startswith(name + ' ') for line in said):
                    failures.append('%s %s: its error does not begin with "%s": %r' % (script, ' '.join(args), name, err))
            if os.path.exists(calls):
                started = open(calls).read().splitlines()
                failures.append('%s: started %s' % (script, '; '.join(started[:3] + ['...'] * (len(started) > 3))))
                os.remove(calls)
            after = watched()
            if after != before:
                failures.append('%s: files written: %s' % (script, sorted(set(after) - set(before))))
                before = after
        left = end_marked(mark)
        if left:
            failures.append('left running: %s' % left)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print('FAILED: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
