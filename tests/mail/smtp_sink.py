#!/usr/bin/python3
"""An SMTP server for tests: listens on a free loopback port and records every message it accepts.

For each message N it writes, into the mailbox folder, N.eml (the DATA bytes exactly as they came
over SMTP, dots unstuffed), then what Python's email package reads from them, and last
N.envelope ("tls" or "plain" for the session, MAIL FROM, then each RCPT TO, one a line). What
the email package reads: N.body, the decoded content of the first text part; N.charset, that
part's charset; N.subject, the decoded subject written in that charset (characters it cannot
hold as '?'); N.defects, the names of the defects the parser found, one a line. A message is
recorded before the server replies to DATA, so once a client has its reply the files are there.

With --tls-dir it offers STARTTLS with a self-signed certificate for 127.0.0.1 that it makes
there as cert.pem, for clients to trust or refuse. With --refuse-starttls as well it offers
STARTTLS but answers 454 to it, as a server whose TLS is out of order does, and then takes the
mail in plain text from a client that goes on. With --helo-only it answers EHLO with 502, as a
server from before ESMTP does, which can offer no STARTTLS; HELO works. Recipients in the refused domain get 550. The
port goes to the port file once the server listens. The server stops when its standard input
closes, so it cannot outlive the test that started it, or on SIGTERM.
"""
import argparse
import asyncio
import email
import email.policy
import logging
import os
import signal
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, syntax


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


class Recorder:
    def __init__(self, mailbox, refused_domain):
        self.mailbox = mailbox
        self.refused_domain = refused_domain.lower()
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refused_domain and address.lower().endswith("@" + self.refused_domain):
            return "550 5.1.1 <%s>: recipient refused" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.mailbox, str(self.count))
        write_atomically(base + ".eml", envelope.original_content)
        for suffix, data in read_as_mail(envelope.original_content).items():
            write_atomically(base + suffix, data)
        lines = ["tls" if session.ssl else "plain", envelope.mail_from] + list(envelope.rcpt_tos)
        write_atomically(base + ".envelope", "".join(l + "\n" for l in lines).encode())
        return "250 OK message recorded"


def read_as_mail(data):
    """What a mail reader makes of the message: the files beside N.eml, by their suffixes."""
    try:
        message = email.message_from_bytes(data, policy=email.policy.default)
        text = next((part for part in message.walk() if part.get_content_maintype() == "text"), None)
        charset = (text.get_content_charset() if text else None) or "us-ascii"
        body = (text.get_payload(decode=True) if text else None) or b""
        subject = str(message.get("Subject", "")).encode(charset, errors="replace")
        defects = [type(d).__name__ for part in message.walk() for d in part.defects]
    except Exception as error:  # a message the parser cannot take is what the test must see
        charset, body, subject, defects = "", b"", b"", ["%s: %s" % (type(error).__name__, error)]
    return {".body": body, ".charset": charset.encode(), ".subject": subject,
            ".defects": "".join(d + "\n" for d in defects).encode()}


class StartTlsRefused(SMTP):
    @syntax("STARTTLS", when="tls_context")
    async def smtp_STARTTLS(self, arg):
        await self.push("454 4.7.0 TLS not available due to temporary reason")


class HeloOnly(SMTP):
    @syntax("EHLO hostname")
    async def smtp_EHLO(self, hostname):
        await self.push("502 5.5.2 Error: command not recognized")


def make_tls_context(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


async def serve(args):
    loop = asyncio.get_running_loop()
    recorder = Recorder(args.mailbox, args.refuse_domain)
    tls = make_tls_context(args.tls_dir) if args.tls_dir else None
    kind = HeloOnly if args.helo_only else StartTlsRefused if args.refuse_starttls else SMTP
    server = await loop.create_server(lambda: kind(recorder, hostname="sink.test", tls_context=tls),
                                      host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    write_atomically(args.port_file, b"%d\n" % port)

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)

    def wait_for_stdin_to_close():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(stop.set)

    threading.Thread(target=wait_for_stdin_to_close, daemon=True).start()
    await stop.wait()
    server.close()
    await server.wait_closed()


def main():
    # Refused handshakes and dropped sessions are what some tests are about, not news.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--mailbox", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--refuse-domain", default="")
    parser.add_argument("--tls-dir", default="")
    parser.add_argument("--refuse-starttls", action="store_true")
    parser.add_argument("--helo-only", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
