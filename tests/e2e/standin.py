"""A stand-in for a voice link, used only to test the rig itself: it carries one host's
microphone to the other host's speaker over TCP between the namespaces (parec -> TCP ->
pacat), optionally delayed by a fixed amount of silence, or with its bytes replaced by
noise. It knows nothing of fyx."""

import os
import socket
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import fyxrig  # noqa: E402

RATE = 8000


class Pipe:
    """src's microphone -> TCP (src namespace to dst namespace) -> dst's speaker."""

    def __init__(self, src, dst, port, delay=0.0, scramble=False):
        me = Path(__file__).resolve()
        self.sink = subprocess.Popen(
            dst.netns_cmd(["python3", str(me), "serve", dst.addr, str(port)]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.play = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=20", "-d", "fyx_speaker"],
            stdin=self.sink.stdout, env=dst.pulse_env(), stderr=subprocess.DEVNULL)
        self.sink.stdout.close()
        fyxrig.wait_until(lambda: self._listening(dst, port), 5)
        self.rec = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=10", "-d", "fyx_mic"],
            stdout=subprocess.PIPE, env=src.pulse_env(), stderr=subprocess.DEVNULL)
        self.send = subprocess.Popen(
            src.netns_cmd(["python3", str(me), "send", dst.addr, str(port), str(delay),
                           "1" if scramble else "0"]),
            stdin=self.rec.stdout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.rec.stdout.close()
        # The pipe is ready once the sender carries the microphone: what is played
        # after this returns is not lost.
        if self.send.stdout.readline() != b"up\n":
            self.stop()
            raise RuntimeError(f"the stand-in link {src.name} -> {dst.name} did not start")

    @staticmethod
    def _listening(host, port):
        r = host.run(["python3", "-c", f"import socket;socket.create_connection(('{host.addr}',{port}),1)"],
                     check=False)
        return r.returncode == 0

    def stop(self):
        for p in (self.rec, self.send, self.sink, self.play):
            if p.poll() is None:
                p.terminate()
        for p in (self.rec, self.send, self.sink, self.play):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


def serve(addr, port):
    """Accepts connections one after another and copies what arrives to stdout; the first
    connection is a probe that only checks the listener and is closed at once."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.listen(2)
    out = sys.stdout.buffer
    while True:
        c, _ = s.accept()
        while True:
            b = c.recv(4096)
            if not b:
                break
            out.write(b)
            out.flush()
        c.close()


def send(addr, port, delay, scramble):
    c = socket.create_connection((addr, port), 5)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    inp = sys.stdin.buffer
    # What the microphone recorded while this process started would stay in the pipe
    # as latency of its own, as long as the start took: it is dropped (whole samples),
    # so the pipe's latency is the same every time.
    fd = inp.fileno()
    os.set_blocking(fd, False)
    dropped = 0
    try:
        while chunk := os.read(fd, 65536):
            dropped += len(chunk)
    except BlockingIOError:
        pass
    os.set_blocking(fd, True)
    if dropped % 2:
        os.read(fd, 1)
    if delay > 0:
        c.sendall(bytes(2 * int(RATE * delay)))
    sys.stdout.write("up\n")
    sys.stdout.flush()
    while True:
        b = os.read(inp.fileno(), 320)
        if not b:
            break
        if scramble:
            b = os.urandom(len(b))
        c.sendall(b)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "send":
        send(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5] == "1")
