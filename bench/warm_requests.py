#!/usr/bin/python3
"""Requests one after another straight through a warm interpreter's program, without kavrelrun
or a web server: perl started as kavrelrun starts it, each request's three streams passed over
the control channel, its output read to the end and its status awaited. Timed as a whole
process (by /usr/bin/time or a pairing tool) it gives the CPU and wall time a request costs the
warm interpreter and its children; two programs (this tree's and an earlier commit's) compare
in pairs.

    bench/warm_requests.py PROGRAM CONSTANTS FOLDER COUNT

PROGRAM is a warm_program.pl; CONSTANTS the KAVREL_WARM_CONSTANTS that kavrelrun would pass it
(the system call numbers and values it names, in its order; on x86-64 Linux this tree's are
"157 292 434 231 228 524288 4 1 1 100"); FOLDER holds KavrelB.pl and kavrel-preload.txt, or is
"bare" or "modules": bench/fastcgi.py's page of that name, in a temporary folder.
"""
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fastcgi  # noqa: E402

PREAMBLE = ("-M5.006;BEGIN{my%perls=map{($_,1)}keys%main::;my$p=delete$ENV{KAVREL_WARM_PROGRAM};eval($p);"
            "die($@)if$@;delete$main::{__ANON__}}")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    program, constants, folder, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if folder in fastcgi.PAGES:
        with tempfile.TemporaryDirectory(prefix="kavrel-bench-warm-") as work:
            with open(os.path.join(work, "page.pl"), "w") as f:
                f.write(fastcgi.PAGES[folder])
            with open(os.path.join(work, "KavrelB.pl"), "w") as f:
                f.write(f'do "{os.path.join(work, "page.pl")}";\n')
            with open(os.path.join(work, "kavrel-preload.txt"), "w") as f:
                f.write("".join(m + "\n" for m in fastcgi.MODULES) if folder == "modules" else "")
            serve(program, constants, work, count)
    else:
        serve(program, constants, folder, count)


def serve(program, constants, folder, count):
    # Descriptors 0 to 3 taken first, so that neither end of the pair lands on 3.
    spare = [os.open(os.devnull, os.O_RDONLY) for _ in range(4)]
    ours, theirs = socket.socketpair()
    for fd in spare:
        os.close(fd)
    with open(program) as f:
        environment = dict(os.environ, KAVREL_WARM_PROGRAM=f.read(), KAVREL_WARM_CONSTANTS=constants)
    os.dup2(theirs.fileno(), 3)  # the interpreter's control channel is its descriptor 3
    interpreter = subprocess.Popen(["perl", PREAMBLE, "KavrelB.pl"], env=environment, cwd=folder,
                                   stdin=subprocess.DEVNULL, pass_fds=(3,))
    os.close(3)
    theirs.close()
    block = b"QUERY_STRING=page=home\0REQUEST_METHOD=GET\0"
    for n in range(count):
        streams = [os.pipe() for _ in range(3)]
        for fd in (streams[0][0], streams[1][1], streams[2][1]):
            socket.send_fds(ours, [b"\0"], [fd])
            os.close(fd)
        ours.sendall(b"%d\n" % len(block) + block)
        os.close(streams[0][1])
        for fd in (streams[1][0], streams[2][0]):
            while os.read(fd, 65536):
                pass
            os.close(fd)
        answer = b""
        while not answer.endswith(b"\n"):
            got = ours.recv(64)
            if not got:
                sys.exit(f"the interpreter ended at request {n + 1}")
            answer += got
        if answer != b"status 0\n":
            sys.exit(f"request {n + 1}: {answer!r}")
    ours.close()
    interpreter.wait()


if __name__ == "__main__":
    main()
