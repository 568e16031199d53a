#!/usr/bin/env python3
"""Remote alias benchmark, run by hand (not part of the test suite).

Starts vsftpd on loopback (generated configuration, temporary root) and an orvex whose alias
/remote stands for vsftpd's /pub. Times a binary RETR and STOR of a file (1 GiB by default) with
curl, made directly to vsftpd and through the alias (the data runs between curl and vsftpd
either way), and the round trip of a command (SIZE) directly and forwarded through the alias
over a pooled connection, then prints a table.

    bench/remote_bench.py [--bin-dir build/bin] [--size-mib 1024] [--rounds 3] [--commands 2000]
"""

import argparse
import ftplib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def curl_seconds(args):
    start = time.monotonic()
    r = subprocess.run(["curl", "-sS", "--max-time", "900", *args], capture_output=True)
    took = time.monotonic() - start
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode(errors="replace").strip())
    return took


def round_trip_ms(port, user, password, cwd, count):
    f = ftplib.FTP(timeout=30)
    f.connect("127.0.0.1", port)
    f.login(user, password)
    f.cwd(cwd)
    f.voidcmd("TYPE I")
    f.sendcmd("SIZE big.bin")  # the pooled connection is made here, not timed
    start = time.perf_counter()
    for _ in range(count):
        f.sendcmd("SIZE big.bin")
    took = time.perf_counter() - start
    f.quit()
    return took / count * 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--commands", type=int, default=2000)
    opts = ap.parse_args()
    os.environ["ORVEX_BIN_DIR"] = os.path.abspath(opts.bin_dir)
    from orvex_support import OrvexSite  # noqa: E402 (needs ORVEX_BIN_DIR)
    from remote_support import PASSWORD, Vsftpd, alias_line  # noqa: E402

    work = tempfile.mkdtemp(prefix="orvex-remote-bench-")
    vsftpd = server = None
    try:
        size = opts.size_mib << 20
        vroot = os.path.join(work, "vroot")
        os.makedirs(vroot)
        vsftpd = Vsftpd(work, vroot)
        big = os.path.join(vroot, "pub", "big.bin")
        with open(big, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(opts.size_mib):
                f.write(block)
        site = OrvexSite(work)
        site.set_password("orvex", PASSWORD)
        site.set_conf(default_homedir="./site/")
        directory = os.path.join(site.root, "site", "remote").replace("/", "\\") + "\\"
        site.write("etc/remote.aliases", alias_line(directory, "127.0.0.1", vsftpd.port,
                                                    remote="/pub/"))
        server = site.start()
        port = server.ready()

        routes = {
            "direct": f"ftp://anonymous:x@127.0.0.1:{vsftpd.port}/pub/",
            "alias": f"ftp://orvex:{PASSWORD}@127.0.0.1:{port}/remote/",
        }
        best = {}
        dest = os.path.join(vroot, "pub", "up.bin")
        for r in range(opts.rounds):
            # Each round changes which route goes first, and uploads start with the disk
            # quiet, so that neither route inherits the other's writeback.
            order = list(routes.items())[:: 1 if r % 2 == 0 else -1]
            for name, url in order:
                t = curl_seconds(["-o", "/dev/null", url + "big.bin"])
                best[(name, "RETR")] = max(best.get((name, "RETR"), 0.0), size / t / 1e6)
            for name, url in order:
                if os.path.exists(dest):
                    os.remove(dest)
                os.sync()
                t = curl_seconds(["-T", big, url + "up.bin"])
                best[(name, "STOR")] = max(best.get((name, "STOR"), 0.0), size / t / 1e6)
        direct_ms = round_trip_ms(vsftpd.port, "anonymous", "x", "/pub", opts.commands)
        alias_ms = round_trip_ms(port, "orvex", PASSWORD, "/remote", opts.commands)

        print()
        print(f"{opts.size_mib} MiB, best of {opts.rounds}")
        print(f"{'':22}{'direct':>12}{'alias':>12}{'ratio':>10}")
        for verb in ("RETR", "STOR"):
            d, a = best[("direct", verb)], best[("alias", verb)]
            print(f"{verb + ' (MB/s)':22}{d:12.1f}{a:12.1f}{a / d:10.2f}")
        print(f"{'SIZE round trip (ms)':22}{direct_ms:12.3f}{alias_ms:12.3f}"
              f"{'+%.3f' % (alias_ms - direct_ms):>10}")
    finally:
        if server:
            server.kill()
        if vsftpd:
            vsftpd.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
