#!/usr/bin/env python3
"""Transfer benchmark, run by hand (not part of the test suite).

Times binary RETR and STOR of a 1 GiB file over loopback with curl, plain and with PROT P,
against base-site-server and, in the same run, against vsftpd (started here on loopback with a
temporary configuration; skipped when it is not installed), and the wait from the end of an
upload's data to its final reply. Also times LIST of a directory of 10,000 files (and, with
strace installed, counts the status calls one such LIST makes), 300 sequential and 100
concurrent connect-login-QUIT cycles with ftplib and the memory held by 200 idle logged-in
connections, then prints a table.

    bench/transfer_bench.py [--bin-dir build/bin] [--size-mib 1024] [--rounds 3]
                            [--list-files 10000]
"""

import argparse
import ftplib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import RawClient, Server  # noqa: E402
from orvex_support import free_port  # noqa: E402
from remote_support import make_cert, wait_port  # noqa: E402


def process_rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def tree_pids(root_pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root_pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


class Target:
    def __init__(self, name, port, user, password, root, pid):
        self.name, self.port, self.user, self.password = name, port, user, password
        self.root, self.pid = root, pid

    def url(self, rel):
        return f"ftp://{self.user}:{self.password}@127.0.0.1:{self.port}/{rel}"


def start_orvex(bin_dir, root, key, cert):
    # The 100 concurrent clients all come from one address: lift the cap on connections waiting
    # to log in, as vsftpd's max_per_ip=0 does, so that the cycles measure speed.
    server = Server([os.path.join(bin_dir, "base-site-server"), "--port", "0", "--root", root,
                     "--bind", "127.0.0.1", "--cert", cert, "--key", key, "--pass", "",
                     "--max-pending", "1000:1000"],
                    cwd=root)
    return server, Target("orvex", server.port, "bench", "bench", root, server.proc.pid)


def start_vsftpd(work, root, key, cert):
    exe = shutil.which("vsftpd") or ("/usr/sbin/vsftpd" if os.path.exists("/usr/sbin/vsftpd")
                                      else None)
    if not exe:
        return None, None
    empty = os.path.join(work, "vsftpd-empty")
    os.mkdir(empty, 0o755)
    # vsftpd refuses a writable anonymous root: uploads go to a writable subdirectory.
    os.chmod(root, 0o755)
    os.chmod(os.path.join(root, "up"), 0o777)
    port = free_port()
    conf = os.path.join(work, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
            "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=YES",
            "anon_upload_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
            "no_anon_password=YES", f"anon_root={root}", "allow_writeable_chroot=YES",
            "ftp_username=ftp", "nopriv_user=ftp", f"secure_chroot_dir={empty}",
            "seccomp_sandbox=NO", "pasv_enable=YES", "pasv_address=127.0.0.1",
            "max_clients=0", "max_per_ip=0", "xferlog_enable=NO", "dirmessage_enable=NO",
            "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=NO",
            "force_anon_data_ssl=NO", "require_ssl_reuse=NO", "ssl_ciphers=HIGH",
            f"rsa_cert_file={cert}", f"rsa_private_key_file={key}", ""]))
    proc = subprocess.Popen([exe, conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if not wait_port(port):
        proc.kill()
        print("vsftpd did not start:", proc.stderr.read().decode(errors="replace"))
        return None, None
    return proc, Target("vsftpd", port, "anonymous", "x", root, proc.pid)


def curl_time(args):
    start = time.monotonic()
    r = subprocess.run(["curl", "-sS", "--max-time", "600", *args], capture_output=True)
    took = time.monotonic() - start
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode(errors="replace").strip())
    return took


def transfer_figures(target, big, size):
    out = {}
    for tls in (False, True):
        extra = ["--ssl-reqd", "-k"] if tls else []
        label = "PROT P" if tls else "plain"
        dest = os.path.join(target.root, "up", "up.bin")
        if os.path.exists(dest):
            os.remove(dest)
        try:
            # Each upload starts with nothing of the last one still waiting for the disk.
            os.sync()
            t = curl_time([*extra, "-T", big, target.url("up/up.bin")])
            out[f"STOR {label}"] = size / t / 1e6
            t = curl_time([*extra, "-o", "/dev/null", target.url("big.bin")])
            out[f"RETR {label}"] = size / t / 1e6
        except RuntimeError as e:
            print(f"{target.name} {label}: {e}")
    return out


def reply_wait(target, size):
    """Milliseconds from the end of a plain upload's data to its final reply (best of three):
    the time the server spends closing the file."""
    block = os.urandom(1 << 20)
    best = None
    for _ in range(3):
        client = RawClient(target.port, timeout=120)
        client.reply()
        if client.cmd(f"USER {target.user}").startswith("331"):
            client.cmd(f"PASS {target.password}")
        client.cmd("TYPE I")
        reply = client.cmd("PASV")
        nums = [int(x) for x in reply[reply.index("(") + 1:reply.index(")")].split(",")]
        data = socket.create_connection(("127.0.0.1", nums[4] * 256 + nums[5]), timeout=120)
        os.sync()
        client.send("STOR up/wait.bin\r\n")
        client.reply()
        for _ in range(size >> 20):
            data.sendall(block)
        start = time.monotonic()
        data.shutdown(socket.SHUT_WR)
        data.recv(1)
        data.close()
        client.reply()
        took = (time.monotonic() - start) * 1000
        best = took if best is None else min(best, took)
        client.close()
        os.remove(os.path.join(target.root, "up", "wait.bin"))
    return {"Upload end to reply (ms)": best}


def timed_list(client):
    """Seconds from the LIST command to the end of its data (no client start-up in them)."""
    reply = client.cmd("PASV")
    nums = [int(x) for x in reply[reply.index("(") + 1:reply.index(")")].split(",")]
    data = socket.create_connection(("127.0.0.1", nums[4] * 256 + nums[5]), timeout=60)
    start = time.monotonic()
    client.send("LIST list10k\r\n")
    while data.recv(1 << 20):
        pass
    took = time.monotonic() - start
    data.close()
    client.reply()
    client.reply()
    return took


def list_figures(target, rounds):
    """Best time of a LIST of the big directory, and the status calls of one such LIST."""
    client = RawClient(target.port, timeout=60)
    client.reply()
    if client.cmd(f"USER {target.user}").startswith("331"):
        client.cmd(f"PASS {target.password}")
    out = {"LIST 10000 files (ms)": 1000 * min(timed_list(client) for _ in range(10 * rounds))}
    if shutil.which("strace"):
        log = os.path.join(target.root, "..", f"{target.name}-strace.log")
        # Every thread of every process of the server, so that the one serving the connection
        # (and the threads or processes it starts) are traced.
        tids = [t for p in tree_pids(target.pid) for t in os.listdir(f"/proc/{p}/task")]
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=%%stat", "-o", log,
                                   "-p", ",".join(tids)], stderr=subprocess.DEVNULL)
        time.sleep(1)
        timed_list(client)
        time.sleep(0.5)
        tracer.terminate()
        tracer.wait()
        with open(log, errors="replace") as f:
            out["status calls per LIST"] = sum(1 for _ in f)
    client.close()
    return out


def login_cycle(target, failures):
    try:
        f = ftplib.FTP()
        f.connect("127.0.0.1", target.port, timeout=30)
        f.login(target.user, target.password)
        f.quit()
    except Exception as e:  # counted, not raised: every client must be served
        failures.append(repr(e))


def cycle_figures(target):
    out = {}
    failures = []
    start = time.monotonic()
    for _ in range(300):
        login_cycle(target, failures)
    out["300 sequential (s)"] = time.monotonic() - start
    out["sequential failures"] = len(failures)
    failures = []
    threads = [threading.Thread(target=login_cycle, args=(target, failures)) for _ in range(100)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    out["100 concurrent (s)"] = time.monotonic() - start
    out["concurrent failures"] = len(failures)
    return out


def idle_memory(target):
    before = process_rss_kib(tree_pids(target.pid))
    conns = []
    try:
        for _ in range(200):
            f = ftplib.FTP()
            f.connect("127.0.0.1", target.port, timeout=30)
            f.login(target.user, target.password)
            conns.append(f)
        time.sleep(1)
        after = process_rss_kib(tree_pids(target.pid))
    finally:
        for f in conns:
            try:
                f.quit()
            except Exception:
                f.close()
    return {"KB per idle connection": (after - before) / 200.0}


def measure(target, big, size):
    figures = {}
    figures.update(cycle_figures(target))
    figures.update(idle_memory(target))
    return figures


def best_transfer_figures(targets, big, size, rounds):
    """Rounds alternate between the servers; each figure is the best of its rounds, so that a
    burst of load elsewhere on the machine does not decide the comparison."""
    best = {t.name: {} for t in targets}
    for _ in range(rounds):
        for t in targets:
            for k, v in transfer_figures(t, big, size).items():
                best[t.name][k] = max(best[t.name].get(k, 0.0), v)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--list-files", type=int, default=10000)
    opts = ap.parse_args()
    opts.bin_dir = os.path.abspath(opts.bin_dir)
    if not shutil.which("curl"):
        sys.exit("curl is needed")

    work = tempfile.mkdtemp(prefix="orvex-bench-")
    servers = []
    try:
        key, cert = make_cert(work)
        size = opts.size_mib << 20
        big = os.path.join(work, "big.bin")
        with open(big, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(opts.size_mib):
                f.write(block)
        results = {}
        targets = []
        for name in ("orvex", "vsftpd"):
            root = os.path.join(work, name + "-root")
            os.mkdir(root)
            os.mkdir(os.path.join(root, "up"))
            os.link(big, os.path.join(root, "big.bin"))
            listed = os.path.join(root, "list10k")
            os.mkdir(listed)
            for i in range(opts.list_files):
                with open(os.path.join(listed, f"file{i:05d}.dat"), "wb") as f:
                    f.write(b"x" * (i % 97))
            if name == "orvex":
                server, target = start_orvex(opts.bin_dir, root, key, cert)
            else:
                server, target = start_vsftpd(work, root, key, cert)
                if not target:
                    print("vsftpd not available: skipped")
                    continue
            servers.append(server)
            targets.append(target)
        for name, figures in best_transfer_figures(targets, big, size, opts.rounds).items():
            results[name] = figures
        for t in targets:
            results[t.name].update(reply_wait(t, size))
            results[t.name].update(list_figures(t, opts.rounds))
            results[t.name].update(measure(t, big, size))

        rows = []
        for d in results.values():
            rows.extend(k for k in d if k not in rows)
        names = list(results)
        print()
        print(f"{'':28}" + "".join(f"{n:>14}" for n in names) +
              ("        ratio" if len(names) == 2 else ""))
        for row in rows:
            unit = " MB/s" if row.startswith(("RETR", "STOR")) else ""
            vals = [results[n].get(row) for n in names]
            line = f"{row + unit:28}" + "".join(
                f"{v:14.2f}" if isinstance(v, float) else f"{v if v is not None else '-':>14}"
                for v in vals)
            if len(vals) == 2 and all(isinstance(v, float) and v for v in vals):
                better_high = row.startswith(("RETR", "STOR"))
                ratio = vals[0] / vals[1] if better_high else vals[1] / vals[0]
                line += f"{ratio:13.2f}"
            print(line)
    finally:
        for s in servers:
            if isinstance(s, Server):
                s.stop()
            else:
                s.terminate()
                try:
                    s.wait(10)
                except subprocess.TimeoutExpired:
                    s.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
