#!/usr/bin/python3
"""A BlueZ-compatible org.bluez service for tests.

    bluez_sim.py --profile PROFILE.json --control CONTROL.sock

Connects to the bus named by DBUS_SYSTEM_BUS_ADDRESS, takes the name org.bluez, opens the control socket and
prints "READY" on its own line once both are in place. Runs until SIGTERM or SIGINT."""

import argparse
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402
import dbus.service  # noqa: E402
from gi.repository import GLib  # noqa: E402

from control import ControlServer  # noqa: E402
from world import World  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--profile", required=True)
    ap.add_argument("--control", required=True)
    args = ap.parse_args()
    with open(args.profile) as f:
        profile = json.load(f)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
    if not address:
        sys.exit("DBUS_SYSTEM_BUS_ADDRESS is not set")
    bus = dbus.bus.BusConnection(address)
    world = World(bus, profile)
    name = dbus.service.BusName("org.bluez", bus, do_not_queue=True)
    ControlServer(world, args.control)

    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("READY", flush=True)
    loop.run()
    bus.flush()
    os._exit(0)  # skips BusName's release at interpreter exit, which races the bus going away


if __name__ == "__main__":
    main()
