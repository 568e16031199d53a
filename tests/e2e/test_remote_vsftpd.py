"""Remote aliases to vsftpd, a real FTP server started here from a generated configuration: the
alias file and its reloads, every forwarded command with passive and active data connections
going straight to vsftpd, real clients, PROT P, the pools, concurrent sessions, SITE REMOTE and
the SITE sub-commands inside a generic alias."""

import ftplib
import os
import shutil
import subprocess
import threading

from remote_support import (PASSWORD, RemoteCase, TlsClient, Vsftpd, alias_line, download,
                            eventually, make_cert, passive, read_all, upload)

HELLO = b"hello\nworld\n"
NO_ACCESS = "550 You do not have access to this command."
BIG1, BIG2 = os.urandom(2 << 20), os.urandom(2 << 20)
SECRET = "S3cretPw"


class VsftpdAliases(RemoteCase):
    users = {"bob": {"uid": 301}}

    @classmethod
    def prepare(cls):
        cls.site.make_keys()
        cls.vroot = os.path.join(cls.tmp, "vroot")
        cls.vtls = os.path.join(cls.tmp, "vtls")
        cls.plain = Vsftpd(cls.tmp, cls.vroot)
        cls.peers.append(cls.plain)
        cls.tls = Vsftpd(cls.tmp, cls.vtls, tls=make_cert(cls.tmp))
        cls.peers.append(cls.tls)
        pub = os.path.join(cls.vroot, "pub")
        for name, data in (("hello.txt", HELLO), ("big1.bin", BIG1), ("big2.bin", BIG2),
                           ("lines.txt", b"a\nb\n" * 1000)):
            with open(os.path.join(pub, name), "wb") as f:
                f.write(data)
        with open(os.path.join(pub, "huge.bin"), "wb") as f:
            f.truncate(64 << 20)
        os.makedirs(os.path.join(pub, "sub"))
        os.chmod(os.path.join(pub, "sub"), 0o777)
        with open(os.path.join(pub, "sub", "inner.txt"), "wb") as f:
            f.write(b"inner")
        with open(os.path.join(cls.vtls, "pub", "secret.bin"), "wb") as f:
            f.write(BIG1)
        cls.base = [
            alias_line(cls.site_dir("remote"), "127.0.0.1", cls.plain.port, remote="/pub/"),
            alias_line(cls.site_dir("busy"), "127.0.0.1", cls.plain.port, remote="/pub/",
                       max_logins=1),
            alias_line(cls.site_dir("quick"), "127.0.0.1", cls.plain.port, remote="/pub/",
                       timeout=1),
            alias_line(cls.site_dir("forever"), "127.0.0.1", cls.plain.port, remote="/pub/",
                       timeout=0),
            alias_line(cls.site_dir("tls"), "127.0.0.1", cls.tls.port, remote="/pub/",
                       encmode=2),
        ]
        cls.write_aliases(cls.base)
        cls.site.write("ftp-data/misc/greet.txt", "local greeting\n")
        cls.site.set_conf(site_cmd=None)
        conf = cls.site.read("etc/orvex.conf")
        conf += ("site_cmd global GREETG TEXT /ftp-data/misc/greet.txt\n"
                 "site_cmd dist GREETD TEXT /ftp-data/misc/greet.txt\n"
                 "custom GREETG *\ncustom GREETD *\n")
        cls.site.write("etc/orvex.conf", conf)

    def vfile(self, rel):
        with open(os.path.join(self.vroot, "pub", rel), "rb") as f:
            return f.read()

    def inside(self, name="remote", user="orvex"):
        c = self.raw() if user == "orvex" else self.raw(user, "pw")
        self.assertEqual(c.cmd(f"CWD /{name}"), "250 Directory successfully changed.")
        return c

    def test_alias_file_reading_and_reloads(self):
        c = self.raw()
        fields11 = alias_line(self.site_dir("r11"), "127.0.0.1", 21).rsplit(";", 1)[0] + "\n"
        odd = [fields11,
               alias_line(self.site_dir("lower"), "127.0.0.1", 21, remote="/pub",
                          server_type="g"),
               alias_line(self.site_dir("remote"), "127.0.0.1", 1),
               alias_line(self.site_dir("hash"), "127.0.0.1", 21, password_hex="AB#CD")]
        self.write_aliases(self.base + odd)
        rows = [line for line in self.site_cmd(c, "SITE REMOTE ALIASES") if " | G | " in line]
        self.assertIn(f"200- | G | {'/lower/':20} | {'127.0.0.1:21':21} | {'/pub/':19} |", rows)
        self.assertFalse([r for r in rows if "/r11/" in r or "/hash/" in r])
        box = self.site_cmd(c, "SITE REMOTE ALIAS /remote")
        self.assertIn(f"200-  Address/Port: 127.0.0.1:{self.plain.port}", box)

        # An identical rewrite keeps the pooled connections; an edited timeout closes them.
        f = self.inside("forever")
        self.assertEqual(f.cmd("SIZE hello.txt"), "213 12")
        before = self.connections(c, "/forever")
        self.assertEqual(len(before), 1)
        self.write_aliases(self.base + odd)
        self.site_cmd(c, "SITE REMOTE ALIASES")
        self.assertEqual(self.connections(c, "/forever"), before)
        edited = [l.replace(";0\n", ";7\n") if "forever" in l else l for l in self.base]
        self.write_aliases(edited)
        self.site_cmd(c, "SITE REMOTE ALIASES")
        self.assertEqual(self.connections(c, "/forever"), [])
        self.write_aliases(self.base)
        self.site_cmd(c, "SITE REMOTE ALIASES")

    def test_commands_inside_an_alias(self):
        c = self.inside()
        self.assertEqual(c.cmd("PWD"), '257 "/remote/" is current directory.')
        self.assertEqual(c.cmd("CWD sub"), "250 Directory successfully changed.")
        self.assertEqual(c.cmd("PWD"), '257 "/remote/sub/" is current directory.')
        self.assertEqual(c.cmd("CDUP"), "250 Directory successfully changed.")
        self.assertEqual(c.cmd("SIZE hello.txt"), "213 12")
        self.assertRegex(c.cmd("MDTM hello.txt"), r"^213 \d{14}$")
        c.send("STAT hello.txt\r\n")
        stat = c.reply()
        self.assertEqual((stat[0], stat[-1]), ("213-Status follows:", "213 End of status"))
        self.assertRegex(stat[1], r"^213--rw-r--r-- .* hello\.txt$")
        self.assertEqual(c.cmd("MKD made"), '257 "/pub/made" created')
        self.assertEqual(c.cmd("RNFR made"), "350 Ready for RNTO.")
        self.assertEqual(c.cmd("RNTO renamed"), "250 Rename successful.")
        self.assertTrue(os.path.isdir(os.path.join(self.vroot, "pub", "renamed")))
        self.assertEqual(c.cmd("RMD renamed"), "250 Remove directory operation successful.")
        self.assertFalse(os.path.exists(os.path.join(self.vroot, "pub", "renamed")))
        # Bare listings are of the remote current directory; options are no path.
        self.assertEqual(c.cmd("CWD sub"), "250 Directory successfully changed.")
        for command in ("LIST", "LIST -la", "NLST"):
            data = passive(c)
            c.send(command + "\r\n")
            self.assertEqual(c.reply(), ["150 Here comes the directory listing."])
            listing = read_all(data).decode()
            data.close()
            self.assertEqual(c.reply(), ["226 Directory send OK."])
            self.assertIn("inner.txt", listing, command)
            self.assertNotIn("hello.txt", listing, command)

        f = self.ftp()
        f.cwd("remote")
        data = os.urandom(300000)
        for active in (False, True):
            f.set_pasv(not active)
            name = f"up-{active}.bin"
            self.assertEqual(upload(f, name, data), "226 Transfer complete.")
            self.assertEqual(upload(f, name, b"tail", "APPE"), "226 Transfer complete.")
            self.assertEqual(self.vfile(name), data + b"tail")
            self.assertEqual(download(f, name), ("226 Transfer complete.", data + b"tail"))
            self.assertEqual(download(f, "hello.txt")[1], HELLO)
            self.assertIn(name, f.nlst())
            self.assertEqual(f.delete(name), "250 Delete operation successful.")
            self.assertFalse(os.path.exists(os.path.join(self.vroot, "pub", name)))

    def test_alias_directory_itself_is_local(self):
        c = self.raw()
        self.assertEqual(self.add_alias(c, "later", self.plain.port, remote="/pub/"),
                         "200 Alias successfully added.")
        self.assertTrue(c.cmd("MKD /later").startswith("257"))
        self.assertTrue(os.path.isdir(self.site.path("site/later")))
        self.assertEqual(c.cmd("CWD /later/sub"), "250 Directory successfully changed.")
        self.assertEqual(c.cmd("CWD /"), "250 CWD command successful.")
        self.assertTrue(c.cmd("RMD /later").startswith("250"))
        self.assertFalse(os.path.exists(self.site.path("site/later")))
        self.assertTrue(os.path.isdir(os.path.join(self.vroot, "pub", "sub")))
        self.assertEqual(c.cmd("SITE REMOTE DELALIAS /later"), "200 Alias successfully deleted.")

    def test_real_clients(self):
        url = f"ftp://orvex:{PASSWORD}@127.0.0.1:{self.port}/remote/"
        got = subprocess.run(["curl", "-sS", "--max-time", "60", url + "hello.txt"],
                             capture_output=True, timeout=90)
        self.assertEqual(got.stdout, HELLO, got.stderr)
        src = os.path.join(self.tmp, "curl-src.bin")
        with open(src, "wb") as f:
            f.write(BIG2)
        got = subprocess.run(["curl", "-sS", "--max-time", "60", "-T", src, url + "curl.bin"],
                             capture_output=True, timeout=90)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(self.vfile("curl.bin"), BIG2)
        got = subprocess.run(["curl", "-sS", "--max-time", "60", "-l", url], capture_output=True,
                             timeout=90)
        self.assertIn(b"curl.bin", got.stdout)
        if not shutil.which("lftp"):
            return
        out = os.path.join(self.tmp, "lftp-out.bin")
        script = (f"set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; "
                  f"open -u orvex,{PASSWORD} -p {self.port} 127.0.0.1; cd remote; "
                  f"put {src} -o lftp.bin; get big1.bin -o {out}; cls -1; quit")
        got = subprocess.run(["lftp", "-c", script], capture_output=True, timeout=120)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertIn(b"lftp.bin", got.stdout)
        self.assertEqual(self.vfile("lftp.bin"), BIG2)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), BIG1)

    def test_data_protection(self):
        f = self.ftp(cls=TlsClient)
        f.prot_p()
        f.cwd("/remote")
        with self.assertRaises(ftplib.error_perm) as e:
            download(f, "hello.txt")
        self.assertEqual(str(e.exception),
                         "501 The specified directory does not support encrypted data "
                         "connections.")
        with self.assertRaises(ftplib.error_perm) as e:
            upload(f, "x.bin", b"x")
        self.assertEqual(str(e.exception),
                         "502 The specified directory does not support encrypted data "
                         "connections.")
        f.cwd("/tls")
        self.assertEqual(download(f, "secret.bin")[1], BIG1)
        upload(f, "tls-up.bin", BIG2)
        with open(os.path.join(self.vtls, "pub", "tls-up.bin"), "rb") as got:
            self.assertEqual(got.read(), BIG2)
        f.prot_c()
        self.assertEqual(download(f, "secret.bin")[1], BIG1)

    def test_pools(self):
        op = self.raw()
        # Max logins 1: a second session waits for the first one's transfer.
        a = self.inside("busy")
        data = passive(a)
        a.send("RETR huge.bin\r\n")
        self.assertEqual(a.reply()[0][:4], "150 ")
        b = self.raw()
        self.assertEqual(b.cmd("CWD /busy"), "451 Directory is currently busy")
        self.assertEqual(len(read_all(data)), 64 << 20)
        data.close()
        self.assertEqual(a.reply(), ["226 Transfer complete."])
        self.assertEqual(b.cmd("CWD /busy"), "250 Directory successfully changed.")
        # Idle connections are lent again, and only their alias's timeout ends them.
        for name in ("forever", "quick"):
            c = self.inside(name)
            self.assertEqual(c.cmd("SIZE hello.txt"), "213 12")
            self.assertEqual(c.cmd("SIZE lines.txt"), "213 4000")
            self.assertEqual(len(self.connections(op, f"/{name}")), 1, name)
        self.assertTrue(eventually(lambda: self.connections(op, "/quick") == [], timeout=15))
        self.assertEqual(len(self.connections(op, "/forever")), 1)

    def test_concurrent_downloads_get_their_own_bytes(self):
        results = {}

        def fetch(name, rounds=3):
            f = ftplib.FTP(timeout=60)
            f.connect("127.0.0.1", self.port)
            f.login("orvex", PASSWORD)
            f.cwd("remote")
            results[name] = [download(f, name)[1] for _ in range(rounds)]
            f.quit()
        threads = [threading.Thread(target=fetch, args=(n,)) for n in ("big1.bin", "big2.bin")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results["big1.bin"], [BIG1] * 3)
        self.assertEqual(results["big2.bin"], [BIG2] * 3)

    def test_transfer_type_follows_the_session(self):
        a, b = self.ftp(), self.ftp()
        a.cwd("remote")
        b.cwd("remote")
        # vsftpd converts ASCII downloads; each session keeps the type it asked for.
        a.voidcmd("TYPE I")
        b.voidcmd("TYPE A")
        lines = []
        b.retrlines("RETR lines.txt", lines.append)
        self.assertEqual(len(lines), 2000)
        self.assertEqual(download(a, "lines.txt")[1], b"a\nb\n" * 1000)

    def test_site_remote_commands(self):
        c = self.raw()
        port = self.plain.port
        bob = self.raw("bob", "pw")
        self.assertEqual(bob.cmd("SITE REMOTE ALIASES"), NO_ACCESS)
        self.assertEqual(self.site_cmd(bob, "SITE REMOTE HELP")[-1], "200 Command Successful.")
        self.assertEqual(c.cmd("SITE REMOTE"), "500 'SITE REMOTE': command not understood.")
        self.assertEqual(c.cmd("SITE REMOTE BOGUS"),
                         "500 'SITE REMOTE BOGUS': command not understood")
        help_lines = self.site_cmd(c, "SITE REMOTE ADDALIAS {x} 127.0.0.1 21 u")
        self.assertTrue(help_lines[0].startswith("200- Usage: SITE REMOTE ADDALIAS"))
        for line, want in (
                ("{} 127.0.0.1 21 u p", "501 No alias directory was specified"),
                ("{x 127.0.0.1 21 u p", "502 } not found in directory name."),
                ("{my dir} 127.0.0.1 21 u", "503 Insufficient parameters."),
                ("{x} 127.0.0.1 65536 u p", "504 Invalid port number (must be between 0 - 65535)."),
                ("{x} 127.0.0.1 21 u pw;9", "507 Alias values cannot hold ';', '#', TAB or line "
                                           "breaks."),
                ("{x#} 127.0.0.1 21 u p", "507 Alias values cannot hold ';', '#', TAB or line "
                                          "breaks."),
                ("{x} 127.0.0.1 21 u " + "p" * 33, "508 Password length must not exceed 32 "
                                                   "characters.")):
            self.assertEqual(c.cmd("SITE REMOTE ADDALIAS " + line), want, line)
        self.assertEqual(self.add_alias(c, "added", port, password=SECRET),
                         "200 Alias successfully added.")
        self.assertEqual(self.add_alias(c, "added", port), "505 Alias already exists.")
        stored = [l for l in self.site.read("etc/remote.aliases").splitlines() if "added" in l]
        self.assertEqual(stored[0].split(";")[5:], ["/", "G", "0", "0", self.site_dir(), "0",
                                                    "600"])
        self.assertEqual(self.site_cmd(c, "SITE REMOTE ALIAS /added"), [
            "200- =========================================================================",
            "200-  Alias: /added/",
            f"200-  Address/Port: 127.0.0.1:{port}",
            "200-  Remote Path: /",
            "200-  User: anonymous                      Max Logins: 0 (Unlimited)",
            "200-  Server Type: G (Generic)             Share Users: No",
            "200-  Encryption Mode: 0 (Clear)",
            "200-  Timeout: 600  sec",
            "200- =========================================================================",
            "200 Command successful."])
        self.assertEqual(c.cmd("SITE REMOTE ALIAS /nosuch"), "502 Alias '/nosuch' does not exist.")
        # CHANGE: the field list, a description, refusals and changes, each closed by "Done".
        self.assertEqual(self.change(c, "added", "bogus", "")[:2],
                         ["200- Valid fields & descriptions:", "200- "])
        for field, value, line in (
                ("encmode", "", " encmode  [Num] Encryption mode (0 = clear, 2 = SSLv2, 3 = SSLv3)"),
                ("encmode", "1", " Invalid encryption mode (must be 0, 2, or 3)."),
                ("password", "p" * 17, "Password length must not exceed 16 characters."),
                ("password", "a;b", " Alias values cannot hold ';', '#', TAB or line breaks."),
                ("port", "70000", " Invalid port number."),
                ("num_logins", "x", " Invalid number of logins."),
                ("server_type", "x", " Invalid server type (must be D or G)."),
                ("timeout", "30", " Timeout successfully changed."),
                ("password", SECRET + "2", " Password successfully changed."),
                ("remote_path", "/pub", " Remote path for /added/ changed to /pub/"),
                ("remote_path", "", " Remote path for /added/ is set to /pub/")):
            self.assertEqual(self.change(c, "added", field, value), ["200-" + line, "200 Done"],
                             (field, value))
        self.assertEqual(self.change(c, "nosuch", "port", "1"),
                         ["500 Alias 'nosuch' does not exist."])
        # CONNECTIONS, DISCONNECT and KILL.
        holders = [self.inside("added") for _ in range(2)]
        for h in holders:
            self.assertTrue(h.cmd("PASV").startswith("227"))
        rows = self.connections(c, "/added")
        self.assertEqual(sorted(r[2] > 0 for r in rows), [True, True])
        self.assertEqual(c.cmd("SITE REMOTE DISCONNECT /added"),
                         "200 Killed 2 connections (/added/).")
        self.assertEqual(c.cmd("SITE REMOTE DISCONNECT /added"),
                         "200 There are currently no connections to alias /added/.")
        self.assertEqual(holders[0].cmd("NOOP"), "200 NOOP ok.")
        self.assertEqual(c.cmd("SITE REMOTE DISCONNECT /added"),
                         "200 Killed 1 connection (/added/).")
        self.assertEqual(c.cmd("SITE REMOTE DISCONNECT /nosuch"), "501 /nosuch: Invalid alias.")
        self.assertEqual(holders[1].cmd("NOOP"), "200 NOOP ok.")
        socket_no = self.connections(c, "/added")[0][0]
        for bad in ("0", "abc", "99999"):
            self.assertEqual(c.cmd(f"SITE REMOTE KILL {bad}"), f"501 {bad}: Invalid SDsc.")
        self.assertEqual(c.cmd(f"SITE REMOTE KILL {socket_no}"),
                         f"200 Connection {socket_no} (/added/) killed.")
        self.assertEqual(self.connections(c, "/added"), [])
        self.assertEqual(c.cmd("SITE REMOTE CONNECTIONS /nosuch"),
                         "501 Alias '/nosuch' does not exist.")
        # TUNNEL passes a line unchanged, and only to an alias directory itself.
        self.assertEqual(c.cmd("SITE REMOTE TUNNEL {added} SYST"), "215 UNIX Type: L8")
        self.assertEqual(c.cmd("SITE REMOTE TUNNEL {/} NOOP"), "451 Invalid directory access.")
        self.assertEqual(self.site_cmd(c, "SITE REMOTE HELP kill")[0],
                         "200- Usage: SITE REMOTE KILL <SDsc>")
        self.assertEqual(c.cmd("SITE REMOTE HELP ../x"), "451 Unable to get file information.")
        self.assertEqual(c.cmd("SITE REMOTE DELALIAS /added"), "200 Alias successfully deleted.")
        self.assertEqual(c.cmd("SITE REMOTE DELALIAS /added"), "501 Invalid alias.")
        self.assertNotIn("added", self.site.read("etc/remote.aliases"))
        # Passwords never reach a log.
        logs = "\n".join(self.server.lines) + self.access_log()
        self.assertIn(f"ADDALIAS {{added}} 127.0.0.1 {port} anonymous", logs)
        self.assertNotIn(SECRET, logs)

    def access_log(self):
        logs = self.site.path("ftp-data/logs")
        text = ""
        for name in sorted(os.listdir(logs)):
            if name.endswith("_access.log"):
                with open(os.path.join(logs, name), errors="replace") as f:
                    text += f.read()
        return text

    def test_site_subcommands_inside_a_generic_alias(self):
        c = self.inside()
        # vsftpd's own answer: it lets no anonymous user change modes.
        self.assertEqual(c.cmd("SITE CHMOD 666 lines.txt"), "550 Permission denied.")
        self.assertEqual(c.cmd("SITE CHMOD -X 644 lines.txt"), "501 -X: Invalid option.")
        self.assertEqual(self.inside(user="bob").cmd("SITE CHMOD -R 644 sub"), NO_ACCESS)
        for line, want in (
                ("CHOWN bob sub", "502 SITE CHOWN is unavailable for this path."),
                ("DELTREE sub", "502 SITE DELTREE is unavailable for this path."),
                ("DIRINFO -R sub", "502 Directory information is unavailable for this path."),
                ("DISKINFO .", "502 Disk information is unavailable for this path."),
                ("DUPEENABLE sub", "502 SITE DUPEENABLE is unavailable for this path."),
                ("NEW 5", "502 SITE NEW is unavailable for this path."),
                ("NUKE {sub} 2 bad", "503 SITE NUKE is unavailable for this path."),
                ("NUKE {sub 2 bad", "502 } not found in directory name."),
                ("UNNUKE {sub} fine", "503 SITE UNNUKE is unavailable for this path."),
                ("PURGETREE sub", "502 SITE PURGETREE is unavailable for this path."),
                ("RESTREE sub", "502 SITE RESTREE is unavailable for this path."),
                ("SEARCH -f -5 {sub} inner", "504 SITE SEARCH is unavailable for this path."),
                ("SEARCH {sub inner", "502 } not found in directory name."),
                ("WIPE lines.txt", "502 SITE WIPE is unavailable for this path."),
                ("DIRMIRROR 1 sub", "501 Directory mirrors do not apply to this path."),
                ("FRATIO 2 lines.txt", "501 File/Directory ratios do not apply to this path."),
                ("GREETG", "550 Permission denied."),
                ("GREETD", "502 SITE GREETD is unavailable for this path.")):
            self.assertEqual(c.cmd("SITE " + line), want, line)
        self.assertEqual(c.cmd("CWD /"), "250 CWD command successful.")
        self.assertEqual(self.site_cmd(c, "SITE GREETG"),
                         ["200- local greeting", "200 Command Successful."])
