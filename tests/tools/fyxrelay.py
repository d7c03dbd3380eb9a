#!/usr/bin/env python3
"""A man in the middle for the end-to-end tests: a TCP relay that takes the call's two
connections on its own ports and passes them on to the same ports of another host,
byte for byte both ways, recording every stream, and that can tamper with one stream
after the bytes of its start: flip one bit of a block, drop a block, send a block twice,
put blocks recorded from an earlier call in place of the live ones, or cut the call
(close both sides of every connection it forwards, as a path that fails would).

    fyxrelay.py --to 10.77.0.2 --record DIR [--port 9091 --skip 184 --block 2017
                --mode flip|drop|replay|splice|cut --at 24 [--splice-from FILE]]

The tampered stream is the one that comes from the dialling side on --port (the
caller's sound on port2). --skip is the bytes of its start (a private call: the two
80-byte handshake records the caller sends and the 24-byte stream header; a classic
call: 0); --block the size of one block on the wire. Each stream is recorded to
DIR/<port>-<up|down>-<n>.bin (up: from the dialling side; n counts the connections on
that port). Runs until killed; prints "ready" once it listens."""

import argparse
import os
import socket
import sys
import threading

# Every socket of the connections being forwarded, so that a cut can close them all.
LIVE = set()
LIVE_LOCK = threading.Lock()


def cut_all():
    """Closes both sides of every connection being forwarded, at once."""
    with LIVE_LOCK:
        socks = list(LIVE)
        LIVE.clear()
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass



def forward(src, dst, record, tamper=None):
    """Copies src to dst until either ends; `tamper` (when given) rewrites the stream."""
    try:
        with open(record, "wb") as rec:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                rec.write(data)
                rec.flush()
                out = tamper(data) if tamper else data
                if out:
                    dst.sendall(out)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Tamper:
    """Rewrites one stream: passes `skip` bytes, then works block by block."""

    def __init__(self, skip, block, mode, at, splice_from=None):
        self.skip, self.block, self.mode, self.at = skip, block, mode, at
        self.pending = b""
        self.passed = 0  # start bytes passed so far
        self.index = 0   # blocks seen
        self.spliced = b""
        if mode == "splice":
            with open(splice_from, "rb") as f:
                self.spliced = f.read()[skip:]

    def __call__(self, data):
        out = b""
        if self.passed < self.skip:
            n = min(self.skip - self.passed, len(data))
            out += data[:n]
            self.passed += n
            data = data[n:]
        self.pending += data
        while len(self.pending) >= self.block:
            blk, self.pending = self.pending[:self.block], self.pending[self.block:]
            out += self.one(blk)
            self.index += 1
        return out

    def one(self, blk):
        if self.index < self.at:
            return blk
        if self.mode == "splice":
            old = self.spliced[self.index * self.block:(self.index + 1) * self.block]
            return old if len(old) == self.block else blk
        if self.index != self.at:
            return blk
        if self.mode == "flip":
            return blk[:5] + bytes([blk[5] ^ 0x01]) + blk[6:]
        if self.mode == "drop":
            return b""
        if self.mode == "replay":
            return blk + blk
        if self.mode == "cut":
            cut_all()
            return b""
        return blk


def listen(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", port))
    listener.listen(5)
    return listener


def serve(listener, port, args):
    n = 0
    while True:
        client, _ = listener.accept()
        try:
            upstream = socket.create_connection((args.to, port), timeout=5)
            upstream.settimeout(None)
        except OSError:
            client.close()
            continue
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with LIVE_LOCK:
            LIVE.update((client, upstream))
        tamper = None
        if args.mode and port == args.port:
            tamper = Tamper(args.skip, args.block, args.mode, args.at, args.splice_from)
        base = os.path.join(args.record, f"{port}")
        threading.Thread(target=forward, args=(client, upstream, f"{base}-up-{n}.bin", tamper),
                         daemon=True).start()
        threading.Thread(target=forward, args=(upstream, client, f"{base}-down-{n}.bin"),
                         daemon=True).start()
        n += 1


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--to", required=True)
    p.add_argument("--ports", type=int, nargs=2, default=(9090, 9091))
    p.add_argument("--record", required=True)
    p.add_argument("--port", type=int, default=9091)
    p.add_argument("--skip", type=int, default=0)
    p.add_argument("--block", type=int, default=2000)
    p.add_argument("--mode", choices=("flip", "drop", "replay", "splice", "cut"))
    p.add_argument("--at", type=int, default=0)
    p.add_argument("--splice-from")
    args = p.parse_args(argv[1:])
    os.makedirs(args.record, exist_ok=True)
    listeners = [(listen(port), port) for port in args.ports]
    for listener, port in listeners:
        threading.Thread(target=serve, args=(listener, port, args), daemon=True).start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
