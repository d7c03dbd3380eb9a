"""Faults around a call between two real fyx: a peer that dies, a cut link, a port that is
taken, a storm of connection attempts and a peer that sends garbage from a third host,
and many calls in a row."""

import ast
import subprocess
import time

from e2ecase import E2ECase, log, wait_until
import fyxaudio
import fyxrig

CUT_RULES = """
table inet fyxcut {
  chain input { type filter hook input priority -100; policy accept; iifname "eth0" drop; }
  chain output { type filter hook output priority -100; policy accept; oifname "eth0" drop; }
}
"""


class PeerFaults(E2ECase):

    def killed_mid_call(self, victim_name):
        a, b = self.hosts
        victim = self.rig.host(victim_name)
        survivor = b if victim is a else a
        self.start()
        sa = self.speech("A")
        self.call(a, b)
        feed = a.play(sa.path)
        time.sleep(1.5)
        t0 = time.monotonic()
        victim.kill_fyx()
        ok = wait_until(survivor.listening, 2.0, 0.02)
        took = time.monotonic() - t0
        feed.stop()
        log(f"{survivor.name} listens again {took:.2f} s after {victim.name} was killed")
        self.assertTrue(ok, f"{survivor.name} does not listen again within 2 s of the peer's death")
        self.assert_alive(survivor)
        # The peer comes back and calls the survivor: the survivor answers and hears it.
        victim.start_fyx()
        self.assertTrue(wait_until(victim.listening, 10))
        speech = self.speech("B")
        self.call(victim, survivor)
        got = self.talk({victim: speech})
        self.assert_hears(got[survivor], speech, who=survivor.name)
        victim.click_disconnect()
        self.wait_listening([a, b], 5)

    def test_answerer_killed_mid_call(self):
        self.killed_mid_call("B")

    def test_caller_killed_mid_call(self):
        self.killed_mid_call("A")

    def test_link_cut(self):
        """All traffic between the hosts dropped mid-call: no side notices before the
        20 s receive limit; both listen again soon after it; once the link is back a new
        call works."""
        a, b = self.hosts
        self.start()
        self.call(a, b)
        time.sleep(1.0)
        a.run(["nft", "-f", "-"], input=CUT_RULES)
        t0 = time.monotonic()
        early = wait_until(lambda: a.listening() or b.listening(), 17.0, 0.2)
        self.assertFalse(early, f"a side gave up the cut call after {time.monotonic() - t0:.1f} s, "
                                "before the 20 s limit")
        ok = wait_until(lambda: a.listening() and b.listening(), 10.0, 0.1)
        took = time.monotonic() - t0
        log(f"both listen again {took:.1f} s after the cut")
        self.assertTrue(ok, f"not both listening again {took:.1f} s after the cut")
        self.assertGreaterEqual(took, 19.5)
        self.assert_alive(a, b)
        a.run(["nft", "delete", "table", "inet", "fyxcut"])
        sb = self.speech("B")
        self.call(a, b)
        got = self.talk({b: sb})
        self.assert_hears(got[a], sb, who="A")
        a.click_disconnect()
        self.wait_listening([a, b], 5)


class SlowLink(E2ECase):
    """A's link to B carries less than the call needs (100 kbit/s, where the factory call
    takes about 145 with TCP's overhead and B's acknowledgements): what cannot go out
    waits in A's send ring, not in the kernel, so B hears A late by a bounded amount
    however long the shortage lasts, and on time again once the link is fast enough."""

    SHORTAGE_S = 20.0  # enough for a send buffer that took all it could to hold ~9 s

    def delay(self, src, dst, tone_path, wait):
        """Seconds from a tone's onset in src's microphone to its onset in dst's
        speaker, or None when it did not come within `wait` s after the tone ended."""
        mouth = src.record("fyx_mic")
        ear = dst.record("fyx_speaker.monitor")
        time.sleep(0.3)
        src.play(tone_path).wait(timeout=30)
        time.sleep(wait)
        ear_samples, mouth_samples = ear.stop(), mouth.stop()
        sent = fyxaudio.onsets(fyxrig.RECORD_RATE, mouth_samples, 0.15, dead_time=5.0)
        got = fyxaudio.onsets(fyxrig.RECORD_RATE, ear_samples, 0.15, dead_time=5.0)
        if not sent:
            self.fail(f"the tone is missing from {src.name}'s microphone")
        t_sent = mouth.start_time() + sent[0]
        later = [ear.start_time() + t - t_sent for t in got if ear.start_time() + t > t_sent]
        return later[0] if later else None

    # An outage of A's link longer than A's sender waits for the link to take data
    # (10 s) and short enough for the call to ride it out.
    OUTAGE_S = 12.0

    def slow_spell(self, outage_first):
        """B's delay hearing A before, during and after the shortage; with outage_first,
        the link is cut for OUTAGE_S earlier in the same call and has recovered by then."""
        a, b = self.hosts
        tbf = ["tc", "qdisc", "replace", "dev", "eth0", "root", "tbf", "rate", "100kbit",
               "burst", "1600", "latency", "300ms"]
        self.start()
        probe = a.run(tbf, check=False)
        if probe.returncode != 0:
            self.skipTest(f"this kernel cannot limit a link's rate (tbf): {probe.stderr.strip()}")
        a.run(["tc", "qdisc", "del", "dev", "eth0", "root"])
        tone_path = self.rig.work / "tone.wav"
        fyxaudio.write_wav(str(tone_path), fyxrig.RECORD_RATE,
                           fyxaudio.concat(fyxaudio.silence(fyxrig.RECORD_RATE, 0.5),
                                           fyxaudio.tone(fyxrig.RECORD_RATE, 1.5, 700.0, 0.5)))
        self.call(a, b)
        time.sleep(1.0)
        before = self.delay(a, b, tone_path, 2.0)
        log(f"B hears A {before} s late at full speed")
        self.assertIsNotNone(before, "B does not hear A's tone at full speed")
        if outage_first:
            a.run(["nft", "-f", "-"], input=CUT_RULES)
            time.sleep(self.OUTAGE_S)
            a.run(["nft", "delete", "table", "inet", "fyxcut"])
            # The sound comes back when TCP next sends again, the delay some 10 s later.
            time.sleep(20.0)
            self.assertTrue(a.in_call() and b.in_call(), "the call did not ride out the outage")
            back = self.delay(a, b, tone_path, 4.0)
            log(f"B hears A {back} s late after a {self.OUTAGE_S:.0f} s outage")
            self.assertIsNotNone(back, "B does not hear A's tone after the outage")
        a.run(tbf)
        time.sleep(self.SHORTAGE_S)
        during = self.delay(a, b, tone_path, 6.0)
        log(f"B hears A {during} s late after {self.SHORTAGE_S:.0f} s at 100 kbit/s")
        stats = a.run(["tc", "-s", "qdisc", "show", "dev", "eth0"]).stdout
        (self.artifacts / "tbf.txt").write_text(stats)
        a.run(["tc", "qdisc", "del", "dev", "eth0", "root"])
        self.assertTrue(a.in_call() and b.in_call(), "the slow link ended the call")
        self.assertIsNotNone(during, f"B did not hear A's tone within {1.5 + 6.0} s of its "
                                     f"start, {self.SHORTAGE_S:.0f} s into the shortage")
        self.assertLess(during, 3.5, "the delay grew with the shortage")
        # B's receive ring now holds the blocks that waited; the automatic clearing
        # (after 6 s too full, a block a second) takes it back to its threshold.
        time.sleep(10.0)
        after = self.delay(a, b, tone_path, 2.0)
        log(f"B hears A {after} s late once the link is fast again")
        self.assertIsNotNone(after, "B does not hear A's tone once the link is fast again")
        self.assertLess(after, before + 0.45,
                        "the delay did not come back to within three blocks of where it was")
        self.assert_alive(a, b)
        a.click_disconnect()
        self.wait_listening([a, b], 5)

    def test_delay_stays_bounded_on_a_link_slower_than_the_call(self):
        self.slow_spell(outage_first=False)

    def test_delay_stays_bounded_on_a_slow_link_after_an_outage(self):
        """The bound on what waits in the kernel is lifted while the link is down, so that
        the call can ride the outage out; it must hold again once the link is back."""
        self.slow_spell(outage_first=True)


class PortTaken(E2ECase):
    """Another program holds one of fyx's ports when it starts: fyx says so in its status
    box and does not spin on the port."""

    def port_taken(self, field):
        a, b = self.hosts
        a.write_settings()
        port = a.settings[field]
        holder = a.popen(["python3", "-c",
                          "import socket,time\n"
                          f"s=socket.socket();s.bind(('0.0.0.0',{port}));s.listen(1);print('up',flush=True)\n"
                          "time.sleep(600)\n"], stdout=subprocess.PIPE, text=True)
        try:
            holder.stdout.readline()
            a.start_fyx()
            time.sleep(2.0)
            self.assert_alive(a)
            share = a.stats.cpu_share(5.0)
            log(f"fyx with port {port} taken uses {100 * share:.2f} % of a core")
            self.assertLess(share, 0.05, f"fyx spins on the taken port: {100 * share:.1f} % of a core")
            text = a.status_text()
            (self.artifacts / "status.txt").write_text(text)
            notes = [line for line in text.splitlines()
                     if str(port) in line and "Listening" not in line]
            self.assertTrue(notes, f"no note of port {port} in the status box:\n{text}")
            log(f"note: {notes[0]!r}")
        finally:
            holder.kill()
            holder.wait()

    def test_port1_taken(self):
        self.port_taken("port1")

    def test_port2_taken(self):
        self.port_taken("port2")


class ThirdHost(E2ECase):
    host_names = ("A", "B", "C")

    def settle(self, host, seconds=2.5):
        """Waits until host listens and its counts have come to rest."""
        wait_until(host.listening, 10)
        time.sleep(seconds)
        return host.stats.counts()

    def after_check_call(self, a, b):
        sb = self.speech("B")
        self.call(b, a)
        got = self.talk({b: sb})
        self.assert_hears(got[a], sb, who="A")
        b.click_disconnect()
        self.wait_listening([a, b], 5)

    def test_connection_storm(self):
        """1000 connection attempts to each of A's two ports from C, some closed at once,
        some after a few bytes; A survives, leaks nothing, and then answers B's call."""
        a, b, c = self.hosts
        self.start(hosts=[a, b])
        before = self.settle(a)
        script = f"""
import random, socket, threading, time
res = {{}}
def storm(port, seed):
    rnd = random.Random(seed); ok = refused = other = 0
    for i in range(1000):
        s = socket.socket()
        s.settimeout(1.0)
        try:
            s.connect(('{a.addr}', port)); ok += 1
            if rnd.random() < 0.5:
                try:
                    s.send(bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 300))))
                except OSError:
                    pass  # A may have closed it already
        except ConnectionRefusedError:
            refused += 1
        except OSError:
            other += 1
        finally:
            s.close()
        time.sleep(0.012)  # spread over some 12 s, so that many land while A listens
    res[port] = (ok, refused, other)
ts = [threading.Thread(target=storm, args=(p, p)) for p in ({a.settings['port1']}, {a.settings['port2']})]
[t.start() for t in ts]; [t.join() for t in ts]
print(res)
"""
        r = c.run(["python3", "-c", script], timeout=240)
        log(f"storm (accepted, refused, other) per port: {r.stdout.strip()}")
        counts = ast.literal_eval(r.stdout.strip())  # {port: (accepted, refused, other)}
        self.assertEqual(sum(sum(v) for v in counts.values()), 2000)
        self.assertTrue(all(v[0] > 0 for v in counts.values()), "no attempt reached a listening port")
        self.assert_alive(a)
        after = self.settle(a, 3.0)
        log(f"A before (fds, threads, rss KiB) {before}, after {after}")
        self.assertLessEqual(after[0], before[0] + 2, "file descriptors leaked")
        self.assertLessEqual(after[1], before[1], "threads left behind")
        self.assertLess(after[2] - before[2], 16 * 1024, "resident memory grew by more than 16 MiB")
        self.after_check_call(a, b)

    def test_garbage_caller(self):
        """C calls A as fyx would (it dials A's port2 and port1) and sends random bytes
        in random pieces, faster than real time, then hangs up; A plays it out, survives,
        listens again and then answers B's call."""
        a, b, c = self.hosts
        self.start(hosts=[a, b])
        before = self.settle(a)
        script = f"""
import os, random, socket, time
rnd = random.Random(5)
out = socket.create_connection(('{a.addr}', {a.settings['port2']}), 3)
back = socket.create_connection(('{a.addr}', {a.settings['port1']}), 3)
back.settimeout(0.01)
sent = got = 0
end = time.monotonic() + 6
while time.monotonic() < end:
    n = rnd.choice([1, 7, 999, 2000, 2001, 4096, 20000])
    out.sendall(os.urandom(n)); sent += n
    try:
        got += len(back.recv(65536))
    except socket.timeout:
        pass
    time.sleep(rnd.choice([0, 0.001, 0.02]))
out.close(); back.close()
print(sent, got)
"""
        r = c.run(["python3", "-c", script], timeout=60)
        log(f"garbage sent, bytes received back: {r.stdout.strip()}")
        sent, got = (int(x) for x in r.stdout.split())
        self.assertGreater(got, 0, "A sent nothing back on port1 to its caller")
        took = self.wait_listening([a], 5)
        log(f"A listens again {took:.2f} s after the garbage caller hung up")
        self.assert_alive(a)
        after = self.settle(a)
        self.assertLessEqual(after[0], before[0] + 2, "file descriptors leaked")
        self.assertLessEqual(after[1], before[1], "threads left behind")
        self.after_check_call(a, b)


class ManyCalls(E2ECase):

    def test_fifty_calls_in_a_row(self):
        """50 calls, hung up by either side in turn: each one starts and ends, and open
        file descriptors, threads and resident memory of both programs stay flat."""
        a, b = self.hosts
        for h in (a, b):
            # An AddressSanitizer build keeps freed memory aside for a while (quarantine),
            # which would look like growth here; without it freed memory is reused.
            h.extra_env = {"ASAN_OPTIONS": "quarantine_size_mb=0"}
        self.start()
        feed_path = self.rig.work / "hum.wav"
        fyxaudio.write_wav(str(feed_path), fyxrig.RECORD_RATE,
                           fyxaudio.tone(fyxrig.RECORD_RATE, 600, 300.0, 0.2))
        feeds = [a.play(feed_path), b.play(feed_path)]
        counts = {}
        try:
            for i in range(1, 51):
                caller, callee = (a, b) if i % 2 else (b, a)
                self.call(caller, callee)
                time.sleep(0.4)
                (a if i % 4 < 2 else b).click_disconnect()
                self.wait_listening([a, b], 5)
                if i in (10, 50):
                    time.sleep(1.5)  # the pumps of the ended call have ended
                    counts[i] = {h.name: h.stats.counts() for h in (a, b)}
                    log(f"after call {i}: (fds, threads, rss KiB) {counts[i]}")
                    for h in (a, b):
                        log(f"  {h.name} threads: {h.stats.thread_names()}")
                        log(f"  {h.name} fds: {h.stats.fd_targets()}")
        finally:
            for f in feeds:
                f.stop()
        self.assert_alive(a, b)
        for name in ("A", "B"):
            (f10, t10, m10), (f50, t50, m50) = counts[10][name], counts[50][name]
            self.assertLessEqual(f50, f10, f"{name}: file descriptors grew from {f10} to {f50}")
            self.assertLessEqual(t50, t10, f"{name}: threads grew from {t10} to {t50}")
            self.assertLess(m50 - m10, 8 * 1024, f"{name}: resident memory grew from {m10} to {m50} KiB")
