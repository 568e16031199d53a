"""Remote aliases to vantor (clear and with AUTH SSL) and to a second orvex, and forwarding loops:
an alias pointing back at its own server, and a chain of two servers pointing at each other."""

import ftplib
import os
import subprocess
import tempfile

from orvex_support import OrvexSite
from remote_support import (PASSWORD, RawClient, RemoteCase, TlsClient, download, passive,
                            read_all, upload)
from vantor_support import Vantor

DATA = os.urandom(1 << 20)
UNABLE = "451 Unable to access directory"


def admin(port):
    c = RawClient(port, timeout=30)
    c.reply()
    c.cmd("USER orvex")
    c.send(f"PASS {PASSWORD}\r\n")
    assert c.reply()[-1] == "230 User orvex logged in.", port
    return c


class PeerAliases(RemoteCase):
    @classmethod
    def prepare(cls):
        cls.site.make_keys()
        cls.vhome = os.path.join(cls.tmp, "vhome")
        os.makedirs(os.path.join(cls.vhome, "sub"))
        with open(os.path.join(cls.vhome, "data.bin"), "wb") as f:
            f.write(DATA)
        user = ["-Uu", "-Pp", f"-H{cls.vhome}", "-Rlvcpstduoamnrwx", "-L0"]
        cls.vantor = Vantor(user, cls.tmp, quiet=True)
        cls.peers.append(cls.vantor)
        # The client's data connections reach vantor directly, without vantor's control session.
        cls.vantor_tls = Vantor(user + ["-e", "-t0"], cls.tmp, quiet=True)
        cls.peers.append(cls.vantor_tls)
        cls.btmp = tempfile.mkdtemp(prefix="orvex-b-", dir=cls.tmp)
        cls.b = OrvexSite(cls.btmp)
        cls.b.set_password("orvex", PASSWORD)
        cls.b.set_conf(default_homedir="./site/")
        with open(cls.b.path("site/pub/b.bin"), "wb") as f:
            f.write(DATA)
        cls.bserver = cls.b.start()
        cls.bport = cls.bserver.ready()

    @classmethod
    def started(cls):
        a, b = admin(cls.port), admin(cls.bport)
        for client, line in (
                (a, f"{{vantor}} 127.0.0.1 {cls.vantor.port} u p /"),
                (a, f"{{vantortls}} 127.0.0.1 {cls.vantor_tls.port} u p /"),
                (a, f"{{orvexb}} 127.0.0.1 {cls.bport} orvex {PASSWORD} /pub"),
                (a, f"{{self}} 127.0.0.1 {cls.port} orvex {PASSWORD} /self"),
                (a, f"{{loop}} 127.0.0.1 {cls.bport} orvex {PASSWORD} /back"),
                (b, f"{{back}} 127.0.0.1 {cls.port} orvex {PASSWORD} /loop")):
            assert client.cmd("SITE REMOTE ADDALIAS " + line) == "200 Alias successfully added."
        a.send("SITE REMOTE CHANGE {vantortls} encmode 2\r\n")
        assert a.reply()[-1] == "200 Done"
        a.close()
        b.close()

    @classmethod
    def stop_peers(cls):
        super().stop_peers()
        if getattr(cls, "bserver", None):
            cls.bserver.kill()

    def test_vantor(self):
        c = self.raw()
        self.assertEqual(c.cmd("CWD /vantor/sub"), "250 CWD command successful.")
        self.assertEqual(c.cmd("PWD"), '257 "/vantor/sub/" is current directory.')
        self.assertEqual(c.cmd("CDUP"), "250 CWD command successful.")
        self.assertEqual(c.cmd("SIZE data.bin"), f"213 {len(DATA)}")
        self.assertEqual(c.cmd("MKD made"), '257 "/made" new directory created.')
        self.assertEqual(c.cmd("RMD made"), "250 RMD command successful.")
        # vantor's STAT reply is relayed line by line with its own code.
        c.send("STAT data.bin\r\n")
        stat = c.reply()
        self.assertEqual(stat[0], "213-status of /data.bin:")
        self.assertRegex(stat[1], r"^213--rw-r--r-- .* 1048576 .* /data\.bin$")
        self.assertEqual(stat[2:], ["213 End of status."])
        data = passive(c)
        c.send("NLST\r\n")
        self.assertEqual(c.reply()[0][:4], "150 ")
        self.assertEqual(sorted(read_all(data).decode().split()), ["data.bin", "sub"])
        data.close()
        self.assertEqual(c.reply()[0][:4], "226 ")
        f = self.ftp()
        f.cwd("/vantor")
        for active in (False, True):
            f.set_pasv(not active)
            self.assertEqual(download(f, "data.bin")[1], DATA)
            upload(f, "up.bin", DATA[::-1])
            with open(os.path.join(self.vhome, "up.bin"), "rb") as got:
                self.assertEqual(got.read(), DATA[::-1])
            self.assertEqual(f.delete("up.bin")[:3], "250")

    def test_extended_commands_inside_an_alias(self):
        c = self.raw()
        self.assertEqual(c.cmd("CWD /vantor"), "250 CWD command successful.")
        # EPSV's reply names no address, so the client would connect here: refused, PASV serves.
        self.assertEqual(c.cmd("EPSV"), "502 EPSV not available in remote directories, use PASV.")
        self.assertEqual(c.cmd("MLSD"), "502 MLSD not available in remote directories, use LIST.")
        self.assertEqual(c.cmd("MLST data.bin"), "502 MLST not available in remote directories.")
        self.assertEqual(c.cmd("EPRT |2|::1|40000|"), "522 Network protocol not supported, use (1).")
        self.assertEqual(c.cmd("CWD /"), "250 CWD command successful.")
        self.assertRegex(c.cmd("EPSV"), r"^229 Entering Extended Passive Mode \(\|\|\|\d+\|\)\.$")
        # curl tries EPSV and EPRT first: passive falls back to PASV, an IPv4 EPRT goes on as PORT.
        url = f"ftp://orvex:{PASSWORD}@127.0.0.1:{self.port}/vantor/data.bin"
        for extra in ([], ["-P", "127.0.0.1"]):
            got = subprocess.run(["curl", "-sS", "-v", "--max-time", "60", *extra, url],
                                 capture_output=True, timeout=90)
            self.assertEqual(got.stdout, DATA, got.stderr.decode(errors="replace")[-2000:])
            trace = got.stderr.decode(errors="replace")
            self.assertIn("> EPRT |1|127.0.0.1|" if extra else "> PASV", trace)
            self.assertNotIn("> PORT", trace)

    def test_vantor_with_auth_ssl(self):
        f = self.ftp(cls=TlsClient)
        f.prot_p()
        f.cwd("/vantortls")
        self.assertEqual(download(f, "data.bin")[1], DATA)
        upload(f, "tls.bin", DATA[:1000])
        with open(os.path.join(self.vhome, "tls.bin"), "rb") as got:
            self.assertEqual(got.read(), DATA[:1000])
        c = self.raw()
        rows = self.connections(c, "/vantortls")
        self.assertEqual([r[1] for r in rows], ["S"])

    def test_second_orvex(self):
        f = self.ftp()
        f.cwd("/orvexb")
        self.assertEqual(f.pwd(), "/orvexb/")
        self.assertEqual(download(f, "b.bin")[1], DATA)
        upload(f, "from-a.bin", DATA[:4096])
        with open(self.b.path("site/pub/from-a.bin"), "rb") as got:
            self.assertEqual(got.read(), DATA[:4096])
        self.assertIn("from-a.bin", f.nlst())

    def test_forwarding_loops_are_refused(self):
        c = self.raw()
        self.assertEqual(c.cmd("CWD /self"), UNABLE)
        self.assertEqual(c.cmd("CWD /loop"), UNABLE)
        self.assertEqual(c.cmd("NOOP"), "200 NOOP command successful.")
        # Cut at the first server met twice, not when logins run out.
        self.assertEqual(len(self.connections(c, "/self")), 1)
        self.assertEqual(len(self.connections(c, "/loop")), 1)
        b = admin(self.bport)
        self.addCleanup(b.close)
        self.assertEqual(len(self.connections(b, "/back")), 1)
