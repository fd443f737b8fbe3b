"""A client of the control socket (JSON lines), for tests written in Python."""

import json
import socket
import time


class ControlError(Exception):
    pass


class Control:
    def __init__(self, path, timeout_s=5.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout_s)
        self.sock.connect(path)
        self.buf = b""
        self.next_id = 0
        self.events = []  # requests and notes the service sent to this connection (when attached)

    def close(self):
        self.sock.close()

    def _line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ControlError("control socket closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def send(self, op, **fields):
        """Sends without waiting for the answer (used for "reply", which is answered only on error)."""
        self.sock.sendall((json.dumps(dict(op=op, **fields)) + "\n").encode())

    def call(self, op, **fields):
        self.next_id += 1
        msg_id = self.next_id
        self.sock.sendall((json.dumps(dict(id=msg_id, op=op, **fields)) + "\n").encode())
        while True:
            msg = self._line()
            if "event" in msg:
                self.events.append(msg)
                continue
            if msg.get("id") != msg_id:
                continue
            if not msg["ok"]:
                raise ControlError(msg["error"])
            return msg["result"]

    def next_event(self, timeout_s=5.0):
        if self.events:
            return self.events.pop(0)
        self.sock.settimeout(timeout_s)
        try:
            while True:
                msg = self._line()
                if "event" in msg:
                    return msg
        finally:
            self.sock.settimeout(5.0)

    def wait_record(self, timeout_s=5.0, **match):
        """The first record whose fields equal `match`, polling with a bound."""
        deadline = time.monotonic() + timeout_s
        while True:
            for r in self.call("records"):
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            if time.monotonic() > deadline:
                raise ControlError(f"no record matching {match}")
            time.sleep(0.02)
