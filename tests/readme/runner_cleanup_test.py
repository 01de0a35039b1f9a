#!/usr/bin/env python3
"""The README runner leaves nothing running behind it, and fails an example
that would: here ./scripts/run (a stand-in) starts a program in a process
group of its own, as the real one does, and then does not end on Ctrl-C; an
example starts a program in the background and never stops it; another's
command leaves a program running on its own. The runner must report each
example as failed and end what it left, and pass an example that stops what
it started.

  runner_cleanup_test.py RUNNER
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from marked import end_marked

STUCK_SCRIPT = '''#!/usr/bin/env bash
# Prints the lines of ./scripts/run, starts a program in a process group of
# its own and ignores Ctrl-C.
trap '' INT
set -m
sleep 300 </dev/null &
set +m
echo "socat - FILE:./device/port-A,rawer,crlf"
echo "Ctrl-C here stops everything."
echo "Port I does not listen yet"
wait
'''


# name, the example's README text, whether the runner passes it.
CASES = [
    ('stuck', '<!-- example: stuck -->\n```sh\n./scripts/run\n```\n', False),
    ('unstopped', '<!-- example: unstopped -->\n```sh\nsleep 300 &\n```\n', False),
    ('escaped', '<!-- example: escaped -->\n```sh\n(sleep 300 </dev/null >/dev/null 2>&1 &)\n```\n', False),
    ('stopped', '<!-- example: stopped -->\n```sh\nsleep 300 &\nkill %1\n```\n', True),
]


def run_case(runner, name, readme_text, passes):
    """The faults of one case, as lines."""
    mark = 'OSTREL_RUNNER_MARK=%d-%s' % (os.getpid(), name)
    top = tempfile.mkdtemp(prefix='ostrel-readme-runner-')
    try:
        source = os.path.join(top, 'source')
        os.makedirs(os.path.join(source, 'scripts'))
        with open(os.path.join(source, 'README.md'), 'w') as readme:
            readme.write(readme_text)
        script = os.path.join(source, 'scripts', 'run')
        with open(script, 'w') as out:
            out.write(STUCK_SCRIPT)
        os.chmod(script, 0o755)
        env = dict(os.environ, OSTREL_README_BOUND='5')
        key, value = mark.split('=', 1)
        env[key] = value
        done = subprocess.run([sys.executable, runner, '--source', source, '--build', top, '--testdata', top, name],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)
        out = done.stdout.decode('latin-1')
        folder = re.search(r'^example folder: (\S+)$', out, re.M)
        if folder:
            shutil.rmtree(folder.group(1), ignore_errors=True)
        left = end_marked(mark)
        faults = []
        if passes and done.returncode != 0:
            faults.append('%s: the runner failed an example that stops what it starts:\n%s' % (name, out))
        if not passes and done.returncode == 0:
            faults.append('%s: the runner passed an example that leaves a program running:\n%s' % (name, out))
        if left:
            faults.append('%s: the runner left these running: %s\n%s' % (name, left, out))
        return faults
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    runner = os.path.abspath(sys.argv[1])
    faults = []
    for case in CASES:
        faults += run_case(runner, *case)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
