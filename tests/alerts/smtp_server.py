"""A mail server on loopback for the alert mail tests (run with /usr/bin/python3).

    smtp_server.py --out DIR [--mode plain|starttls|silent|drop] [--user U --password P]
                   [--cert FILE --key FILE]

plain     SMTP that requires AUTH LOGIN (user and password) and offers no STARTTLS
starttls  SMTP that offers and requires STARTTLS (cert and key), then AUTH LOGIN
silent    accepts connections and never says a word
drop      greets, accepts the envelope and closes the link in the middle of the message

Prints "PORT <n>" on stdout when it listens on 127.0.0.1 (a free port), then serves until stdin
closes. Each message received is written to DIR as <n>.eml with <n>.json beside it (envelope,
login, whether the link was TLS), each file under a temporary name first.
"""
import argparse
import asyncio
import json
import logging
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Saver:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, str(self.count))
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": getattr(session, "quorvex_login", None),
            "tls": session.ssl is not None,
        }
        for suffix, data in ((".eml", envelope.original_content or envelope.content), (".json", json.dumps(meta).encode())):
            with open(base + suffix + ".tmp", "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode())
            os.replace(base + suffix + ".tmp", base + suffix)
        return "250 OK"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        if ok:
            session.quorvex_login = user
        return AuthResult(success=ok, handled=False)
    return check


def serve_raw(port, mode):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)

    def handle(conn):
        with conn:
            if mode == "silent":
                conn.recv(1)  # until the client gives up
                return
            f = conn.makefile("rwb", buffering=0)
            f.write(b"220 drop ESMTP\r\n")
            for line in f:
                word = line.split(b" ")[0].strip().upper()
                if word in (b"EHLO", b"HELO"):
                    f.write(b"250 drop\r\n")
                elif word == b"DATA":
                    f.write(b"354 go on\r\n")
                    f.readline()
                    return  # the link goes in the middle of the message
                else:
                    f.write(b"250 OK\r\n")

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def main():
    # The server's own warnings and session logs are not the test's output.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--mode", default="plain")
    p.add_argument("--user", default="alerts")
    p.add_argument("--password", default="secret")
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    port = free_port()
    if a.mode in ("silent", "drop"):
        serve_raw(port, a.mode)
    else:
        kwargs = dict(authenticator=authenticator(a.user, a.password), auth_required=True)
        if a.mode == "starttls":
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(a.cert, a.key)
            kwargs.update(tls_context=context, require_starttls=True)
        else:
            kwargs.update(auth_require_tls=False)
        controller = Controller(Saver(a.out), hostname="127.0.0.1", port=port, **kwargs)
        controller.start()
    print("PORT", port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
