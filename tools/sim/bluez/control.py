"""The control socket: a unix stream socket carrying JSON lines, one request and one answer per line.

Requests {"id": n, "op": ..., ...} are answered {"id": n, "ok": true, "result": ...} or
{"id": n, "ok": false, "error": text}. A connection that sends "attach" becomes the behaviour of a peripheral: the
service then also sends it requests {"event": ..., "req": n, ...} and waits for {"op": "reply", "req": n, ...}."""

import json
import os
import socket

from gi.repository import GLib

from peripheral import ProfileError, StaticBehaviour, full_uuid


class Deferred:
    """An answer that comes later: `start(answer)` runs now and calls answer(result) once it has one."""

    def __init__(self, start):
        self.start = start


class RemoteBehaviour:
    """Delegates a peripheral's reads, writes and notification switches to an attached control connection.
    Characteristics outside `chars` (an empty set means all) keep the static behaviour."""

    def __init__(self, conn, chars, timeout_ms):
        self.conn = conn
        self.chars = chars
        self.timeout_ms = timeout_ms
        self.fallback = StaticBehaviour()
        self.pending = {}
        self.next_req = 0

    def mine(self, chrc):
        return not self.chars or chrc.uuid in self.chars

    def ask(self, event, reply, fail, **fields):
        self.next_req += 1
        req = self.next_req

        def expire():
            if self.pending.pop(req, None) is not None:
                fail("org.bluez.Error.Failed", "peripheral model did not answer")
            return False
        self.pending[req] = (reply, fail, GLib.timeout_add(self.timeout_ms, expire))
        self.conn.send(dict(event=event, req=req, **fields))

    def answer(self, msg):
        entry = self.pending.pop(msg.get("req"), None)
        if entry is None:
            raise ProfileError(f"no pending request {msg.get('req')}")
        reply, fail, timer = entry
        GLib.source_remove(timer)
        if msg.get("error"):
            fail(msg["error"], msg.get("message", "Failed"))
        elif "value" in msg:
            reply(bytes.fromhex(msg["value"]))
        else:
            reply()

    def detach(self):
        for reply, fail, timer in self.pending.values():
            GLib.source_remove(timer)
            fail("org.bluez.Error.Failed", "peripheral model went away")
        self.pending.clear()

    def _where(self, p, chrc):
        return dict(address=p.address, service=chrc.service_uuid, char=chrc.uuid)

    def read(self, p, chrc, reply, fail):
        if not self.mine(chrc):
            return self.fallback.read(p, chrc, reply, fail)

        def got(value=b""):
            chrc.value = value
            reply(value)
        self.ask("read", got, fail, **self._where(p, chrc))

    def write(self, p, chrc, value, write_type, reply, fail):
        if not self.mine(chrc):
            return self.fallback.write(p, chrc, value, write_type, reply, fail)
        self.ask("write", lambda *_: reply(), fail, **self._where(p, chrc), value=value.hex(), type=write_type)

    def read_descriptor(self, p, chrc, desc, reply, fail):
        if not self.mine(chrc):
            return self.fallback.read_descriptor(p, chrc, desc, reply, fail)
        self.ask("read_descriptor", lambda value=b"": reply(value), fail, **self._where(p, chrc),
                 descriptor=desc.uuid)

    def write_descriptor(self, p, chrc, desc, value, reply, fail):
        if not self.mine(chrc):
            return self.fallback.write_descriptor(p, chrc, desc, value, reply, fail)
        self.ask("write_descriptor", lambda *_: reply(), fail, **self._where(p, chrc), descriptor=desc.uuid,
                 value=value.hex())

    def notify_switch(self, p, chrc, on):
        if self.mine(chrc):
            self.conn.send(dict(event="notify_switch", **self._where(p, chrc), on=on))

    def link(self, p, connected):
        self.conn.send(dict(event="link", address=p.address, connected=connected))


# Bytes a connection may owe its peer before the peer counts as gone.
OUT_LIMIT = 64 * 1024 * 1024


class Connection:
    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.buf = b""
        self.attached = {}  # address -> RemoteBehaviour
        # Lines not yet taken by the peer: they go out in order as its socket drains, so a busy peer (a model
        # sending a burst of notifications) is never cut off or handed half a line.
        self.out = bytearray()
        self.out_watch = None
        sock.setblocking(False)
        self.watch = GLib.io_add_watch(sock.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._readable)

    def send(self, obj):
        if self.sock is None:
            return
        self.out += (json.dumps(obj) + "\n").encode()
        if len(self.out) > OUT_LIMIT:
            self.close()  # the peer stopped reading
            return
        if self.out_watch is None:
            self._flush()

    def _flush(self, *_):
        while self.out:
            try:
                n = self.sock.send(self.out)
            except BlockingIOError:
                if self.out_watch is None:
                    self.out_watch = GLib.io_add_watch(self.sock.fileno(), GLib.IO_OUT, self._flush)
                return True
            except OSError:
                self.out_watch = None
                self.close()
                return False
            del self.out[:n]
        self.out_watch = None
        return False

    def _readable(self, fd, condition):
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return True
        except OSError:
            chunk = b""
        if not chunk:
            self.close()
            return False
        self.buf += chunk
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            if line.strip():
                self._handle(line)
        return True

    def close(self):
        if self.sock is None:
            return
        if self.watch is not None:
            GLib.source_remove(self.watch)
            self.watch = None
        if self.out_watch is not None:
            GLib.source_remove(self.out_watch)
            self.out_watch = None
        self.out.clear()
        for address, behaviour in self.attached.items():
            behaviour.detach()
            p = self.server.world.peripherals.get(address)
            if p is not None and p.behaviour is behaviour:
                p.behaviour = StaticBehaviour()
        self.attached.clear()
        self.sock.close()
        self.sock = None
        self.server.connections.discard(self)

    def _handle(self, line):
        msg_id = None
        try:
            msg = json.loads(line)
            msg_id = msg.get("id")
            result = self.server.dispatch(self, msg)
            if isinstance(result, Deferred):
                result.start(lambda r, i=msg_id: self.send({"id": i, "ok": True, "result": r}))
                return
            if msg.get("op") != "reply":
                self.send({"id": msg_id, "ok": True, "result": result})
        except (ProfileError, KeyError, ValueError, TypeError) as err:
            self.send({"id": msg_id, "ok": False, "error": f"{type(err).__name__}: {err}"})


class ControlServer:
    def __init__(self, world, path):
        self.world = world
        self.path = path
        self.connections = set()
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.listener.setblocking(False)
        GLib.io_add_watch(self.listener.fileno(), GLib.IO_IN, self._accept)

    def _accept(self, fd, condition):
        try:
            sock, _ = self.listener.accept()
        except BlockingIOError:
            return True
        self.connections.add(Connection(self, sock))
        return True

    def dispatch(self, conn, msg):
        w = self.world
        op = msg["op"]
        if op == "add_device":
            w.add_peripheral(msg["device"])
            return None
        if op == "remove_device":
            w.remove_peripheral(msg["address"])
            return None
        if op == "drop_link":
            w.drop_link(msg["address"])
            return None
        if op == "set_advertising":
            w.peripheral(msg["address"]).advertising = bool(msg["on"])
            return None
        if op == "notify":
            return w.notify(msg["address"], msg["char"], bytes.fromhex(msg.get("value", "")), msg.get("service"))
        if op == "set_value":
            p, chrc, obj = w.gatt_object(msg["address"], msg["char"], msg.get("service"))
            if msg.get("descriptor"):
                p.descriptor(chrc, msg["descriptor"]).value = bytes.fromhex(msg["value"])
            else:
                chrc.value = bytes.fromhex(msg["value"])
            return None
        if op == "get_value":
            p, chrc, obj = w.gatt_object(msg["address"], msg["char"], msg.get("service"))
            if msg.get("descriptor"):
                return p.descriptor(chrc, msg["descriptor"]).value.hex()
            return chrc.value.hex()
        if op == "set_fault":
            w.set_fault(msg.get("address"), msg["action"], msg.get("fault"))
            return None
        if op == "records":
            since = int(msg.get("since", 0))
            return [r for r in w.records if r["seq"] > since]
        if op == "clear_records":
            w.records.clear()
            return None
        if op == "state":
            return w.state()
        if op == "settings":
            for key, value in msg.get("set", {}).items():
                if key not in w.settings:
                    raise ProfileError(f"unknown setting {key}")
                w.settings[key] = value
            return w.settings
        if op == "attach":
            p = w.peripheral(msg["address"])
            behaviour = RemoteBehaviour(conn, {full_uuid(u) for u in msg.get("chars", [])},
                                        int(msg.get("timeout_ms", 5000)))
            old = conn.attached.get(p.address)
            if old:
                old.detach()
            conn.attached[p.address] = behaviour
            p.behaviour = behaviour
            return None
        if op == "detach":
            behaviour = conn.attached.pop(msg["address"], None)
            if behaviour:
                behaviour.detach()
                p = w.peripherals.get(msg["address"])
                if p is not None and p.behaviour is behaviour:
                    p.behaviour = StaticBehaviour()
            return None
        if op == "reply":
            behaviour = conn.attached.get(msg["address"])
            if behaviour is None:
                raise ProfileError(f"not attached to {msg['address']}")
            behaviour.answer(msg)
            return None
        if op == "serial_write":
            import serial_port
            serial_port.serial_write(w, msg["address"], bytes.fromhex(msg["value"]))
            return None
        if op == "serial_close":
            import serial_port
            serial_port.serial_close(w, msg["address"])
            return None
        if op == "agent_request":
            import pairing
            return Deferred(lambda answer: pairing.agent_request(w, msg["address"], msg["method"], answer,
                                                                   bool(msg.get("from_stranger"))))
        if op == "ping":
            return "pong"
        raise ProfileError(f"unknown op {op!r}")
