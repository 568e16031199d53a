"""Shared set-up for the data-connection tests: a server per class on a fresh root, raw control
connections with passive and active data sockets, and the real clients when installed."""

import ftplib
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from harness import BaseSiteServer, FTP_TLS, RawClient, empty_dir

PASV_RE = re.compile(r"227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.")


def start_server(root, extra=(), cwd=None):
    """The server with `extra` options; SkipTest when this build does not know them."""
    try:
        return BaseSiteServer(root, extra=list(extra), cwd=cwd)
    except AssertionError as e:
        if extra and ("usage" in str(e) or "ended early" in str(e)):
            raise unittest.SkipTest(f"base-site-server lacks {' '.join(extra)}")
        raise


class DataCase(unittest.TestCase):
    server_args = ()

    @classmethod
    def extra_args(cls):
        return list(cls.server_args)

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="orvex-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        os.mkdir(cls.root)
        try:
            cls.server = start_server(cls.root, cls.extra_args(), cwd=cls.tmp)
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        empty_dir(self.root)

    # Files under the root.
    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, rel, data):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    # Clients.
    def raw(self, timeout=20):
        c = RawClient(self.server.port, timeout=timeout)
        self.addCleanup(c.close)
        self.assertTrue(c.reply()[-1].startswith("220 "))
        self.assertTrue(c.cmd("USER tester").startswith("331 "))
        self.assertTrue(c.cmd("PASS secret").startswith("230 "))
        return c

    def ftp(self, passive=True):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(f.close)
        f.login("tester", "secret")
        f.set_pasv(passive)
        return f

    def url(self, rel=""):
        return f"ftp://tester:secret@127.0.0.1:{self.server.port}/{rel}"


def pasv(client):
    reply = client.cmd("PASV")
    m = PASV_RE.match(reply)
    if not m:
        raise AssertionError(reply)
    n = [int(x) for x in m.groups()]
    return ".".join(map(str, n[:4])), n[4] * 256 + n[5]


def connect_data(addr, source=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(20)
    if source:
        s.bind((source, 0))
    s.connect(addr)
    return s


def active_listener(client, host="127.0.0.1"):
    """A listening socket announced with PORT; returns it after the 200 reply."""
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.bind((host, 0))
    ls.listen(1)
    ls.settimeout(20)
    port = ls.getsockname()[1]
    reply = client.cmd("PORT %s,%d,%d" % (host.replace(".", ","), port >> 8, port & 255))
    if reply != "200 PORT command successful.":
        ls.close()
        raise AssertionError(reply)
    return ls


def recv_all(sock):
    chunks = []
    while True:
        b = sock.recv(65536)
        if not b:
            break
        chunks.append(b)
    sock.close()
    return b"".join(chunks)


def final_code(client):
    return client.reply()[-1][:3]


class SslFtp(FTP_TLS):
    """ftplib speaking "AUTH SSL" (the only AUTH argument the server takes)."""

    def __init__(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        super().__init__(context=ctx)

    def auth(self):
        resp = self.voidcmd("AUTH SSL")
        self.sock = self.context.wrap_socket(self.sock, server_hostname=self.host)
        self.file = self.sock.makefile(mode="r", encoding=self.encoding)
        return resp


def make_cert(directory):
    """Key and certificate files made with the openssl command; the key has no pass phrase."""
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return ["--cert", cert, "--key", key, "--pass", ""]


def have(tool):
    return shutil.which(tool) is not None


def run(argv, timeout=60, **kw):
    return subprocess.run(argv, capture_output=True, timeout=timeout, **kw)
