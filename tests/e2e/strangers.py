"""A third host X that is not part of the call: it holds A's port1 while A dials or is
called, scans A's port1, or calls A and then sends a byte now and then. Nothing of A's
microphone may reach X unless X makes a whole call, and none of it may keep A from the
calls it is asked for."""

import subprocess
import time

from e2ecase import E2ECase, log, wait_until

# An address of the rig's subnet where no host answers: a dial there fails after the
# neighbour discovery gives up (about 3 s).
NOBODY = "10.77.0.99"

# Connects to argv[1]:argv[2], says "up", then reads until the connection ends or
# argv[3] seconds pass. Prints: bytes received, how it ended (closed, reset, open)
# and the seconds from "up" to the end.
HOLD = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), 3)
print('up', flush=True)
t0 = time.monotonic()
end = t0 + float(sys.argv[3])
got, how = 0, 'open'
try:
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            b = s.recv(65536)
        except socket.timeout:
            break
        if not b:
            how = 'closed'
            break
        got += len(b)
except ConnectionResetError:
    how = 'reset'
print(got, how, round(time.monotonic() - t0, 2), flush=True)
"""

# argv[3] connections to argv[1]:argv[2], each ended at once in turn by a close, a
# reset, or a few bytes and a close, as port scanners and probes do. Prints the
# counts of connections made, refused and failed otherwise.
SCAN = r"""
import socket, struct, sys, time
ok = refused = other = 0
for i in range(int(sys.argv[3])):
    s = socket.socket()
    s.settimeout(2.0)
    try:
        s.connect((sys.argv[1], int(sys.argv[2])))
        ok += 1
        if i % 3 == 1:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        elif i % 3 == 2:
            s.send(b'HEAD / HTTP/1.0\r\n\r\n')
    except ConnectionRefusedError:
        refused += 1
    except OSError:
        other += 1
    finally:
        s.close()
    time.sleep(0.05)
print(ok, refused, other)
"""

# Calls argv[1] as fyx would (argv[2] is port2, argv[3] port1), then sends one byte
# on port2 at once and every argv[4] seconds, reading port1, until A closes port1 or
# argv[5] seconds pass. Prints the bytes received on port1, how it ended and the
# seconds from the call to the end.
TRICKLE = r"""
import select, socket, sys, time
out = socket.create_connection((sys.argv[1], int(sys.argv[2])), 3)
back = socket.create_connection((sys.argv[1], int(sys.argv[3])), 3)
t0 = time.monotonic()
every, end = float(sys.argv[4]), t0 + float(sys.argv[5])
got, how, next_byte = 0, 'open', t0
try:
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_byte:
            out.send(b'\x01')
            next_byte += every
        r, _, _ = select.select([back], [], [], max(0.0, min(next_byte, end) - now))
        if r:
            b = back.recv(65536)
            if not b:
                how = 'closed'
                break
            got += len(b)
except (ConnectionResetError, BrokenPipeError):
    how = 'reset'
print(got, how, round(time.monotonic() - t0, 2), flush=True)
"""


class Strangers(E2ECase):
    host_names = ("A", "B", "X")

    def run_on(self, host, script, *args):
        """Starts `script` with `args` on `host`; returns the process (stdout piped)."""
        return host.popen(["python3", "-c", script] + [str(a) for a in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def result(self, proc, timeout):
        """The fields of the last line the process printed, once it has ended."""
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            self.fail(f"the helper on X did not end within {timeout} s: {out} {err}")
        lines = out.strip().splitlines()
        self.assertTrue(lines, f"the helper on X printed nothing: {err}")
        return lines[-1].split()

    def hold_port1(self, a, seconds):
        """X connects to A's port1 and reads; returns once A has accepted it."""
        x = self.rig.host("X")
        holder = self.run_on(x, HOLD, a.addr, a.settings["port1"], seconds)
        self.assertEqual(holder.stdout.readline().strip(), "up", "X could not connect to A's port1")
        time.sleep(0.5)  # A has taken the connection by now
        return holder

    def held(self, holder, what):
        """What X received on the connection it held; it must have been closed."""
        got, how, took = self.result(holder, 60)
        log(f"X, holding A's port1 while {what}: {got} bytes, {how} after {took} s")
        return int(got), how, float(took)

    def test_stranger_on_port1_gets_nothing(self):
        """X holds A's port1, reading. (1) A dials a host that does not answer: X is closed
        at CONNECT with nothing received. (2) A dials B: B hears A, X gets nothing.
        (3) B calls A: the call goes ahead and B hears A, X gets nothing."""
        a, b, x = self.hosts
        self.start(hosts=[a, b])
        sa = self.speech("A")

        holder = self.hold_port1(a, 20)
        t0 = time.monotonic()
        a.connect(NOBODY)
        got, how, _ = self.held(holder, "A dialled a host that does not answer")
        closed_after = time.monotonic() - t0
        self.assertEqual(got, 0, "A's microphone went to a host A did not call")
        self.assertIn(how, ("closed", "reset"))
        self.assertLess(closed_after, 5.0, "X was not closed at CONNECT")
        self.wait_listening([a], 15)

        for caller, called, what in ((a, b, "A called B"), (b, a, "B called A")):
            holder = self.hold_port1(a, 30)
            self.call(caller, called)
            heard = self.talk({a: sa})
            self.assert_hears(heard[b], sa, who="B")
            got, _, _ = self.held(holder, what)
            self.assertEqual(got, 0, "A's voice went to a host the call is not with")
            caller.click_disconnect()
            self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    def test_port_scan_then_call(self):
        """X scans A's port1 30 times (closed, reset, a few bytes then closed): every
        attempt finds A listening, A listens on both ports right after, and B's call
        that follows at once works both ways."""
        a, b, x = self.hosts
        self.start(hosts=[a, b])
        scan = self.run_on(x, SCAN, a.addr, a.settings["port1"], 30)
        ok, refused, other = (int(v) for v in self.result(scan, 60))
        log(f"scan of A's port1: {ok} made, {refused} refused, {other} failed otherwise")
        self.assertEqual((ok, refused, other), (30, 0, 0), "A's port1 stopped listening during the scan")
        took = self.wait_listening([a], 2)
        log(f"A listens on both ports {took:.2f} s after the scan")
        sa, sb = self.speech("A"), self.speech("B")
        self.call(b, a)
        heard = self.talk({a: sa, b: sb})
        self.assert_hears(heard[a], sb, others=[sa], who="A")
        self.assert_hears(heard[b], sa, others=[sb], who="B")
        b.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)

    def test_trickle_caller_is_cut_off(self):
        """X calls A and sends one byte every 15 s, each in time for the 20 s receive
        limit of a single read: A ends that call about 20 s after it began, since no
        block came whole, listens again and then answers B."""
        a, b, x = self.hosts
        self.start(hosts=[a, b])
        trickle = self.run_on(x, TRICKLE, a.addr, a.settings["port2"], a.settings["port1"], 15, 45)
        got, how, took = self.result(trickle, 60)
        took = float(took)
        log(f"trickle caller: {got} bytes of A's sound, {how} after {took} s")
        self.assertIn(how, ("closed", "reset"), "the trickle held the call for 45 s")
        self.assertGreaterEqual(took, 19.0, "cut off before the receive limit")
        self.assertLess(took, 23.0, "not cut off at the receive limit")
        self.wait_listening([a], 5)
        sb = self.speech("B")
        self.call(b, a)
        heard = self.talk({b: sb})
        self.assert_hears(heard[a], sb, who="A")
        b.click_disconnect()
        self.wait_listening([a, b], 5)
        self.assert_alive(a, b)
