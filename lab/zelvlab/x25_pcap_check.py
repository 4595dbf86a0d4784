#!/usr/bin/env python3
"""Runs the lab's x25-call scenario with --pcap and decodes the file with
tshark: the X.25 packets it names must be the session's, in order, with the
data packets' sequence numbers counting modulo 8 in each direction."""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77


def main() -> int:
    zelvlab = sys.argv[1]
    if not shutil.which("tshark"):
        print("tshark not found")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        pcap = Path(tmp) / "x25.pcap"
        run = subprocess.run([zelvlab, "run", "x25-call", "--pcap", str(pcap)], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        fields = ["sita.flags.flags", "x25.lcn", "x25.type", "x25.p_s", "x25.p_r"]
        out = subprocess.run(["tshark", "-r", str(pcap), "-Y", "x25", "-T", "fields", "-E", "separator=;"] +
                             sum((["-e", f] for f in fields), []), capture_output=True, text=True, check=True).stdout
    packets = []
    for line in out.splitlines():
        flags, lcn, kind, ps, pr = (line.split(";") + [""] * 5)[:5]
        direction = "<" if (int(flags, 0) & 1) == 0 else ">"  # < from the workstation
        packets.append((direction, kind, ps, pr))
    errors = []

    def expect_in_order(names):
        at = 0
        for direction, kind in names:
            while at < len(packets) and (packets[at][0], packets[at][1]) != (direction, kind):
                at += 1
            if at == len(packets):
                errors.append(f"no {kind} {direction} in order")
                return
            at += 1

    # x25.type values: restart request 0xfb, restart confirmation 0xff, call
    # request 0x0b, call accepted 0x0f, interrupt 0x23 and its confirmation
    # 0x27, reset 0x1b and 0x1f, clear 0x13 and 0x17; data packets show 0x00
    # with their P(S).
    session = [("<", "0xfb"), (">", "0xff"), ("<", "0x0b"), (">", "0x0f"), (">", "0x23"), ("<", "0x27"),
               ("<", "0x1b"), ("<", "0x13"), (">", "0x17")]
    # The application clears as soon as its reset is confirmed locally, so
    # the network's reset confirmation may come after the clear request.
    if sum(1 for p in packets if p[:2] == (">", "0x1f")) != 2:
        errors.append("not two reset confirmations from the network")
    expect_in_order(session + session)
    for direction in "<>":
        data = [p for p in packets if p[0] == direction and p[2] != ""]
        if len(data) != 400:
            errors.append(f"{len(data)} data packets {direction}, not 400")
        for previous, current in zip(data, data[1:]):
            if int(current[2]) not in (0, (int(previous[2]) + 1) % 8):
                errors.append(f"data {direction}: P(S) {previous[2]} then {current[2]}")
                break
    print(f"{len(packets)} X.25 packets decoded by tshark")
    for e in errors:
        print("error:", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
