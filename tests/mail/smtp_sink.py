#!/usr/bin/python3
"""An SMTP server for tests: listens on a free loopback port and records every message it accepts.

For each message N it writes, into the mailbox folder, N.eml (the DATA bytes exactly as they came
over SMTP, dots unstuffed) and then N.envelope ("tls" or "plain" for the session, MAIL FROM, then
each RCPT TO, one a line). With --tls-dir it offers STARTTLS with a self-signed certificate for
127.0.0.1 that it makes there as cert.pem, for clients to trust or refuse. A
message is recorded before the server replies to DATA, so once a client has its reply the files
are there. Recipients in the refused domain get 550. The port goes to the port file once the
server listens. The server stops when its standard input closes, so it cannot outlive the test
that started it, or on SIGTERM.
"""
import argparse
import asyncio
import logging
import os
import signal
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP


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
        lines = ["tls" if session.ssl else "plain", envelope.mail_from] + list(envelope.rcpt_tos)
        write_atomically(base + ".envelope", "".join(l + "\n" for l in lines).encode())
        return "250 OK message recorded"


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
    server = await loop.create_server(lambda: SMTP(recorder, hostname="sink.test", tls_context=tls),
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
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
