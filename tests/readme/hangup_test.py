#!/usr/bin/env python3
"""Closing the terminal stops what the README's commands started, as Ctrl-C
does.

./scripts/run runs on a terminal of its own (as the README's examples start
it, in a checkout laid out by readme_examples.py); once it says how to talk
to port A the terminal is closed (a hang-up: SIGHUP to the script, and its
terminal gone). The script must end, nothing it started may be left, and the
next ./scripts/run on the same root must start (no "is taken"); that one
ends on Ctrl-C with status 0.

Every line of the README's examples that starts a program in the background
("... &") is typed into an interactive bash on a terminal of its own, its
quoted output waited for, and the terminal closed: bash passes the hang-up on
to its jobs, and nothing of them may be left.

  hangup_test.py --source DIR --build DIR --testdata DIR
"""
import os
import pty
import re
import select
import sys
import time

from marked import end_marked, marked
from readme_examples import BOUND, Example, checkout_arguments, parse_examples, quoted, split_comment


PORT_I_LINE = r'nc -C \S+ \d+|Port I: cannot listen on \S+ port \d+|Port I does not listen'


class Terminal:
    """A program on a terminal of its own, read in this thread only, so that
    closing the terminal is a hang-up at once."""

    def __init__(self, argv, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.text = ''
        self.status = None

    def read_until(self, text, bound=BOUND):
        """Whether `text` (a regular expression) came within the bound."""
        end = time.monotonic() + bound
        while not re.search(text, self.text):
            left = end - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.fd], [], [], min(left, 0.5))
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                self.text += data.decode('latin-1')
        return re.search(text, self.text) is not None

    def write(self, text):
        os.write(self.fd, text.encode('latin-1'))

    def hang_up(self):
        os.close(self.fd)
        self.fd = None

    def wait_exit(self, bound=BOUND):
        end = time.monotonic() + bound
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                return True
            if self.fd is not None:
                self.read_until('\0', 0.2)
            else:
                time.sleep(0.1)
        return False


def left_after(mark, bound=BOUND):
    """What carries the mark once the bound has passed or nothing does."""
    end = time.monotonic() + bound
    left = marked(mark)
    while left and time.monotonic() < end:
        time.sleep(0.2)
        left = marked(mark)
    return left


def check_script(example):
    faults = []
    run = Terminal(['./scripts/run'], example.cwd, example.env)
    if not run.read_until(re.escape('Ctrl-C here stops everything.')):
        run.hang_up()
        return ['./scripts/run never said how to talk to port A:\n' + run.text[-4000:]]
    run.hang_up()
    if not run.wait_exit():
        faults.append('./scripts/run did not end after its terminal closed')
    left = left_after(example.mark)
    if left:
        faults.append('after the hang-up these were left running: %s\n---- its output\n%s' % (left, run.text[-4000:]))
        end_marked(example.mark)
    # The next start finds its devices free.
    again = Terminal(['./scripts/run'], example.cwd, example.env)
    # Its start is over once it has said where port I is, as the examples wait.
    if not again.read_until(re.escape('Ctrl-C here stops everything.')) or not again.read_until(PORT_I_LINE):
        faults.append('the next ./scripts/run did not start:\n' + again.text[-4000:])
    again.write('\x03')
    if not again.wait_exit():
        faults.append('the next ./scripts/run did not end on Ctrl-C')
    elif not (os.WIFEXITED(again.status) and os.WEXITSTATUS(again.status) == 0):
        faults.append('the next ./scripts/run ended with status %r:\n%s' % (again.status, again.text[-4000:]))
    if again.fd is not None:
        again.hang_up()
    left = left_after(example.mark)
    if left:
        faults.append('after the next run these were left running: %s' % left)
        end_marked(example.mark)
    return faults


def background_lines(readme):
    lines = []
    for name, blocks in sorted(parse_examples(readme).items()):
        for block in blocks:
            if block.kind != 'sh':
                continue
            for line in block.lines:
                cmd, comment = split_comment(line)
                if cmd.endswith('&') and not cmd.endswith('&&'):
                    lines.append((name, cmd, quoted(comment)))
    return lines


def job_started(mark, shell_pid, bound=BOUND):
    """Whether a process carrying the mark other than the shell came within
    the bound."""
    end = time.monotonic() + bound
    while True:
        if any(pid != shell_pid for pid, _ in marked(mark)):
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.1)


def check_background(example, name, cmd, expected):
    os.makedirs(os.path.join(example.cwd, 'device', 'dev'), exist_ok=True)
    # The lines a command links (FILE:<path>) stand in as pseudo-terminals,
    # as a receiver's port lines are, where no earlier step made them, so
    # that it runs (terminal options and all) until it is stopped.
    lines = []
    for path in re.findall(r'FILE:([^,\s]+)', cmd):
        full = os.path.join(example.cwd, path)
        if not os.path.lexists(full):
            os.makedirs(os.path.dirname(full), exist_ok=True)
            master, slave = os.openpty()
            os.symlink(os.ttyname(slave), full)
            lines += [master, slave]
    shell = Terminal(['bash', '--norc', '--noprofile', '-i'], example.cwd, dict(example.env, PS1='$ '))
    shell.write(example.moved(cmd) + '\n')
    faults = []
    for text in expected:
        if not shell.read_until(re.escape(example.moved(text))):
            faults.append('%s: "%s" never showed: %s' % (name, text, shell.text[-2000:]))
    # The job runs: the hang-up has something to stop. The shell itself
    # carries the mark too, and on a loaded machine the job may not have
    # started yet when the line is typed: wait for a process of the job.
    if not job_started(example.mark, shell.pid):
        faults.append('%s: %s started nothing to hang up on' % (name, cmd))
    shell.hang_up()
    if not shell.wait_exit():
        faults.append('%s: bash did not end after its terminal closed' % name)
    left = left_after(example.mark)
    if left:
        faults.append('%s: after the hang-up "%s" left %s' % (name, cmd, left))
        end_marked(example.mark)
    for fd in lines:
        os.close(fd)
    return faults


def main():
    args = checkout_arguments()
    faults = []
    example = Example('hangup', [], args)
    try:
        faults += check_script(example)
        lines = background_lines(os.path.join(args.source, 'README.md'))
        if not lines:
            faults.append('README.md starts no program in the background: nothing to check')
        for name, cmd, expected in lines:
            faults += check_background(example, name, cmd, expected)
            print('hung up on: %s' % cmd)
    finally:
        end_marked(example.mark)
        example.cleanup()
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
