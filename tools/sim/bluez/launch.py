#!/usr/bin/python3
"""Starts a private dbus-daemon and the BlueZ-compatible service on it.

    launch.py --profile PROFILE.json [--dir DIR]

Prints one JSON line {"bus": <address for DBUS_SYSTEM_BUS_ADDRESS>, "control": <control socket path>} once
org.bluez answers, then runs until its standard input closes (or SIGTERM), and stops both processes.
Lines on its standard input are faults for the host under test, each answered with one JSON line:
  kill-bus         the bus daemon and the service are killed (SIGKILL)   -> {"killed": true}
  start-bus        a new bus daemon at the same address and a new service -> the ready line again
  restart-service  the service is killed and a new one takes org.bluez   -> the ready line again
Also usable as a module: SimBus(profile_path).start() / .stop()."""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_TIMEOUT_S = 10


class SimBus:
    def __init__(self, profile, directory=None):
        self.profile = profile
        self.own_dir = directory is None
        self.dir = directory or tempfile.mkdtemp(prefix="bluez-sim-")
        os.makedirs(self.dir, exist_ok=True)
        self.bus_path = os.path.join(self.dir, "bus")
        self.address = "unix:path=" + self.bus_path
        self.control = os.path.join(self.dir, "control.sock")
        self.daemon = None
        self.service = None

    def start(self):
        for stale in (self.bus_path, self.control):
            if os.path.exists(stale):
                os.unlink(stale)  # left by a killed daemon or service
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(HERE, "bus.conf"), "--address=" + self.address,
             "--nofork", "--nopidfile"], stdin=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "dbus-daemon.log"), "w"))
        self._wait(lambda: os.path.exists(self.bus_path), "the private bus did not start")
        return self.start_service()

    def start_service(self):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.service = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "bluez_sim.py"), "--profile", self.profile,
             "--control", self.control], env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([self.service.stdout], [], [], START_TIMEOUT_S)
        line = self.service.stdout.readline() if ready else ""
        if line.strip() != "READY":
            self.stop()
            raise RuntimeError("the BlueZ-compatible service did not start")
        return self

    def _wait(self, cond, message):
        deadline = time.monotonic() + START_TIMEOUT_S
        while not cond():
            if time.monotonic() > deadline or (self.daemon and self.daemon.poll() is not None):
                self.stop()
                raise RuntimeError(message)
            time.sleep(0.02)

    def kill_service(self):
        self._kill(self.service)
        self.service = None

    def kill_bus(self):
        self._kill(self.daemon)
        self.kill_service()
        self.daemon = None

    @staticmethod
    def _kill(proc):
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        if proc and proc.stdout:
            proc.stdout.close()

    def stop(self):
        for proc in (self.service, self.daemon):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.service and self.service.stdout:
            self.service.stdout.close()
        self.service = self.daemon = None
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--profile", required=True)
    ap.add_argument("--dir")
    args = ap.parse_args()
    sim = SimBus(args.profile, args.dir).start()
    signal.signal(signal.SIGTERM, lambda *_: (sim.stop(), sys.exit(0)))
    ready = json.dumps({"bus": sim.address, "control": sim.control})
    print(ready, flush=True)
    try:
        for line in sys.stdin:  # until the parent closes our input
            command = line.strip()
            if command == "kill-bus":
                sim.kill_bus()
                print(json.dumps({"killed": True}), flush=True)
            elif command == "start-bus":
                sim.start()
                print(ready, flush=True)
            elif command == "restart-service":
                sim.kill_service()
                sim.start_service()
                print(ready, flush=True)
            else:
                print(json.dumps({"error": "unknown command " + command}), flush=True)
    finally:
        sim.stop()


if __name__ == "__main__":
    main()
