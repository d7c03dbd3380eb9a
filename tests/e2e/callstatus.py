"""What the status box says of a call's course, on both sides of real calls: a dial that is
refused, one that nobody answers, a call the far side hangs up and one that the receive
limit ends; the answering side's address field showing the caller while the call runs,
and what the call memory and the recent calls keep afterwards."""

import os
import re
import secrets
import struct
import subprocess
import time

from e2ecase import E2ECase, log, wait_until

# Drops every TCP segment that comes to the call's ports: SYNs get no answer at all.
DROP_SYN_RULES = """
table inet fyxsyn {
  chain input { type filter hook input priority -100; policy accept; tcp dport { 9090, 9091 } drop; }
}
"""

# An address of the rig's subnet where no host is: the neighbour discovery gives up.
NOBODY = "10.77.0.99"

# What the address field holds on the answering side before the call (its call memory).
TYPED = "192.0.2.7"

CLASSIC_END = "TCP Disconnected.\n\nSystem Restarting...\nTCPPort9090/9091 Listening.\n"


class CallStatus(E2ECase):

    def field_text(self, host):
        """The address field's four fields as the user sees them, each copied with the
        clipboard (click, Ctrl+A, Ctrl+C), joined with dots."""
        env = dict(os.environ, DISPLAY=self.rig.display)
        parts = []
        for i in range(4):
            marker = f"fyx-test: no copy yet {secrets.token_hex(4)}"
            subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=marker, text=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5, env=env)
            host.click(7 + (i + 0.5) * 101 / 4, 14.5)
            self.rig.xdo("key", "--clearmodifiers", "ctrl+a")
            self.rig.xdo("key", "--clearmodifiers", "ctrl+c")

            def copied():
                r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                   text=True, timeout=5, env=env)
                return r.stdout if r.returncode == 0 and r.stdout != marker else None

            got = wait_until(copied, 3.0, 0.1)
            self.assertIsNotNone(got, f"field {i} of {host.name}'s address could not be copied")
            parts.append(got)
        return ".".join(parts)

    def wait_status(self, host, pattern, timeout):
        """Waits until host's status box matches the regular expression; returns the text."""
        text = ""

        def found():
            nonlocal text
            text = host.status_text()
            return re.search(pattern, text) is not None

        ok = wait_until(found, timeout, 0.5)
        (self.artifacts / f"status-{host.name}.txt").write_text(text)
        if not ok:
            self.save_screen(f"status-{host.name}")
        self.assertTrue(ok, f"{host.name}'s status box has no {pattern!r}:\n{text[-1500:]}")
        return text

    def recent_calls(self, host):
        try:
            text = (host.home / "fyx_ext.ini").read_text()
        except OSError:
            return None
        m = re.search(r"^\[calls\]\n(?:.*\n)*?recent=(.*)$", text, re.M)
        return m.group(1) if m else None

    # -- dials that do not come about: only A runs fyx; B's host is there (or not)
    def dial_fails(self, prepare, address, line, limit):
        a, b = self.hosts
        target = address or b.addr
        prepare(a, b)
        self.start(hosts=[a])
        t0 = time.monotonic()
        a.connect(target)
        want = re.escape(f"Calling {target}...\n" + line.format(target) + "\n")
        self.wait_status(a, want, limit)
        log(f"A said so {time.monotonic() - t0:.1f} s after CONNECT")
        self.wait_listening([a], 5)
        self.assertEqual(self.recent_calls(a), target, "the address dialled is not first in A's recent calls")

    def test_refused(self):
        """Nothing listens at B: the dial is refused at once, which used to leave no line."""
        self.dial_fails(lambda a, b: None, None, "Call refused by {} (nothing listens there).", 10)

    def test_unanswered(self):
        """B drops the SYNs: A's kernel gives up the dial (its SYN retries lowered to one,
        so after about 3 s instead of two minutes)."""
        def prepare(a, b):
            b.run(["nft", "-f", "-"], input=DROP_SYN_RULES)
            a.run(["sh", "-c", "echo 1 > /proc/sys/net/ipv4/tcp_syn_retries"])
        self.dial_fails(prepare, None, "No answer from {}.", 20)

    def test_nobody_at_the_address(self):
        """No host takes the address: the neighbour discovery gives up (about 3 s)."""
        self.dial_fails(lambda a, b: None, NOBODY, "No answer from {}.", 20)

    # -- calls that come about and end from the far side
    def call_with_typed_answerer(self):
        """A calls B, whose field holds TYPED; both say whom the call is with, and B's
        field shows A while the call runs."""
        a, b = self.hosts
        b.write_call_memory(TYPED)
        self.start()
        self.assertEqual(self.field_text(b), TYPED)
        self.call(a, b)
        self.wait_status(a, re.escape(f"Calling {b.addr}...\n") + r"(.*\n)*?" +
                         re.escape(f"TCP Connected.\nConnected with {b.addr}.\n"), 10)
        self.wait_status(b, re.escape(f"TCP Connected.\nConnected with {a.addr}.\n"), 10)
        self.assertEqual(self.field_text(b), a.addr, "B's field does not show the caller")
        return a, b

    def after_the_call(self, a, b):
        """Both listen again; B's field, call memory and recent calls."""
        self.wait_listening([a, b], 30)
        self.assertEqual(self.field_text(b), TYPED, "B's field did not get back what was typed")
        self.assertEqual(self.recent_calls(a), b.addr)
        self.assertEqual(self.recent_calls(b), a.addr)
        self.assertEqual(b.close_fyx(), 0)
        packed = struct.unpack("<I", (b.home / "ip_ini.dat").read_bytes()[:4])[0]
        self.assertEqual(".".join(str(packed >> s & 255) for s in (24, 16, 8, 0)), TYPED,
                         "ip_ini.dat does not keep the address the user typed")

    def test_far_side_hangs_up(self):
        a, b = self.call_with_typed_answerer()
        time.sleep(1.5)
        b.click_disconnect()
        text_a = self.wait_status(a, re.escape(f"{b.addr} hung up.\n") + r".*\n" + re.escape(CLASSIC_END), 10)
        text_b = self.wait_status(b, re.escape(CLASSIC_END), 10)
        self.assertNotIn("hung up", text_b, "the side that hung up says the other did")
        self.assertEqual(text_a.count("TCP Connected.\n"), 1)
        self.after_the_call(a, b)

    def test_receive_limit(self):
        """The link stalls (everything dropped both ways): both sides end the call at the
        20 s receive limit and say so."""
        a, b = self.call_with_typed_answerer()
        a.cut_link()
        t0 = time.monotonic()
        line = re.escape("Call ended: nothing received for 20 seconds.\n") + r".*\n" + re.escape(CLASSIC_END)
        self.wait_status(a, line, 40)
        self.wait_status(b, line, 20)
        took = time.monotonic() - t0
        log(f"both said so {took:.1f} s after the cut")
        self.assertGreaterEqual(took, 19.5)
        a.mend_link()
        self.after_the_call(a, b)
