#!/usr/bin/env python3
"""Runs the examples of README.md as a newcomer types them, copied as written.

A fenced block right after a line "<!-- example: NAME -->" (or with options,
"<!-- example: NAME, stopped -->") belongs to the example NAME; the blocks of
one example run in the page's order, in a folder of their own laid out as a
checkout after ./scripts/run: scripts/ (the source tree's), build/release
(the build under test), data/ (the captures, --testdata) and ./device.

  ```sh blocks: each line a command, run with bash from that folder; what a
    comment names in double quotes ("...") must show in the command's output
    (or else in ./scripts/run's), "$PWD" in it standing for the example's
    folder (the script prints absolute paths). Special lines:
      [VAR=value ...] ./scripts/run   starts the script on a terminal of its
                 own (one running on the same device root, OSTREL_ROOT or
                 ./device, is stopped with Ctrl-C first; one on another root
                 runs on beside it) and waits for its lines to talk to the
                 user's port and to reach port I;
      ... &      runs in the background (kill %N ends the Nth), its quoted
                 output waited for before going on; the example must end it:
                 one still running at the end fails the example;
      socat - FILE:<port>,rawer,crlf   opens the user's port of the script
                 that printed it (the same file by another path: the script
                 prints it absolute, the page from the checkout); the text
                 blocks after it go there;
      nc -C <host> <port>              connects to port I (unless the script
                 said that port I cannot listen on that port).
    Commands that only look (ls, cat, cmp, grep) are asked again until they
    succeed; every other command must succeed at once.
  ```text blocks: lines typed on the user's port; after '#', each $-sentence
    (cut at "..." or "<") and each quoted text names an answer line that must
    come, in that order: a $-sentence as the start of a later line, a quoted
    text anywhere in the line matched last or a later one.
  Options: "stopped" stops every ./scripts/run (Ctrl-C) before the block,
    "running" starts it before the block unless one runs, "fixed" asks
    $PQRVQ,GGA on the port after the block until its fix quality is 4 (RTK
    fixed).

Each example (and each test of the runner) runs on a network of its own: a
user and a network namespace with its loopback up, taken before anything
starts, so that port I's 8888, gpsd's 2947 and every port the receivers take
are nobody else's (where the system allows no user namespace it runs on the
host's network). The ports 2101, 8890 and 8891 of the examples are replaced
by free ones, the same in every line of an example. Each wait has a bound that only a fault reaches;
at the end each ./scripts/run gets Ctrl-C and nothing it started may be left,
nor anything the example started in the background, nor any other process
that carries the example's mark (OSTREL_README_EXAMPLE in its environment):
what is left fails the example and is ended.

  readme_examples.py --source DIR --build DIR --testdata DIR (NAME | --list | --in-order | programs)

"programs" checks that every build/release/... path of the page is built and
that ./scripts/run builds it. --in-order runs every example, in the order its
first block stands on the page, in one folder, as a newcomer who reads the
page from the top types them: each beside what the ones before it left (the
roots' files and settings, the ./scripts/run still running, the TCP ports
they hold; 2101, 8890 and 8891 are replaced once for the whole run). It takes as
long as all of them in a row (minutes), so CTest does not run it; run it by
hand after a change to the page's examples.
"""
import argparse
import ctypes
import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

from marked import end_marked, marked

# Seconds; a fault, never a busy machine, reaches it. OSTREL_README_BOUND sets
# another (the runner's own test, whose script never ends, waits less).
BOUND = float(os.environ.get('OSTREL_README_BOUND', '120'))
MARK = re.compile(r'^<!-- example: ([a-z0-9-]+)((?:, [a-z]+)*) -->$')
MOVABLE_PORTS = ('2101', '8890', '8891')
LOOKING = {'ls', 'cat', 'cmp', 'grep'}


class Failure(Exception):
    pass


class Block:
    def __init__(self, kind, options, lines, line_no):
        self.kind, self.options, self.lines, self.line_no = kind, options, lines, line_no


def parse_examples(readme):
    lines = open(readme, encoding='utf-8').read().split('\n')
    examples = {}
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m:
            fence = lines[i + 1] if i + 1 < len(lines) else ''
            if fence not in ('```sh', '```text'):
                raise Failure('README.md:%d: an example mark must precede a ```sh or ```text block' % (i + 1))
            body, j = [], i + 2
            while j < len(lines) and lines[j] != '```':
                body.append(lines[j])
                j += 1
            options = {o.strip() for o in m.group(2).split(',') if o.strip()}
            examples.setdefault(m.group(1), []).append(Block(fence[3:], options, body, i + 2))
            i = j
        i += 1
    return examples


def split_comment(line):
    """The command and its comment: the first '#' after a blank, outside quotes."""
    quote = None
    for k, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in '\'"':
            quote = c
        elif c == '#' and (k == 0 or line[k - 1] in ' \t'):
            return line[:k].strip(), line[k + 1:].strip()
    return line.strip(), ''


def quoted(comment):
    return re.findall(r'"([^"]*)"', comment)


def answers(comment):
    """The answers a port line's comment names, in order: (kind, text)."""
    out = []
    for m in re.finditer(r'(\$[A-Z][^\s"]*)|"([^"]*)"', comment):
        if m.group(1):
            text = m.group(1)
            for cut in ('...', '<'):
                if cut in text:
                    text = text[:text.index(cut)]
            out.append(('start', text.rstrip(',.:;)')))
        else:
            out.append(('in', m.group(2)))
    return out


def matches(kind, want, line):
    return line.startswith(want) if kind == 'start' else want in line


class Collector:
    """Text that a reader thread appends; waits on it end at the bound."""

    def __init__(self):
        self.text = ''
        self.done = False
        self.cond = threading.Condition()

    def add(self, data):
        with self.cond:
            self.text += data.decode('latin-1')
            self.cond.notify_all()

    def finish(self):
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def wait_for(self, pattern, bound=BOUND, start=0):
        """The first match of the regular expression after `start`, or None."""
        end = time.monotonic() + bound
        with self.cond:
            while True:
                m = re.compile(pattern).search(self.text, start)
                if m or self.done:
                    return m
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


def read_into(fd, collector):
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        collector.add(data)
    collector.finish()


class ScriptRun:
    """./scripts/run on a terminal of its own, as a person starts it."""

    def __init__(self, cwd, env, program='./scripts/run'):
        self.output = Collector()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execve(program, [program], env)
            finally:
                os._exit(127)
        self.status = None
        self.reader = threading.Thread(target=read_into, args=(self.fd, self.output), daemon=True)
        self.reader.start()
        self.waiter = threading.Thread(target=self._wait, daemon=True)
        self.waiter.start()
        self.user_port = None

    def _wait(self):
        _, self.status = os.waitpid(self.pid, 0)

    def running(self):
        return self.waiter.is_alive()

    def ctrl_c(self):
        os.write(self.fd, b'\x03')

    def wait_exit(self, bound=BOUND):
        self.waiter.join(bound)
        return not self.waiter.is_alive()

    def end_all(self):
        """Ends every process of the script's terminal session at once, the
        script itself among them while it runs."""
        for pid, _ in self.left_running():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.waiter.join(BOUND)

    def left_running(self):
        """The processes of the script's terminal session that still run."""
        left = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                stat = open('/proc/%s/stat' % entry).read()
                cmd = open('/proc/%s/cmdline' % entry, 'rb').read().replace(b'\0', b' ').decode('latin-1')
            except OSError:
                continue
            fields = stat[stat.rindex(')') + 2:].split()
            if int(fields[3]) == self.pid and fields[0] != 'Z':
                left.append((int(entry), cmd))
        return left


class Background:
    def __init__(self, cmd, cwd, env):
        self.cmd = cmd
        self.output = Collector()
        self.proc = subprocess.Popen(['bash', '-c', 'exec ' + cmd], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        threading.Thread(target=read_into, args=(self.proc.stdout.fileno(), self.output), daemon=True).start()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class PortLine:
    """The user's end of a port, as `socat - FILE:<port>,rawer,crlf` opens it."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.lines = []
        self.example_start = 0  # the first line of the example that runs now
        self.partial = b''
        self.cond = threading.Condition()
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while not self.closed:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.5)
                data = os.read(self.fd, 65536) if r else b''
            except OSError:
                return
            if not data:
                continue
            with self.cond:
                self.partial += data
                while b'\n' in self.partial:
                    line, self.partial = self.partial.split(b'\n', 1)
                    self.lines.append(line.rstrip(b'\r').decode('latin-1'))
                self.cond.notify_all()

    def send(self, text):
        with self.cond:
            at = len(self.lines)
        os.write(self.fd, text.encode('latin-1') + b'\r\n')
        return at

    def expect(self, kind, want, at, bound=BOUND):
        """The index of the first line from `at` on that matches, or None."""
        end = time.monotonic() + bound
        with self.cond:
            while True:
                for k in range(at, len(self.lines)):
                    if matches(kind, want, self.lines[k]):
                        return k
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def close(self):
        self.closed = True
        os.close(self.fd)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Example:
    def __init__(self, name, blocks, args):
        self.name, self.blocks, self.args = name, blocks, args
        self.top = tempfile.mkdtemp(prefix='ostrel-readme-%s-' % name)
        self.cwd = os.path.join(self.top, 'checkout')
        os.makedirs(os.path.join(self.cwd, 'build'))
        os.symlink(os.path.join(args.source, 'scripts'), os.path.join(self.cwd, 'scripts'))
        os.symlink(args.build, os.path.join(self.cwd, 'build', 'release'))
        os.symlink(args.testdata, os.path.join(self.cwd, 'data'))
        # Every process the example starts carries the mark in its environment.
        mark = '%d-%s' % (os.getpid(), os.path.basename(self.top))
        self.mark = 'OSTREL_README_EXAMPLE=' + mark
        self.env = dict(os.environ, OSTREL_RUN_NO_BUILD='1', OSTREL_README_EXAMPLE=mark)
        self.env.pop('OSTREL_USER_PORT', None)
        self.env.pop('OSTREL_SIM_ARGS', None)
        taken = set()
        self.ports = {}
        for port in MOVABLE_PORTS:
            new = free_port()
            while new in taken or str(new) in ('2100', '8888'):
                new = free_port()
            taken.add(new)
            self.ports[port] = str(new)
        self.script = None   # the last one started, or the one whose port is open
        self.scripts = {}    # device root: ScriptRun
        self.port = None     # the port the text blocks go to
        self.ports_open = {}  # path: PortLine
        self.background = []  # the example's own, which kill %N counts
        self.all_background = []
        self.transcript = []

    def log(self, text):
        self.transcript.append(text)

    def moved(self, line):
        for old, new in self.ports.items():
            line = re.sub(r'\b%s\b' % old, new, line)
        return line

    # ---- ./scripts/run -------------------------------------------------------

    def start_script(self, env_words):
        env = dict(self.env)
        for word in env_words:
            key, value = word.split('=', 1)
            env[key] = value
        root = os.path.normpath(env.get('OSTREL_ROOT', './device'))
        if root in self.scripts:
            self.stop_script(self.scripts[root])
        self.script = ScriptRun(self.cwd, env)
        self.scripts[root] = self.script
        out = self.script.output
        if not out.wait_for(re.escape('Ctrl-C here stops everything.')):
            raise Failure('./scripts/run printed no line to talk to the user port')
        self.script.user_port = self.printed_port(out)
        m = out.wait_for(r'nc -C \S+ \d+|Port I: cannot listen on \S+ port \d+|Port I does not listen')
        if m is None:
            raise Failure('./scripts/run printed no line about port I')
        self.log('script: ' + m.group(0))

    def printed_port(self, out):
        """The user's port of the script's talk line, as an absolute path; the
        line must be one a shell takes as it is printed."""
        m = out.wait_for(r'socat - (.*)\r?\n')
        if m is None:
            return None
        words = shlex.split(m.group(1))
        if len(words) != 1 or not words[0].startswith('FILE:') or not words[0].endswith(',rawer,crlf'):
            raise Failure('the talk line "%s" is not one socat address' % m.group(0).strip())
        path = words[0][len('FILE:'):-len(',rawer,crlf')]
        if not os.path.isabs(path):
            raise Failure('the talk line names %s, not an absolute path' % path)
        return path

    def same_file(self, path):
        """A path of the page (from the checkout) or of the script, made absolute
        and without links, for comparison."""
        path = os.path.join(self.cwd, path)
        return os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))

    def stop_scripts(self):
        for run in list(self.scripts.values()):
            self.stop_script(run)

    def stop_script(self, run):
        """Ctrl-C to a ./scripts/run, and its end checked."""
        self.forget_script(run)
        if run.running():
            run.ctrl_c()
        self.check_end(run, 'Ctrl-C')

    def await_end(self, run):
        """A ./scripts/run that ends by itself, its end checked (no Ctrl-C: a
        second one would cut its stop short)."""
        self.forget_script(run)
        self.check_end(run, 'its receiver\'s power-off')

    def forget_script(self, run):
        if run.user_port in self.ports_open:
            line = self.ports_open.pop(run.user_port)
            line.close()
            if self.port is line:
                self.port = None
        self.scripts = {root: r for root, r in self.scripts.items() if r is not run}
        if self.script is run:
            self.script = next(iter(self.scripts.values()), None) if len(self.scripts) == 1 else None

    def check_end(self, run, after):
        """It ends with status 0 and leaves nothing of its session running."""
        if not run.wait_exit():
            left = run.left_running()
            run.end_all()
            raise Failure('./scripts/run did not end after %s; ended with it: %s\n---- its output\n%s'
                          % (after, left, run.output.text[-4000:]))
        left = run.left_running()
        if left:
            run.end_all()
            raise Failure('./scripts/run left these running: %s\n---- its output\n%s' % (left, run.output.text[-4000:]))
        status = run.status
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            raise Failure('./scripts/run ended with status %r\n---- its output\n%s' % (status, run.output.text[-4000:]))

    def open_port(self, path=None):
        if path is None:
            if self.port is not None:
                return
            if self.script is None:
                raise Failure('no ./scripts/run runs to talk to')
            path = self.script.user_port
        owners = [run for run in self.scripts.values()
                  if run.user_port is not None and self.same_file(run.user_port) == self.same_file(path)]
        if not owners:
            raise Failure('%s is not a line ./scripts/run printed (%s)'
                          % (path, ', '.join(str(run.user_port) for run in self.scripts.values())))
        self.script = owners[0]
        path = owners[0].user_port
        if path not in self.ports_open:
            self.ports_open[path] = PortLine(path)
        self.port = self.ports_open[path]

    # ---- the lines -----------------------------------------------------------

    def shell_line(self, line):
        cmd, comment = split_comment(self.moved(line))
        if not cmd:
            return
        self.log('$ ' + cmd)
        expected = [text.replace('$PWD', os.path.realpath(self.cwd)) for text in quoted(comment)]
        words = shlex.split(cmd)
        env_words = []
        while words and re.match(r'^[A-Z_][A-Z0-9_]*=', words[0]):
            env_words.append(words.pop(0))
        if words == ['./scripts/run']:
            self.start_script(env_words)
            for text in expected:
                if not self.script.output.wait_for(re.escape(text)):
                    raise Failure('./scripts/run never printed "%s"' % text)
            return
        if cmd.endswith('&'):
            job = Background(cmd[:-1].strip(), self.cwd, self.env)
            self.background.append(job)
            for text in expected:
                if not job.output.wait_for(re.escape(text)):
                    raise Failure('"%s" never showed: %s' % (text, job.output.text))
            return
        m = re.match(r'^kill %(\d+)$', cmd)
        if m:
            job = self.background[int(m.group(1)) - 1]
            job.stop()
            job.stopped = True
            return
        m = re.match(r'^socat - FILE:(\S+),rawer,crlf$', cmd)
        if m:
            self.open_port(m.group(1))
            return
        m = re.match(r'^nc -C (\S+) (\d+)$', cmd)
        if m:
            self.connect_port_i(m.group(1), int(m.group(2)), expected)
            return
        self.run_command(cmd, words, expected)

    def run_command(self, cmd, words, expected):
        end = time.monotonic() + BOUND
        while True:
            done = subprocess.run(['bash', '-c', cmd], cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOUND)
            out = done.stdout.decode('latin-1')
            missing = [t for t in expected if t not in out]
            if done.returncode == 0 and not missing:
                return
            if words[0] not in LOOKING or time.monotonic() > end:
                break
            time.sleep(0.2)
        if done.returncode != 0:
            raise Failure('exit status %d: %s' % (done.returncode, out))
        # What the command started may show on the script's terminal instead.
        for text in missing:
            if self.script is None or not self.script.output.wait_for(re.escape(text)):
                raise Failure('"%s" in neither its output nor the script\'s: %s' % (text, out))

    def connect_port_i(self, host, port, expected):
        text = ''.join(run.output.text for run in self.scripts.values())
        if 'Port I: cannot listen on %s port %d' % (host, port) in text:
            self.log('port I: another program holds %d, as the script said' % port)
            return
        if 'nc -C %s %d' % (host, port) not in text:
            raise Failure('./scripts/run did not print nc -C %s %d' % (host, port))
        with socket.create_connection((host, port), timeout=BOUND) as s:
            got = b''
            end = time.monotonic() + BOUND
            while any(t.encode() not in got for t in expected) and time.monotonic() < end:
                data = s.recv(4096)
                if not data:
                    break
                got += data
        for t in expected:
            if t.encode() not in got:
                raise Failure('port I sent no "%s": %r' % (t, got))

    def port_line(self, line):
        cmd, comment = split_comment(self.moved(line))
        if not cmd:
            return
        self.open_port()
        sent = self.port.send(cmd)
        self.log('> ' + cmd)
        at, last = sent, None
        for kind, want in answers(comment):
            # A quoted text may be in the line that the answer before it matched.
            k = self.port.expect(kind, want, last if kind == 'in' and last is not None else at)
            if k is None:
                raise Failure('no answer "%s" to %s; the port got: %s' % (want, cmd, self.port.lines[sent:]))
            self.log('< ' + self.port.lines[k])
            at, last = k + 1, k

    # ---- the example ---------------------------------------------------------

    def rtk_fixed(self):
        """Asks $PQRVQ,GGA on the port until its fix quality is 4."""
        self.open_port()
        last = []

        def fixed():
            at = self.port.send('$PQRVQ,GGA')
            k = self.port.expect('start', '$GPGGA,', at)
            last[:] = [self.port.lines[k]] if k is not None else []
            fields = last[0].split(',') if last else []
            return len(fields) > 6 and fields[6] == '4'
        if not wait_until(fixed):
            raise Failure('the fix never reached quality 4 (RTK fixed); last: %s' % last)
        self.log('< ' + last[0])

    def run_blocks(self, blocks):
        """The blocks of one example, then its own checks; what it started in
        the background must be stopped by then."""
        self.background = []
        for line in self.ports_open.values():
            line.example_start = len(line.lines)
        for block in blocks:
            if 'stopped' in block.options and self.scripts:
                self.stop_scripts()
            if 'running' in block.options and not self.scripts:
                self.start_script([])
            for line in block.lines:
                try:
                    (self.shell_line if block.kind == 'sh' else self.port_line)(line)
                except Failure as e:
                    raise Failure('README.md:%d: %s\n  %s' % (block.line_no, line, e))
                except subprocess.TimeoutExpired:
                    raise Failure('README.md:%d: %s\n  did not end' % (block.line_no, line))
            if 'fixed' in block.options:
                try:
                    self.rtk_fixed()
                except Failure as e:
                    raise Failure('README.md:%d: %s' % (block.line_no, e))
        EXTRA_CHECKS.get(self.name, lambda example: None)(self)
        # A ./scripts/run whose receiver the example powered off otherwise
        # than by Ctrl-C (through its window) ends by itself: its end is
        # waited for, as a person sees its terminal come back before going on.
        for run in list(self.scripts.values()):
            if 'Receiver Power Off' in run.output.text:
                self.await_end(run)
        self.all_background += self.background
        left = [job.cmd for job in self.background if not getattr(job, 'stopped', False)]
        if left:
            raise Failure('the example started these and does not say how to stop them (kill %%N): %s' % left)

    def run(self, in_order=None):
        """This example; or, given `in_order` (name: blocks, in the page's
        order), each of those examples in turn in this one folder, each
        beside what the ones before it left (their roots' files, and the
        ./scripts/run they left running)."""
        try:
            for name, blocks in (in_order or {self.name: self.blocks}).items():
                self.name = name
                self.log('==== example ' + name)
                self.run_blocks(blocks)
            self.stop_scripts()
            # What ends with them may take a moment to go.
            if not wait_until(lambda: not marked(self.mark)):
                raise Failure('left running after the example: %s' % marked(self.mark))
            return True
        except Failure as e:
            print('FAILED example %s: %s' % (self.name, e))
            self.report()
            return False
        finally:
            try:
                self.stop_scripts()
            except Failure as e:
                print('and: %s' % e)
            for job in self.all_background + self.background:
                job.stop()
            end_marked(self.mark)

    def report(self):
        print('---- steps\n' + '\n'.join(self.transcript))
        for root, run in self.scripts.items():
            print('---- ./scripts/run on %s\n%s' % (root, run.output.text[-6000:]))
        for job in self.all_background + self.background:
            print('---- %s\n%s' % (job.cmd, job.output.text[-2000:]))
        print('---- day\'s log\n' + self.day_log()[-4000:])

    def day_log(self, root='device'):
        folder = os.path.join(self.cwd, root, 'Storage Disk', 'GNSS Raw Data')
        text = ''
        try:
            for name in sorted(os.listdir(folder)):
                if re.match(r'^\d{8}\.log$', name):
                    text += open(os.path.join(folder, name), encoding='latin-1').read()
        except OSError:
            pass
        return text

    def cleanup(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def finish(self, ok, keep=False):
        """The exit status; the folder is kept, and named, after a failure."""
        if keep or not ok:
            print('example folder: %s' % self.top)
        else:
            self.cleanup()
        return 0 if ok else 1


def wait_until(what, bound=BOUND):
    end = time.monotonic() + bound
    while not what():
        if time.monotonic() > end:
            return False
        time.sleep(0.2)
    return True


def quick_start_lines(example):
    """What README.md says of a first start: the log's lines and the printed ones."""
    out = example.script.output
    for text in ('DBG: Device name is Unknown_TQ4', '##### New Config #####', 'Demande sauvegarde de la config'):
        if not out.wait_for(re.escape(text)):
            raise Failure('tq5 never printed "%s"' % text)
    for text in ('Bad Checksum on Current Configuration (CURRENT.UCF)', 'Default Configuration Loaded'):
        if not wait_until(lambda: text in example.day_log()):
            raise Failure('the day\'s log never held "%s"' % text)
    if not wait_until(lambda: example.day_log().count('GNSS Started') >= 2):
        raise Failure('the day\'s log does not hold "GNSS Started" twice')


def gga_quality(line):
    fields = line.split(',')
    return fields[6] if len(fields) > 6 else None


def rover_fix(example):
    """The rover of the first steps, fed the base's corrections, reports what
    its comment promises: fix quality 2 (differential), then 5 (RTK float),
    then 4 (RTK fixed), in that order and nothing else once corrected. Its
    GGA is asked until quality 4 comes; every GGA answer of the port counts,
    the block's own first."""
    def fixed():
        at = example.port.send('$PQRVQ,GGA')
        k = example.port.expect('start', '$GPGGA,', at)
        return k is not None and gga_quality(example.port.lines[k]) == '4'
    if not wait_until(fixed):
        qualities = [gga_quality(line) for line in example.port.lines[example.port.example_start:]
                     if line.startswith('$GPGGA,')]
        raise Failure('the rover never reached fix quality 4; its GGA qualities: %s' % qualities)
    seen = []
    for line in example.port.lines[example.port.example_start:]:
        if line.startswith('$GPGGA,'):
            quality = gga_quality(line)
            if not seen or seen[-1] != quality:
                seen.append(quality)
    while seen and seen[0] == '1':  # before the corrections reached the board
        seen.pop(0)
    if seen != ['2', '5', '4']:
        raise Failure('the rover\'s fix qualities went %s, not 2, then 5, then 4' % seen)
    example.log('rover fix qualities: %s' % ' '.join(seen))


def near_zero(example):
    """The rover's VEC and DPO answers of the two receivers' example, from a
    base at the same place (both boards replay one recording): each of the
    three components a few millimetres, under 5 cm."""
    bound = 0.05
    lines = [line for port in example.ports_open.values() for line in port.lines[port.example_start:]]
    for reply, columns in (('$PQRVR,VEC,', (5, 6, 7)), ('$PQRVR,DPO,', (5, 7, 9))):
        answers = [line for line in lines if line.startswith(reply)]
        if not answers:
            raise Failure('the rover\'s port got no %s' % reply)
        fields = answers[-1].split('*')[0].split(',')
        try:
            values = [float(fields[c]) for c in columns]
        except (IndexError, ValueError):
            raise Failure('%s does not carry three numbers where they belong: %s' % (reply, answers[-1]))
        if any(abs(v) >= bound for v in values):
            raise Failure('%s is not near 0 (under %.2f m): %s' % (reply, bound, answers[-1]))


def later_start(example):
    """The second start loads the stored configuration. (A first start that
    ends before its day's log opens leaves its lines in Temp/trace.txt only,
    which the next start writes anew: the last start's lines are what counts.)"""
    def loaded():
        log = example.day_log()
        return 'Receiver Startup' in log and 'Current configuration loaded' in log[log.rindex('Receiver Startup'):]
    if not wait_until(loaded):
        raise Failure('the second start did not load the stored configuration')


EXTRA_CHECKS = {'quick-start': quick_start_lines, 'first-steps': rover_fix, 'port-i': later_start,
                'two-receivers': near_zero}


def runner_test(name, body):
    """A test of ./scripts/run in a checkout laid out as the examples have it:
    `body(example, failures)` runs in it (a Failure it raises ends it, noted);
    then every ./scripts/run gets Ctrl-C and nothing carrying the example's
    mark may be left. The exit status."""
    example = Example(name, [], checkout_arguments())
    failures = []
    try:
        body(example, failures)
    except Failure as e:
        failures.append(str(e))
    finally:
        try:
            example.stop_scripts()
        except Failure as e:
            failures.append(str(e))
        left = end_marked(example.mark)
        if left:
            failures.append('left running: %s' % left)
    for failure in failures:
        print('FAILED: ' + failure)
    if failures:
        example.report()
    return example.finish(not failures)


def check_programs(args):
    readme = open(os.path.join(args.source, 'README.md'), encoding='utf-8').read()
    script = open(os.path.join(args.source, 'scripts', 'run'), encoding='utf-8').read()
    m = re.search(r'^programs=\(([^)]*)\)', script, re.M)
    built = set(m.group(1).split()) if m else set()
    failed = False
    for path in sorted(set(re.findall(r'build/release/([\w./-]+[\w])', readme))):
        name = os.path.basename(path)
        target = name[3:-3] if name.startswith('lib') and name.endswith('.so') else name
        if not os.path.exists(os.path.join(args.build, path)):
            print('README.md names build/release/%s, which the build does not hold' % path)
            failed = True
        if target not in built:
            print('README.md names build/release/%s, which ./scripts/run does not build' % path)
            failed = True
    return not failed


def take_own_network():
    """Moves this process, and so everything it starts from here on, to a
    network of its own: a new user namespace that maps this user to itself
    and a new network namespace whose loopback is up. False, and nothing
    changed, where the system allows no user namespace. Called while the
    process has one thread."""
    clone_newuser, clone_newnet = 0x10000000, 0x40000000
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(clone_newuser | clone_newnet) != 0:
        return False
    for name, text in (('setgroups', 'deny'), ('uid_map', '%d %d 1' % (uid, uid)), ('gid_map', '%d %d 1' % (gid, gid))):
        with open('/proc/self/' + name, 'w') as f:
            f.write(text)
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack('16sH14x', b'lo', 0)
        flags = struct.unpack('16sH14x', fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack('16sH14x', b'lo', flags | iff_up))
    return True


def checkout_arguments(add=None):
    """The --source, --build and --testdata of a test that lays out a
    checkout as the examples have it (Example), their paths made absolute,
    and the arguments `add` adds to the parser. The test takes a network of
    its own (take_own_network) here, before it starts anything."""
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', required=True)
    parser.add_argument('--build', required=True)
    parser.add_argument('--testdata', required=True)
    if add is not None:
        add(parser)
    args = parser.parse_args()
    args.source, args.build, args.testdata = (os.path.abspath(p) for p in (args.source, args.build, args.testdata))
    take_own_network()
    return args


def main():
    def add(parser):
        parser.add_argument('--list', action='store_true')
        parser.add_argument('--keep', action='store_true', help='keep the example folder')
        parser.add_argument('--in-order', action='store_true',
                            help='run every example in the page\'s order in one folder, each beside the ones before it')
        parser.add_argument('name', nargs='?')
    args = checkout_arguments(add)
    examples = parse_examples(os.path.join(args.source, 'README.md'))
    if args.list:
        print('\n'.join(sorted(examples)))
        return 0
    if args.in_order:
        example = Example('in-order', [], args)
        ok = example.run(in_order=examples)
        if ok:
            print('---- steps\n' + '\n'.join(example.transcript))
    elif args.name == 'programs':
        return 0 if check_programs(args) else 1
    elif args.name not in examples:
        print('README.md has no example %r (it has %s)' % (args.name, ', '.join(sorted(examples))))
        return 1
    else:
        example = Example(args.name, examples[args.name], args)
        ok = example.run()
    return example.finish(ok, args.keep)


if __name__ == '__main__':
    sys.exit(main())
